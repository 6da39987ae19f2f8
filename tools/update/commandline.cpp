#include "commandline.h"

#include "serial/serialportio.h"
#include "session/outcome.h"
#include "updater/serialupdater.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const QString kCommandsHelp = QStringLiteral(
        "Commands:\n"
        "  list                 The ports the window would offer (RQ-410/RQ-460 and serial\n"
        "                       adapters); with --all every serial port with its USB vendor\n"
        "                       and product IDs, serial number, description and stable\n"
        "                       /dev/serial/by-id link.\n"
        "  images               The built-in firmware images: label, size and SHA-256.\n"
        "  info --port P        Connect, identify the instrument and print its model, serial\n"
        "                       number and installed version. Where nothing answers, asks\n"
        "                       with one sync byte whether a bootloader waits there.\n"
        "  update --port P [--port P2 ...] --firmware 1.0.6|1.0.6S\n"
        "                       Update one or several instruments side by side. Asks for\n"
        "                       confirmation on a terminal unless --yes. Skips an instrument\n"
        "                       already at that version unless --force. After the restart,\n"
        "                       reconnects and reads the version back unless --no-verify.\n"
        "  recover --port P [--port P2 ...] --firmware 1.0.6|1.0.6S\n"
        "                       Write the image to an instrument that a failed or interrupted\n"
        "                       update left in its bootloader; refused where a firmware answers.\n"
        "                       A bootloader still inside an unfinished transfer is first\n"
        "                       brought out of it with sync bytes, never restarted.\n"
        "\n"
        "A port is a device name (ttyACM0, cu.usbmodem14101, COM3) or a path\n"
        "(/dev/serial/by-id/...). The same device may be given only once.\n"
        "\n"
        "Ctrl-C, SIGTERM or a hang-up before the update request stop at once; nothing is\n"
        "changed. During an update a first Ctrl-C only warns; a second within 5 s, or SIGTERM,\n"
        "stops it and leaves the instrument in its bootloader (exit code 10: run recover).\n"
        "\n"
        "A failed update (exit code 8), a bootloader port that did not open (7) and an\n"
        "interruption (10) leave the instrument in its bootloader, and info and update say so\n"
        "where they find only a bootloader answering (4). The JSON result then has inBootloader\n"
        "and, in recover, the command that brings it back, which the error line names too\n"
        "(but after a failure before the erase, which asks for a power cycle):\n"
        "  rq4x0-update recover --port P --firmware L\n"
        "After a failure from the erase on the version is unknown (null, \"-\" in the table).");

QString allowedLabels(const QStringList &labels)
{
    return labels.join(QLatin1Char('|'));
}

QStringList baudRateLabels()
{
    QStringList labels;
    for (qint32 rate : SerialPortIO::_baudRateEnums)
        labels << QString::number(rate);
    return labels;
}

ParseResult failure(const QString &reason)
{
    ParseResult result;
    result.kind = ParseResult::Kind::Error;
    result.text = reason;
    return result;
}

} // namespace

QString commandName(Request::Command command)
{
    switch (command) {
    case Request::Command::List:
        return QStringLiteral("list");
    case Request::Command::Images:
        return QStringLiteral("images");
    case Request::Command::Info:
        return QStringLiteral("info");
    case Request::Command::Update:
        break;
    case Request::Command::Recover:
        return QStringLiteral("recover");
    }
    return QStringLiteral("update");
}

