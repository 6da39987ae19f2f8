// rq4x0-sim: an RQ-410 / RQ-460 stand-in on a pseudo-terminal, until SIGINT or SIGTERM; with
// --line, a production line of such units at one link, until the last one is pulled; with
// --replay, a captured instrument played back until the host has followed the capture or not.

#include "sim/capture.h"
#include "sim/line.h"
#include "sim/replay.h"
#include "sim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Joins the signal handler to the event loop: the handler writes to end 1 and a notifier watches
// end 0. It is global because a handler receives nothing but the signal's number. Both ends are -1
// until quitOnSignals() has made the pair.
int g_signalPipe[2] = { -1, -1 };

// Runs in signal context, where Qt calls, allocation and locks are not allowed. It therefore just
// writes one byte with write(), which is async-signal-safe, and leaves the quitting to the event
// loop.
void onSignal(int)
{
    // The value carries no meaning; that the other end becomes readable is the whole message.
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so that the link is removed on the way out.
bool quitOnSignals(QCoreApplication *app)
{
    // The pair must exist before the handlers are installed, since the handler writes to it
    // without checking. Close-on-exec keeps both ends out of any program this process might start.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return false;
    // A byte written before the loop runs stays in the socket, so a signal that comes during
    // start-up still ends the loop once exec() begins. The application owns the notifier.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    // No further signals are blocked while the handler runs.
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the system allows it, instead of
    // failing with EINTR in code that has nothing to do with quitting.
    action.sa_flags = SA_RESTART;
    // False if either handler could not be installed; main() then gives up before it opens a link
    // that a signal might not remove.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Prints the refusal and hands back exit code 2, so that a caller can report and leave with one
// "return fail(...)". During a replay, codes 1 and 3 have meanings of their own and must not be
// used here.
int fail(const QString &message)
{
    QTextStream(stderr) << "rq4x0-sim: " << message << Qt::endl;
    return 2;
}

// Takes the whole text or nothing: "12ms" is refused. `*value` is written in either case and is 0
// after a failure, so callers must look at the result before they use the number.
bool toInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

// What the command line asks for: the instrument, its faults and what to print; with a line, how
// many units come, the pauses between them and each unit's own plan.
struct Settings
{
    // Starts with the defaults of Options itself; readCommandLine() then writes over those fields
    // whose option was given or has a default in the table.
    rq4x0sim::Options options;
    QList<rq4x0sim::Fault> faults;
    bool quiet = false;
    bool verbose = false;
    int lineUnits = 0; // 0: one instrument, until a signal
    // Left unset unless the option is given, so that runLine() can keep the default of
    // LineOptions. A pause of 0 is a real request and could not be told from "not given" in a
    // plain int.
    std::optional<int> plugPauseMs;
    std::optional<int> abandonMs;
    // Unit 1 of the command line is key 0 here. A unit without a plan has no entry.
    QHash<int, rq4x0sim::UnitPlan> plans; // by unit, counted from 0
    QString replayPath; // empty: the simulated instrument
    bool replayLenient = false;
};

// "N:KEY=VALUE", N counted from 1 as the line's own output counts its units: version=LABEL,
// pull-at=BYTES or fault=FAULT. The unit's number is checked against the line once its length
// is known. Returns the refusal, or an empty string.
QString applyUnitPlan(const QString &text, Settings &settings)
{
    // The general refusal, built up front because it serves two cases: a text without the
    // N:KEY=VALUE shape, and a key that none of the branches below knows.
    const QString usage =
            QStringLiteral("--unit \"%1\": give N:version=LABEL, N:pull-at=BYTES or N:fault=FAULT")
                    .arg(text);
    // The first colon and the first "=" after it split the text; later ones belong to the value.
    // In "7:fault=echo-short@data:3" they stand at 1 and 7, which gives unit 7, key "fault" and
    // value "echo-short@data:3".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const qsizetype equals = text.indexOf(QLatin1Char('='), colon + 1);
    // A colon at -1 is missing and one at 0 has no unit number before it; both fail the same test.
    if (colon < 1 || equals < 0)
        return usage;
    bool isNumber = false;
    const int unit = text.left(colon).toInt(&isNumber);
    if (!isNumber || unit < 1)
        return QStringLiteral("--unit \"%1\": the unit is a number from 1").arg(text);
    const QString key = text.mid(colon + 1, equals - colon - 1);
    const QString value = text.mid(equals + 1);
    // Creates the unit's plan on first use and finds it again later, so repeated --unit options
    // for one unit add up. The entry exists even if the value is refused below, which does no harm
    // as the caller then drops the settings.
    rq4x0sim::UnitPlan &plan = settings.plans[unit - 1];
    if (key == QLatin1String("version")) {
        if (value.isEmpty())
            return QStringLiteral("--unit \"%1\": the version is empty").arg(text);
        // With several versions for the same unit the last one stays.
        plan.installedVersion = value;
        return {};
    }
    if (key == QLatin1String("pull-at")) {
        // Reuses the flag from the unit number; toLongLong() sets it afresh. The count is 64 bits
        // wide, unlike the other numbers of the command line.
        const qint64 bytes = value.toLongLong(&isNumber);
        if (!isNumber || bytes < 1)
            return QStringLiteral("--unit \"%1\": pull-at needs a number of image bytes of 1 "
                                  "or more")
                    .arg(text);
        plan.pullAtImageByte = bytes;
        return {};
    }
    if (key == QLatin1String("fault")) {
        QString error;
        // The value is read by the same parser as --fault, so both options take the same notation.
        // Its error text is wrapped here to say which --unit it came from.
        const std::optional<rq4x0sim::Fault> fault = rq4x0sim::parseFault(value, &error);
        if (!fault)
            return QStringLiteral("--unit \"%1\": %2").arg(text, error);
        // Faults collect in the order given, while a version or a pull-at replaces the one before.
        plan.faults.append(*fault);
        return {};
    }
    return usage;
}

// One option: its name, value and default as the help shows them, and what it sets in
// `settings` (once for each value given, or once with its default; a flag only when given).
struct SimOption
{
    // Without the leading dashes; the same spelling registers the option with the parser and looks
    // its values up afterwards.
    QString name;
    QString description;
    // Also decides how the row is applied: a flag gets one call with an empty value, an option
    // with a value name one call for each value.
    QString valueName; // empty for a flag
    // Goes to the parser as well. If empty, an option that was not given is skipped and its field
    // keeps the value it had.
    QString defaultValue;
    // A row needs either this or `apply`. With this set `apply` is not called; with neither,
    // readCommandLine() would call through a null pointer.
    QString rq4x0sim::Options::*text = nullptr; // the text it sets as given, if that is all
    // Anything else; returns the refusal, or an empty string.
    QString (*apply)(const QString &value, Settings &settings) = nullptr;
};

// The kinds are filled in from kindNames() instead of being typed here, so the help follows that
// list. The steps and values are plain text and have to be kept in step with the fault parser by
// hand.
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

// One table serves three uses: registering the options, applying their values, and finding those
// that cannot go with --replay. A new option needs just a row here, plus an entry in kWithReplay
// if a replay can use it.
const QList<SimOption> &simOptions()
{
    using S = Settings;
    // Built on the first call and kept, so the returned reference stays valid. The lambdas capture
    // nothing, which is what lets them convert to the plain function pointer of `apply`; what they
    // change is reached through `s`.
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
              // Parses straight into the settings. A bad number leaves 0 there, but the refusal
              // makes the caller discard the settings as a whole.
              if (!toInt(v, &s.options.queryBaud))
                  return QStringLiteral("--baud needs a number");
              // The default of 9600 passes through this check too, as it is applied like a given
              // value.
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
              // The order matters: toInt() stores the number first, and the comparison then looks
              // at the stored value. 0 is allowed and means no erase time.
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
              // This option has no default in the table, so the field changes only when it is
              // given. A delay of 0 therefore still asks for the port to vanish, which leaving the
              // option out does not.
              if (!toInt(v, &s.options.reenumerateDelayMs) || s.options.reenumerateDelayMs < 0)
                  return QStringLiteral("--reenumerate needs a number of 0 or more");
              return QString();
          } },
        { QStringLiteral("bootloader-start-ms"),
          QStringLiteral("After the update request the firmware takes this long to start its "
                         "bootloader, as a busy firmware does; whatever the host sends "
                         "meanwhile (its first sync among it) is lost. Default 0: at once."),
          QStringLiteral("ms"), QStringLiteral("0"), nullptr,
          [](const QString &v, S &s) {
              if (!toInt(v, &s.options.bootloaderStartMs) || s.options.bootloaderStartMs < 0)
                  return QStringLiteral("--bootloader-start-ms needs a number of 0 or more");
              return QString();
          } },
        { QStringLiteral("start-in-bootloader"),
          QStringLiteral("Start in the bootloader, as a failed or interrupted update leaves the "
                         "instrument: it answers only the bootloader's protocol at 115200 "
                         "until an image is installed and restarted."),
          QString(), QString(), nullptr,
          [](const QString &, S &s) {
              // The value is ignored: a flag is applied once, with an empty string, and only if it
              // was given.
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
              // The option is a negative and the field a positive, so giving it clears the field.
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
              // The refusal is this string itself, so acceptance relies on parseFault() leaving it
              // empty when it succeeds.
              QString error;
              // Appended, not replaced: --fault may be repeated, and the faults reach the
              // instrument in the order given.
              if (const auto parsed = rq4x0sim::parseFault(v, &error))
                  s.faults.append(*parsed);
              return error;
          } },
        { QStringLiteral("line"),
          QStringLiteral("Be a production line: this many units arrive at the link one after "
                         "another, each with its own serial number (counted up from --serial), "
                         "wait to be updated, and are pulled once the host has closed the port "
                         "after telling its version (updated and read back, or found current), "
                         "or has let go and not come back within --abandon-ms. Prints a line on "
                         "standard output as each unit arrives and as it is pulled, and ends "
                         "after the last one."),
          QStringLiteral("units"), QString(), nullptr,
          [](const QString &v, S &s) {
              // At least 1, because 0 in this field means that no line was asked for, and main()
              // chooses between line and single instrument by it.
              if (!toInt(v, &s.lineUnits) || s.lineUnits < 1)
                  return QStringLiteral("--line needs a number of units of 1 or more");
              return QString();
          } },
        { QStringLiteral("plug-pause-ms"),
          QStringLiteral("With --line: the operator's pause between one unit's removal and the "
                         "next one's arrival (default 1000)."),
          QStringLiteral("ms"), QString(), nullptr,
          [](const QString &v, S &s) {
              // Read into a local first, so that the optional is set only with a number that
              // passed the check.
              int ms = 0;
              if (!toInt(v, &ms) || ms < 0)
                  return QStringLiteral("--plug-pause-ms needs a number of 0 or more");
              s.plugPauseMs = ms;
              return QString();
          } },
        { QStringLiteral("abandon-ms"),
          QStringLiteral("With --line: a unit that the host let go of without reading its "
                         "version (left in its bootloader by a failed update) is pulled when "
                         "the host has not opened it again within this time (default 3000)."),
          QStringLiteral("ms"), QString(), nullptr,
          [](const QString &v, S &s) {
              // As for the plug pause: 0 is accepted, and the optional keeps it apart from an
              // option that was not given.
              int ms = 0;
              if (!toInt(v, &ms) || ms < 0)
                  return QStringLiteral("--abandon-ms needs a number of 0 or more");
              s.abandonMs = ms;
              return QString();
          } },
        { QStringLiteral("unit"),
          QStringLiteral("With --line: a plan for unit N (counted from 1); may be repeated. "
                         "N:version=LABEL installs LABEL instead of --installed-version (an "
                         "already current unit, say), N:pull-at=BYTES pulls it once its "
                         "bootloader has received that many image bytes, N:fault=FAULT gives it "
                         "a fault as --fault does (e.g. 7:fault=echo-short@data:3). --fault "
                         "itself applies to every unit."),
          QStringLiteral("plan"), QString(), nullptr, &applyUnitPlan },
        { QStringLiteral("replay"),
          QStringLiteral("Play the instrument of this capture (a JSON lines file an updater "
                         "wrote with --capture) instead of a simulated one: answer the host as "
                         "the captured instrument did, after the captured delays, vanish and "
                         "come back where it did, and compare the host's bytes and line speed "
                         "with the capture's. The first difference is reported on standard "
                         "error and nothing more is answered. Goes only with --link, --log, "
                         "--quiet, --verbose and --replay-lenient. Exit code 0: the host "
                         "followed the capture to its end; 1: it differed; 2: a bad command "
                         "line or capture; 3: it stopped before the capture's end."),
          QStringLiteral("file"), QString(), nullptr,
          [](const QString &v, S &s) {
              s.replayPath = v;
              // An empty path has to be refused, since main() takes an empty `replayPath` to mean
              // the simulated instrument and would quietly run that instead.
              return v.isEmpty() ? QStringLiteral("--replay needs a capture file") : QString();
          } },
        { QStringLiteral("replay-lenient"),
          QStringLiteral("With --replay: after a difference go on by byte count and count the "
                         "differences; play a truncated capture as far as it goes, with a "
                         "warning."),
          QString(), QString(), nullptr,
          [](const QString &, S &s) {
              s.replayLenient = true;
              return QString();
          } },
        { QStringLiteral("quiet"),
          QStringLiteral("Print nothing but the port path (and with --line the units' lines)."),
          QString(), QString(), nullptr,
          [](const QString &, S &s) {
              // Overrides --verbose if both are given, as printLog() looks at it first. Refusals,
              // link paths and the lines about units do not go through printLog() and still
              // appear.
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
    // The parser wraps the options' descriptions but prints this as it stands: broken here to
    // fit 80 columns, as a terminal and help2man expect.
    parser.setApplicationDescription(QStringLiteral(
            "An RQ-410 / RQ-460 instrument on a pseudo-terminal. Prints the port path (the\n"
            "link) on the first line of standard output and runs until SIGINT or SIGTERM.\n"
            "The firmware answers <WHO> and the version, serial-number and bare root queries\n"
            "in its own model's envelope at the query speed; the update request switches to\n"
            "the bootloader, which answers only at 115200 8N1.\n"
            "\n"
            "With --replay FILE it plays a captured instrument instead and ends once the\n"
            "host has followed the capture or not. Exit codes: 0 the host followed the\n"
            "capture to its end; 1 it differed (bytes or line speed); 2 a bad command line\n"
            "or capture (also a truncated one, without --replay-lenient); 3 the host\n"
            "stopped before the capture's end."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The defaults are registered with the parser, so parser.values() below returns them for an
    // option that was not given.
    for (const SimOption &row : simOptions())
        parser.addOption(
                QCommandLineOption(row.name, row.description, row.valueName, row.defaultValue));
    // Ends the process itself for --help, --version, an unknown option or a missing value, so the
    // code below sees a line that the parser accepted.
    parser.process(app);
    // The program takes options only. A stray word is refused, for example a value separated from
    // its flag, as in "--quiet yes".
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"")
                         .arg(parser.positionalArguments().constFirst());
        return std::nullopt;
    }

    Settings settings;
    // Values are applied in the order of the table, not of the command line. Checks that involve
    // two options therefore have to wait until this loop is done.
    for (const SimOption &row : simOptions()) {
        // Skips options that were neither given nor have a default. --baud goes on with its 9600
        // even when absent, while --serial leaves its field alone.
        if (!parser.isSet(row.name) && row.defaultValue.isEmpty())
            continue;
        // A flag has no values in the parser, so it gets a list with one empty string to make the
        // loop below run exactly once.
        const QStringList values =
                row.valueName.isEmpty() ? QStringList { QString() } : parser.values(row.name);
        // An option given twice is applied twice: a single field ends up with the last value,
        // while faults and plans accumulate.
        for (const QString &value : values) {
            if (row.text)
                settings.options.*row.text = value;
            else
                *error = row.apply(value, settings);
            // Tested after each value, also after one that was merely stored, so `*error` has to
            // be empty when this function is called. The first refusal wins.
            if (!error->isEmpty())
                return std::nullopt;
        }
    }
    // A line's own options mean nothing to one instrument, and a plan for a unit that never
    // comes would silently do nothing.
    if (settings.lineUnits == 0) {
        // Asks the parser instead of the fields, so that an option is refused for being given,
        // whatever its value, and the message can name it.
        for (const char *name : { "plug-pause-ms", "abandon-ms", "unit" }) {
            if (parser.isSet(QLatin1String(name))) {
                *error = QStringLiteral("--%1 needs --line").arg(QLatin1String(name));
                return std::nullopt;
            }
        }
    }
    // A capture is the whole instrument: options that shape a simulated one would mean nothing.
    if (!settings.replayPath.isEmpty()) {
        // A list of what is allowed, not of what is forbidden: an option added to the table is
        // refused with --replay until it is named here as well.
        static const QStringList kWithReplay {
            QStringLiteral("replay"), QStringLiteral("replay-lenient"), QStringLiteral("link"),
            QStringLiteral("log"),    QStringLiteral("quiet"),          QStringLiteral("verbose")
        };
        for (const SimOption &row : simOptions()) {
            // isSet() is false for a value that came from a default, so the model and baud rate
            // applied above do not trip this check.
            if (parser.isSet(row.name) && !kWithReplay.contains(row.name)) {
                *error = QStringLiteral("--%1 cannot go with --replay: the capture is the "
                                        "instrument")
                                 .arg(row.name);
                return std::nullopt;
            }
        }
    } else if (settings.replayLenient) {
        *error = QStringLiteral("--replay-lenient needs --replay");
        return std::nullopt;
    }
    for (auto plan = settings.plans.cbegin(); plan != settings.plans.cend(); ++plan) {
        if (plan.key() >= settings.lineUnits && settings.lineUnits > 0) {
            *error = QStringLiteral("--unit %1: the line has only %2 units")
                             .arg(plan.key() + 1)
                             .arg(settings.lineUnits);
            return std::nullopt;
        }
    }
    return settings;
}

// What the instrument does goes to standard error (with --verbose every exchange as well).
void printLog(const Settings &settings, const rq4x0sim::LogEntry &entry)
{
    if (settings.quiet)
        return;
    // formatLogEntry() gives no line end, so endl adds it. It also flushes, which shows each entry
    // as it happens.
    if (settings.verbose || entry.direction == rq4x0sim::LogEntry::Direction::Event)
        QTextStream(stderr) << rq4x0sim::formatLogEntry(entry) << Qt::endl;
}

// Runs one simulated instrument until a signal ends the loop. Returns 2 if it cannot start,
// otherwise the loop's exit code, which is 0 after a signal.
int runInstrument(QCoreApplication &app, const Settings &settings)
{
    rq4x0sim::Simulator simulator(settings.options);
    // Faults are handed over before start(), so they are in place before a host can open the port.
    for (const auto &f : settings.faults)
        simulator.injectFault(f);
    // Connected before start(), so that entries logged while starting are printed too. The lambda
    // keeps a reference to the settings, which live in main() until the loop has ended.
    QObject::connect(&simulator, &rq4x0sim::Simulator::logged, &app,
                     [&settings](const rq4x0sim::LogEntry &entry) { printLog(settings, entry); });

    QString error;
    if (!simulator.start(&error))
        return fail(error);
    // Printed only once start() has succeeded, so a script can wait for this line and then open
    // the path. The flush of endl matters there: output into a pipe would otherwise stay in the
    // buffer.
    QTextStream(stdout) << simulator.linkPath() << Qt::endl;

    const int status = app.exec();
    // Reached after SIGINT or SIGTERM because these end the loop instead of the process; the link
    // is taken down here.
    simulator.stop();
    return status;
}

// Turns the index from 0 into the count from 1 that --unit uses: index 0 of 3 is "unit 1/3".
QString unitName(int index, int units)
{
    return QStringLiteral("unit %1/%2").arg(index + 1).arg(units);
}

// Joins the parts with commas, for example "unit 2/3 pulled: serial 46001235, version 1.0.4 -> -,
// 0 images installed, left in its bootloader". The "-" stands for an empty version after the
// visit.
QString pulledLine(const rq4x0sim::UnitRecord &record, int units)
{
    QStringList parts { QStringLiteral("%1 pulled: serial %2")
                                .arg(unitName(record.index, units), record.serialNumber),
                        QStringLiteral("version %1 -> %2")
                                .arg(record.versionBefore,
                                     record.versionAfter.isEmpty() ? QStringLiteral("-")
                                                                   : record.versionAfter),
                        QStringLiteral("%1 image%2 installed")
                                .arg(record.imagesInstalled)
                                .arg(record.imagesInstalled == 1 ? "" : "s"),
                        record.leftInBootloader ? QStringLiteral("left in its bootloader")
                                                : QStringLiteral("firmware running") };
    // Added only when it applies, so the number of parts in the line varies.
    if (record.pulledMidUpdate)
        parts << QStringLiteral("pulled mid-update");
    return parts.join(QStringLiteral(", "));
}

// The units one after another at the link; ends with 0 once the last one is pulled. Each unit is
// an instrument of its own, so the log is kept here, one file for the whole line: a unit's own
// would start afresh with every unit.
int runLine(QCoreApplication &app, const Settings &settings)
{
    rq4x0sim::LineOptions options;
    options.unit = settings.options;
    options.units = settings.lineUnits;
    // Without the option the default of LineOptions stays in force.
    if (settings.plugPauseMs)
        options.plugPauseMs = *settings.plugPauseMs;
    if (settings.abandonMs)
        options.abandonMs = *settings.abandonMs;
    // Each unit gets an entry, also those without a --unit option: value() returns a default plan
    // for them, and the common faults still have to be added.
    for (int index = 0; index < options.units; ++index) {
        rq4x0sim::UnitPlan plan = settings.plans.value(index);
        // The faults for all units come first, then the unit's own. With --fault A and --unit
        // 2:fault=B, unit 1 gets A and unit 2 gets A and B.
        plan.faults = settings.faults + plan.faults;
        options.plans.insert(index, plan);
    }

    rq4x0sim::Line line(options);
    // The link's path is the first line, as for one instrument; the first unit arrives inside
    // start(), so its line waits for that.
    bool pathPrinted = false;
    // Holds the lines that arise inside start(), before the path could be printed.
    QStringList waiting;
    // Either prints a line or queues it, depending on `pathPrinted`. The handlers below use it for
    // standard output, which keeps the path first whichever signal comes early.
    const auto print = [&](const QString &text) {
        if (pathPrinted)
            QTextStream(stdout) << text << Qt::endl;
        else
            waiting << text;
    };
    // Remembers a failure during the run, because app.quit() ends the loop with 0 and would hide
    // it.
    int status = 0;
    QObject::connect(&line, &rq4x0sim::Line::unitPlugged, &app,
                     [&](int index, const QString &serialNumber) {
                         // The signal carries no version, so it is read from the unit itself. This
                         // relies on the new unit already being the current one when the signal is
                         // emitted.
                         rq4x0sim::Simulator *unit = line.currentUnit();
                         print(QStringLiteral("%1 plugged: serial %2, version %3")
                                       .arg(unitName(index, options.units), serialNumber,
                                            unit->installedVersion()));
                     });
    // Drops the unit's index, so the printed entries do not say which unit they belong to; the
    // plugged and pulled lines do.
    QObject::connect(
            &line, &rq4x0sim::Line::logged, &app,
            [&settings](int, const rq4x0sim::LogEntry &entry) { printLog(settings, entry); });
    QObject::connect(
            &line, &rq4x0sim::Line::unitPulled, &app,
            [&](const rq4x0sim::UnitRecord &record) { print(pulledLine(record, options.units)); });
    QObject::connect(&line, &rq4x0sim::Line::finished, &app, [&] {
        print(QStringLiteral("line finished: %1 units").arg(options.units));
        app.quit();
    });
    // A failure after the start: reported at once, then the loop is ended and the process returns
    // 1. A failure to start returns 2 through fail().
    QObject::connect(&line, &rq4x0sim::Line::errorOccurred, &app, [&](const QString &message) {
        QTextStream(stderr) << "rq4x0-sim: " << message << Qt::endl;
        status = 1;
        app.quit();
    });

    QString error;
    if (!line.start(&error))
        return fail(error);
    // Set before the queue is printed. Otherwise print() would append each text to `waiting`
    // again, while the loop below walks through that same list.
    pathPrinted = true;
    QTextStream(stdout) << options.unit.linkPath << Qt::endl;
    for (const QString &text : std::as_const(waiting))
        print(text);

    const int loopStatus = app.exec();
    // A failure goes before the loop's own code, which is 0 both after the last unit and after a
    // signal.
    return status != 0 ? status : loopStatus;
}

// The captured instrument at the link; ends when the host has followed the capture or not, with
// the exit code that says which.
int runReplay(QCoreApplication &app, const Settings &settings)
{
    // The capture is read and judged before the link is made, so a bad file is refused without a
    // host ever seeing a port.
    const rq4x0sim::CaptureReading reading = rq4x0sim::readCapture(settings.replayPath);
    switch (reading.status) {
    case rq4x0sim::CaptureReading::Status::Complete:
        break;
    // A truncated capture has no proper end to follow, so it is refused by default. With
    // --replay-lenient it is played with a warning that --quiet does not suppress.
    case rq4x0sim::CaptureReading::Status::Truncated:
        if (!settings.replayLenient)
            return fail(reading.message
                        + QStringLiteral(" (--replay-lenient plays what there is)"));
        QTextStream(stderr) << "rq4x0-sim: warning: " << reading.message
                            << "; playing what there is" << Qt::endl;
        break;
    case rq4x0sim::CaptureReading::Status::Refused:
        return fail(reading.message);
    }

    // Link, log and leniency are all that is taken over. Options that shape a simulated instrument
    // were already refused by readCommandLine().
    rq4x0sim::ReplayOptions options;
    options.linkPath = settings.options.linkPath;
    options.logPath = settings.options.logPath;
    options.lenient = settings.replayLenient;
    rq4x0sim::Replay replay(reading.capture, options);
    QObject::connect(&replay, &rq4x0sim::Replay::logged, &app,
                     [&settings](const rq4x0sim::LogEntry &entry) { printLog(settings, entry); });
    // The differences and the verdict are what a replay is for: they show even with --quiet.
    QObject::connect(&replay, &rq4x0sim::Replay::reported, &app, [](const QString &line) {
        QTextStream(stderr) << "rq4x0-sim: " << line << Qt::endl;
    });
    // Ends the loop when the replay reaches its own end; a signal ends it without this.
    QObject::connect(&replay, &rq4x0sim::Replay::finished, &app,
                     [&app](int code) { app.exit(code); });

    QString error;
    if (!replay.start(&error))
        return fail(error);
    QTextStream(stdout) << replay.linkPath() << Qt::endl;
    // The loop's result is dropped on purpose. After a signal it would be 0, which for a replay
    // means that the host followed the capture to its end.
    app.exec();
    replay.stop(); // on a signal, this ends it: the verdict as it stands
    // Asked for after stop(), so one path covers both ends: a replay that finished by itself and
    // one cut short by a signal.
    return replay.exitCode();
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come first: the command line parser reads its arguments from the application, and the
    // signal notifier needs it as parent and for its event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rq4x0-sim"));
    // Shown by --version. RQ4X0_VERSION must be defined by the build as a string literal, since
    // QStringLiteral takes nothing else.
    QCoreApplication::setApplicationVersion(QStringLiteral(RQ4X0_VERSION));

    // Passed in empty, as readCommandLine() takes any text in it for a refusal.
    QString problem;
    const std::optional<Settings> settings = readCommandLine(app, &problem);
    if (!settings)
        return fail(problem);
    // Done before any of the run functions makes a link, so that from then on a signal leads
    // through their clean-up.
    if (!quitOnSignals(&app))
        return fail(QStringLiteral("cannot watch for signals"));
    // Tested first, though the order decides nothing: --line together with --replay has already
    // been refused.
    if (!settings->replayPath.isEmpty())
        return runReplay(app, *settings);
    return settings->lineUnits > 0 ? runLine(app, *settings) : runInstrument(app, *settings);
}
