// rq4x0-sim: an RQ-410 / RQ-460 stand-in on a pseudo-terminal, until SIGINT or SIGTERM.

#include "sim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so that the link is removed on the way out.
bool quitOnSignals(QCoreApplication *app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

int fail(const QString &message)
{
    QTextStream(stderr) << "rq4x0-sim: " << message << Qt::endl;
    return 2;
}

bool toInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

// What the command line asks for: the instrument, its faults and what to print.
struct Settings
{
    rq4x0sim::Options options;
    QList<rq4x0sim::Fault> faults;
    bool quiet = false;
    bool verbose = false;
};

// One option: its name, value and default as the help shows them, and what it sets in
// `settings` (once for each value given, or once with its default; a flag only when given).
struct SimOption
{
    QString name;
    QString description;
    QString valueName; // empty for a flag
    QString defaultValue;
    QString rq4x0sim::Options::*text = nullptr; // the text it sets as given, if that is all
    // Anything else; returns the refusal, or an empty string.
    QString (*apply)(const QString &value, Settings &settings) = nullptr;
};

QString faultHelp()
{
    return QStringLiteral(
                   "Inject a fault, KIND@STEP[:BLOCK][=VALUE][*TIMES]; may be repeated. KIND: "
                   "%1. STEP: who, version, serial, root, program, sync, erase, length, "
                   "data-command, data (BLOCK counts from 0; default every block), status, "
                   "restart. VALUE: ms for late, echo-split and vanish (negative: gone for good); "
                   "byte index for echo-corrupt; a byte (decimal or 0x..) for wrong-ack and "
                   "extra-byte; text or 0x.. bytes for garbage and error-reply; bytes for "
                   "reply-flood (short replies that do not parse) and noise-flood (no '<'), "
                   "default 10000000. TIMES: answers spoiled (default 1, 0: all). Examples: "
                   "wrong-ack@status=0x01, no-answer@status, late@status=700, echo-short@data:3, "
                   "echo-split@data:0=80, vanish@data:10=2000, error-reply@version=BUSY.")
            .arg(rq4x0sim::kindNames().join(QStringLiteral(", ")));
}

const QList<SimOption> &simOptions()
{
    using S = Settings;
    static const QList<SimOption> rows {
        { QStringLiteral("model"), QStringLiteral("Instrument model: RQ460 (default) or RQ410."),
          QStringLiteral("model"), QStringLiteral("RQ460"), &rq4x0sim::Options::model },
        { QStringLiteral("installed-version"),
          QStringLiteral("Firmware version the instrument reports until an update installs "
                         "another (default 1.0.4)."),
          QStringLiteral("label"), QStringLiteral("1.0.4"), &rq4x0sim::Options::installedVersion },
        { QStringLiteral("serial"),
          QStringLiteral("Serial number it reports (default 46001234, or 41001234 for an "
                         "RQ410)."),
          QStringLiteral("number"), QString(), &rq4x0sim::Options::serialNumber },
        { QStringLiteral("baud"),
          QStringLiteral("Line speed of the firmware's queries: 9600 (default) or 38400. "
                         "Bytes sent at another speed get no answer."),
          QStringLiteral("rate"), QStringLiteral("9600"), nullptr,
          [](const QString &v, S &s) {
              if (!toInt(v, &s.options.queryBaud))
                  return QStringLiteral("--baud needs a number");
              if (s.options.queryBaud != 9600 && s.options.queryBaud != 38400)
                  return QStringLiteral("--baud must be 9600 or 38400");
              return QString();
          } },
        { QStringLiteral("link"),
          QStringLiteral("Path of the symbolic link to the pseudo-terminal "
                         "(default /tmp/ttyRQ460)."),
          QStringLiteral("path"), rq4x0sim::kDefaultLinkPath, &rq4x0sim::Options::linkPath },
        { QStringLiteral("erase-ms"),
          QStringLiteral("Time the flash erase takes before it is acknowledged (default 1000)."),
          QStringLiteral("ms"), QStringLiteral("1000"), nullptr,
          [](const QString &v, S &s) {
              if (!toInt(v, &s.options.eraseTimeMs) || s.options.eraseTimeMs < 0)
                  return QStringLiteral("--erase-ms needs a number of 0 or more");
              return QString();
          } },
        { QStringLiteral("reenumerate"),
          QStringLiteral("On entering the bootloader the port vanishes (link removed, the "
                         "host's descriptor hung up) and comes back as a new pseudo-terminal "
                         "after this delay, as a USB instrument re-enumerates. Default: the "
                         "port stays."),
          QStringLiteral("ms"), QString(), nullptr,
          [](const QString &v, S &s) {
              if (!toInt(v, &s.options.reenumerateDelayMs) || s.options.reenumerateDelayMs < 0)
                  return QStringLiteral("--reenumerate needs a number of 0 or more");
              return QString();
          } },
        { QStringLiteral("start-in-bootloader"),
          QStringLiteral("Start in the bootloader, as a failed or interrupted update leaves the "
                         "instrument: it answers only the bootloader's protocol at 115200 "
                         "until an image is installed and restarted."),
          QString(), QString(), nullptr,
          [](const QString &, S &s) {
              s.options.startInBootloader = true;
              return QString();
          } },
        { QStringLiteral("bootloader-keeps-state"),
          QStringLiteral("Keep the bootloader's exchange when the host closes the port, as a "
                         "real bootloader need not notice the host letting go: it still "
                         "expects the rest of a half-sent block, of the image or of the "
                         "length text, and the next host's bytes go on from there (in the data "
                         "step its sync is an image byte, and nothing answers it). Default: "
                         "the close ends the exchange and the next host starts with a sync. "
                         "A vanishing port and a restart start afresh either way."),
          QString(), QString(), nullptr,
          [](const QString &, S &s) {
              s.options.bootloaderKeepsState = true;
              return QString();
          } },
        { QStringLiteral("no-pacing"),
          QStringLiteral("Send at once instead of taking the line time (10 bits a byte at the "
                         "line speed)."),
          QString(), QString(), nullptr,
          [](const QString &, S &s) {
              s.options.paced = false;
              return QString();
          } },
        { QStringLiteral("flash-out"),
          QStringLiteral("Store every complete image received in this file."),
          QStringLiteral("file"), QString(), &rq4x0sim::Options::flashOutPath },
        { QStringLiteral("log"),
          QStringLiteral("Write every exchange to this file, one line each: time in seconds, "
                         "direction (in, out, event), line speed, byte count, hex bytes, "
                         "note; tab-separated."),
          QStringLiteral("file"), QString(), &rq4x0sim::Options::logPath },
        { QStringLiteral("fault"), faultHelp(), QStringLiteral("fault"), QString(), nullptr,
          [](const QString &v, S &s) {
              QString error;
              if (const auto parsed = rq4x0sim::parseFault(v, &error))
                  s.faults.append(*parsed);
              return error;
          } },
        { QStringLiteral("quiet"), QStringLiteral("Print nothing but the port path."), QString(),
          QString(), nullptr,
          [](const QString &, S &s) {
              s.quiet = true;
              return QString();
          } },
        { QStringLiteral("verbose"),
          QStringLiteral("Print every exchange on standard error, not only what the instrument "
                         "does."),
          QString(), QString(), nullptr,
          [](const QString &, S &s) {
              s.verbose = true;
              return QString();
          } },
    };
    return rows;
}

// The settings the command line asks for, or the refusal in `error`. Exits on --help, --version
// and what the parser itself refuses, as QCommandLineParser::process does.
std::optional<Settings> readCommandLine(const QCoreApplication &app, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "An RQ-410 / RQ-460 instrument on a pseudo-terminal. Prints the port path (the link) "
            "on the first line of standard output and runs until SIGINT or SIGTERM. The firmware "
            "answers <WHO> and the version, serial-number and bare root queries in its own "
            "model's envelope at the query speed; the update request switches to the bootloader, "
            "which answers only at 115200 8N1."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const SimOption &row : simOptions())
        parser.addOption(
                QCommandLineOption(row.name, row.description, row.valueName, row.defaultValue));
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"")
                         .arg(parser.positionalArguments().constFirst());
        return std::nullopt;
    }

    Settings settings;
    for (const SimOption &row : simOptions()) {
        if (!parser.isSet(row.name) && row.defaultValue.isEmpty())
            continue;
        const QStringList values =
                row.valueName.isEmpty() ? QStringList { QString() } : parser.values(row.name);
        for (const QString &value : values) {
            if (row.text)
                settings.options.*row.text = value;
            else
                *error = row.apply(value, settings);
            if (!error->isEmpty())
                return std::nullopt;
        }
    }
    return settings;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rq4x0-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RQ4X0_VERSION));

    QString problem;
    const std::optional<Settings> settings = readCommandLine(app, &problem);
    if (!settings)
        return fail(problem);

    rq4x0sim::Simulator simulator(settings->options);
    for (const auto &f : settings->faults)
        simulator.injectFault(f);

    const bool printEvents = !settings->quiet;
    const bool printAll = settings->verbose && printEvents;
    QObject::connect(
            &simulator, &rq4x0sim::Simulator::logged, &app,
            [printEvents, printAll](const rq4x0sim::LogEntry &entry) {
                if (printAll
                    || (printEvents && entry.direction == rq4x0sim::LogEntry::Direction::Event))
                    QTextStream(stderr) << rq4x0sim::formatLogEntry(entry) << Qt::endl;
            });

    if (!quitOnSignals(&app))
        return fail(QStringLiteral("cannot watch for signals"));
    QString error;
    if (!simulator.start(&error))
        return fail(error);
    QTextStream(stdout) << simulator.linkPath() << Qt::endl;

    const int status = app.exec();
    simulator.stop();
    return status;
}