ParseResult parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Lists, identifies and updates RQ-410 and RQ-460 instruments over their serial port, "
            "with the same engine as the RQ-4x0 Updater window."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
                                  QStringLiteral("Displays this help."));
    const QCommandLineOption version({ QStringLiteral("v"), QStringLiteral("version") },
                                     QStringLiteral("Displays version information."));
    const QCommandLineOption port({ QStringLiteral("p"), QStringLiteral("port") },
                                  QStringLiteral("Instrument port; repeat for several "
                                                 "instruments (info, update, recover)."),
                                  QStringLiteral("port"));
    const QCommandLineOption baud(
            { QStringLiteral("b"), QStringLiteral("baud") },
            QStringLiteral("Query line speed: %1 (default %2).")
                    .arg(allowedLabels(baudRateLabels()), baudRateLabels().constFirst()),
            QStringLiteral("rate"));
    const QCommandLineOption firmware(
            { QStringLiteral("f"), QStringLiteral("firmware") },
            QStringLiteral("Firmware image to install: %1 (update, recover).")
                    .arg(allowedLabels(SerialUpdater::_binaryFiles)),
            QStringLiteral("label"));
    const QCommandLineOption yes({ QStringLiteral("y"), QStringLiteral("yes") },
                                 QStringLiteral("Update without asking (update, recover)."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object per line for every event and "
                                                 "a final result per instrument."));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append a JSON line to this file as each update "
                                                "begins (outcome begun) and as each instrument "
                                                "ends (update, recover)."),
                                 QStringLiteral("file"));
    const QCommandLineOption force(
            QStringLiteral("force"),
            QStringLiteral("Update also an instrument that already runs that version (update)."));
    const QCommandLineOption noVerify(
            QStringLiteral("no-verify"),
            QStringLiteral("Do not reconnect after the restart to read the version back (update, "
                           "recover)."));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("Every serial port with its IDs (list)."));
    const QCommandLineOption linePace(
            QStringLiteral("pace"),
            QStringLiteral("How the update waits for the instrument: prompt (default; each answer "
                           "is judged as soon as it is whole, at the speed of the line) or tick "
                           "(every 500 ms, as the window does, for an instrument that needs it) "
                           "(update, recover)."),
            QStringLiteral("pace"));
    QCommandLineOption pace(QStringLiteral("pace-for-testing"),
                            QStringLiteral("Engine receive tick and delays in ms (tests only)."),
                            QStringLiteral("ms"));
    pace.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption closeAt(QStringLiteral("close-port-at-step-for-testing"),
                               QStringLiteral("Close the port on entering this step (tests only)."),
                               QStringLiteral("step"));
    closeAt.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption comeback(QStringLiteral("comeback-deadline-for-testing"),
                                QStringLiteral("How long a restarted instrument has to come back, "
                                               "in ms (tests only)."),
                                QStringLiteral("ms"));
    comeback.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption byIdFolder(QStringLiteral("by-id-folder-for-testing"),
                                  QStringLiteral("Where list --all looks for by-id links (tests "
                                                 "only)."),
                                  QStringLiteral("folder"));
    byIdFolder.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({ help, version, port, baud, firmware, yes, json, log, force, noVerify, all,
                        linePace, pace, closeAt, comeback, byIdFolder });
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("list, images, info, update or recover."),
                                 QStringLiteral("<command>"));

    if (!parser.parse(arguments))
        return failure(parser.errorText());

    if (parser.isSet(help)) {
        ParseResult result;
        result.kind = ParseResult::Kind::Help;
        result.text = parser.helpText() + QLatin1Char('\n') + kCommandsHelp + QStringLiteral("\n\n")
                + exitCodeHelp() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(version)) {
        ParseResult result;
        result.kind = ParseResult::Kind::Version;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ')
                + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return failure(QStringLiteral("No command given: list, images, info, update or recover."));
    if (positional.size() > 1)
        return failure(QStringLiteral("Unexpected argument: %1").arg(positional.at(1)));

    Request request;
    const QString command = positional.constFirst();
    if (command == QLatin1String("list"))
        request.command = Request::Command::List;
    else if (command == QLatin1String("images"))
        request.command = Request::Command::Images;
    else if (command == QLatin1String("info"))
        request.command = Request::Command::Info;
    else if (command == QLatin1String("update"))
        request.command = Request::Command::Update;
    else if (command == QLatin1String("recover"))
        request.command = Request::Command::Recover;
    else
        return failure(
                QStringLiteral("Unknown command: %1 (list, images, info, update or recover).")
                        .arg(command));

    // Options that belong to another command are refused rather than quietly ignored: a script
    // that says `list --port X` or `info --firmware 1.0.6` expects something that will not happen.
    using Command = Request::Command;
    const QList<Command> withPorts { Command::Info, Command::Update, Command::Recover };
    const QList<Command> updating { Command::Update, Command::Recover };
    const QList<std::pair<const QCommandLineOption *, QList<Command>>> scopes {
        { &port, withPorts },    { &baud, withPorts },        { &firmware, updating },
        { &yes, updating },      { &log, updating },          { &force, { Command::Update } },
        { &noVerify, updating }, { &all, { Command::List } }, { &pace, withPorts },
        { &closeAt, updating },  { &comeback, updating },     { &byIdFolder, { Command::List } },
        { &linePace, updating },
    };
    for (const auto &[option, commands] : scopes)
        if (parser.isSet(*option) && !commands.contains(request.command))
            return failure(QStringLiteral("--%1 does not apply to %2.")
                                   .arg(option->names().constLast(), command));

    request.allPorts = parser.isSet(all);
    request.assumeYes = parser.isSet(yes);
    request.json = parser.isSet(json);
    request.force = parser.isSet(force);
    request.verify = !parser.isSet(noVerify);
    request.logPath = parser.value(log);
    if (parser.isSet(log) && request.logPath.isEmpty())
        return failure(QStringLiteral("Empty --log."));

    if (withPorts.contains(request.command)) {
        request.ports = parser.values(port);
        if (request.ports.isEmpty())
            return failure(QStringLiteral("%1 needs --port.").arg(command));
        for (qsizetype i = 0; i < request.ports.size(); ++i) {
            if (request.ports.at(i).trimmed().isEmpty())
                return failure(QStringLiteral("Empty --port."));
            if (request.ports.indexOf(request.ports.at(i)) != i)
                return failure(QStringLiteral("Port given twice: %1").arg(request.ports.at(i)));
        }
    }

    if (parser.isSet(baud)) {
        request.baudRateIndex = int(baudRateLabels().indexOf(parser.value(baud)));
        if (request.baudRateIndex < 0)
            return failure(QStringLiteral("Unsupported baud rate %1 (%2).")
                                   .arg(parser.value(baud), allowedLabels(baudRateLabels())));
    }

    if (updating.contains(request.command)) {
        if (!parser.isSet(firmware))
            return failure(QStringLiteral("%1 needs --firmware %2.")
                                   .arg(command, allowedLabels(SerialUpdater::_binaryFiles)));
        request.firmwareIndex = int(SerialUpdater::_binaryFiles.indexOf(parser.value(firmware)));
        if (request.firmwareIndex < 0)
            return failure(QStringLiteral("Unknown firmware %1 (%2).")
                                   .arg(parser.value(firmware),
                                        allowedLabels(SerialUpdater::_binaryFiles)));
    }

    if (parser.isSet(linePace)) {
        const QString value = parser.value(linePace);
        if (value == QLatin1String("prompt"))
            request.pace = SerialUpdater::Pacing::Prompt;
        else if (value == QLatin1String("tick"))
            request.pace = SerialUpdater::Pacing::Tick;
        else
            return failure(QStringLiteral("Unknown pace %1 (prompt|tick).").arg(value));
    }

    if (parser.isSet(pace)) {
        bool ok = false;
        const int ms = parser.value(pace).toInt(&ok);
        if (!ok || ms < 1 || ms > 10000)
            return failure(QStringLiteral("--pace-for-testing takes 1 to 10000 ms."));
        request.paceForTestingMs = ms;
    }

    if (parser.isSet(closeAt)) {
        bool ok = false;
        const int step = parser.value(closeAt).toInt(&ok);
        if (!ok || step < SerialUpdater::Preparing || step > SerialUpdater::Finishing)
            return failure(QStringLiteral("--close-port-at-step-for-testing takes 1 to 8."));
        request.closePortAtStepForTesting = step;
    }

    if (parser.isSet(byIdFolder))
        request.byIdFolderForTesting = parser.value(byIdFolder);

    if (parser.isSet(comeback)) {
        bool ok = false;
        const int ms = parser.value(comeback).toInt(&ok);
        if (!ok || ms < 1 || ms > 600000)
            return failure(QStringLiteral("--comeback-deadline-for-testing takes 1 to 600000 ms."));
        request.comebackDeadlineForTestingMs = ms;
    }

    ParseResult result;
    result.kind = ParseResult::Kind::Run;
    result.request = request;
    return result;
}
