// rq4x0-update as a script or a person meets it: its options and refusals, what `info` prints,
// the confirmation on a terminal, and the exit code each kind of failure ends in. The engine runs
// at a shortened pacing here (a hidden option); the real pacing is tst_cliupdate's.
#include "clirun.h"
#include "support/ptypair.h"
#include "support/unsafetext.h"

#include "sim/fault.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QSerialPort>
#include <QTimer>
#include <QtTest>

#include <optional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using rq4x0sim::Fault;

class CliCommands : public QObject
{
    Q_OBJECT

    // Peak resident memory of `info` against an instrument that never completes its identity,
    // without a flood; measured once.
    std::optional<qint64> m_quietPeakKb;

private slots:
    void help_listsCommandsAndEveryExitCode();
    void help_fitsEightyColumnsAndShowsItsCommand_data();
    void help_fitsEightyColumnsAndShowsItsCommand();
    void version_printsProgramAndVersion();
    void usageError_refusedBeforeAnyPortIsTouched_data();
    void usageError_refusedBeforeAnyPortIsTouched();
    void list_allPortsAsJsonLines();
    void list_allShowsTheStableByIdPath();
    void images_matchTheFilesInTheRepository();
    void info_printsWhatTheInstrumentReports_data();
    void info_printsWhatTheInstrumentReports();
    void info_wrongBaudRateIsNoAnswer();
    void info_instrumentTextPrintedSafely_data();
    void info_instrumentTextPrintedSafely();
    void info_floodEndsAtIdentificationBound_data();
    void info_floodEndsAtIdentificationBound();
    void openError_namesThePortAndWhatToDo_data();
    void openError_namesThePortAndWhatToDo();
    void exitCode_matchesInjectedFault_data();
    void exitCode_matchesInjectedFault();
    void ending_saysWhereTheInstrumentIsLeft_data();
    void ending_saysWhereTheInstrumentIsLeft();
    void errorLines_carryTheirPort();
    void errorReply_isItsPortsError();
    void worstOutcome_decidesExitCode_data();
    void worstOutcome_decidesExitCode();
    void worstOutcome_isTheMostHarmfulState();
    void hangup_duringUpdate_doesNotStopIt();
    void portLoss_reportedOnceAndEndsThePort_data();
    void portLoss_reportedOnceAndEndsThePort();
    void liveLine_fitsTheTerminal_data();
    void liveLine_fitsTheTerminal();
    void confirmation_onTerminal_data();
    void confirmation_onTerminal();
    void quiet_printsOnlyErrorsAndTheResult_data();
    void quiet_printsOnlyErrorsAndTheResult();
};

static bool hostWrote(const rq4x0sim::Simulator &sim)
{
    for (const rq4x0sim::LogEntry &entry : sim.log())
        if (entry.direction == rq4x0sim::LogEntry::Direction::In)
            return true;
    return false;
}

void CliCommands::help_listsCommandsAndEveryExitCode()
{
    CliRun cli;
    QVERIFY(cli.run({ "--help" }));
    QCOMPARE(cli.exitCode, 0);
    const QString help = QString::fromUtf8(cli.out);
    for (const char *command :
         { "list", "images", "info --port P", "update --port P", "recover --port P" })
        QVERIFY2(help.contains(QLatin1String(command)), command);
    for (int code = 0; code <= 10; ++code)
        QVERIFY2(help.contains(QStringLiteral("\n  %1  ").arg(code)), qPrintable(help));
    // The test seams stay out of the user's sight.
    QVERIFY(!help.contains("for-testing"));
}

void CliCommands::help_fitsEightyColumnsAndShowsItsCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");

    // The whole help keeps the sections its manual page is made from.
    QTest::newRow("whole help") << QStringList { "--help" }
                                << QStringList { "Usage: ", "\nOptions:\n", "\nCommands:\n",
                                                 "\nExit codes:\n", "--quiet" }
                                << QStringList {};
    QTest::newRow("list") << QStringList { "list", "--help" }
                          << QStringList { "Usage: ", " list [options]", "--all", "--json",
                                           "\nExamples:\n  rq4x0-update list" }
                          << QStringList { "--port", "--baud", "--firmware", "Exit codes:" };
    QTest::newRow("images") << QStringList { "images", "--help" }
                            << QStringList { " images [options]", "--json",
                                             "\nExamples:\n  rq4x0-update images" }
                            << QStringList { "--port", "--all", "Exit codes:" };
    QTest::newRow("info") << QStringList { "info", "--help" }
                          << QStringList { " info --port P [--port P2 ...] [options]", "--baud",
                                           "--quiet", "\nExamples:\n  rq4x0-update info --port" }
                          << QStringList { "--firmware", "--pace", "--all",
                                           "Exit codes:", "recover --port" };
    QTest::newRow("update, help before the command")
            << QStringList { "--help", "update" }
            << QStringList { " update --port P [--port P2 ...] --firmware", "--pace <pace>",
                             "--force", "--log <file>",
                             "\nExamples:\n  rq4x0-update update --port" }
            << QStringList { "--all", "Exit codes:", "images  " };
    QTest::newRow("recover") << QStringList { "recover", "--port", "x", "--help" }
                             << QStringList { " recover --port P [--port P2 ...] --firmware",
                                              "--pace <pace>", "--no-verify",
                                              "\nExamples:\n  rq4x0-update recover --port" }
                             << QStringList { "--force", "--all", "Exit codes:" };
}

// Every line of the help fits a terminal of 80 columns; after a command, the help is that
// command's usage, options and examples, and nothing of the others.
void CliCommands::help_fitsEightyColumnsAndShowsItsCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    CliRun cli;
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode, 0);
    const QString help = QString::fromUtf8(cli.out);
    for (const QString &line : help.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(line.size()).arg(line)));
    for (const QString &text : std::as_const(shown))
        QVERIFY2(help.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + help));
    for (const QString &text : std::as_const(notShown))
        QVERIFY2(!help.contains(text), qPrintable(text + QStringLiteral(" in:\n") + help));
    QVERIFY(!help.contains("for-testing"));
}

void CliCommands::version_printsProgramAndVersion()
{
    CliRun cli;
    QVERIFY(cli.run({ "--version" }));
    QCOMPARE(cli.exitCode, 0);
    QVERIFY2(QRegularExpression("^rq4x0-update \\d+\\.\\d+\\.\\d+\\n$").match(cli.out).hasMatch(),
             cli.out.constData());
}

void CliCommands::usageError_refusedBeforeAnyPortIsTouched_data()
{
    // "@" stands for the instrument's port (a link), "@device" for the pseudo-terminal it leads
    // to ("/dev/pts/N"), "@bare" for that device's bare name ("pts/N"), "@dotdot" for it spelt
    // through "/dev/.."; in the reason too.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no command") << QStringList {} << "No command given";
    QTest::newRow("unknown command") << QStringList { "flash", "--port", "@" } << "Unknown command";
    QTest::newRow("unknown pace") << QStringList { "update", "--port", "@",      "--firmware",
                                                   "1.0.6",  "--yes",  "--pace", "fast" }
                                  << "Unknown pace fast";
    QTest::newRow("pace for info") << QStringList { "info", "--port", "@", "--pace", "tick" }
                                   << "--pace does not apply to info";
    QTest::newRow("unknown option")
            << QStringList { "info", "--port", "@", "--speed", "9600" } << "Unknown option";
    QTest::newRow("info without port") << QStringList { "info" } << "info needs --port";
    QTest::newRow("update without firmware")
            << QStringList { "update", "--port", "@", "--yes" } << "update needs --firmware";
    QTest::newRow("unknown firmware")
            << QStringList { "update", "--port", "@", "--firmware", "1.0.7", "--yes" }
            << "Unknown firmware 1.0.7";
    QTest::newRow("bootloader speed for queries")
            << QStringList { "info", "--port", "@", "--baud", "115200" }
            << "Unsupported baud rate 115200";
    QTest::newRow("same port twice") << QStringList { "update", "--port",     "@",     "--port",
                                                      "@",      "--firmware", "1.0.6", "--yes" }
                                     << "Port given twice";
    // The same device under two names would be opened twice and both updates would fail.
    QTest::newRow("same port by link") << QStringList { "update",  "--port",     "@",     "--port",
                                                        "@device", "--firmware", "1.0.6", "--yes" }
                                       << "Port given twice: @ and @device are the same device.";
    QTest::newRow("same port through /dev/..")
            << QStringList { "info", "--port", "@device", "--port", "@dotdot" }
            << "Port given twice: @device and @dotdot are the same device.";
    QTest::newRow("same port by bare name")
            << QStringList { "info", "--port", "@bare", "--port", "@device" }
            << "Port given twice: @bare and @device are the same device.";
    QTest::newRow("log that cannot be opened")
            << QStringList { "update", "--port", "@",     "--firmware",
                             "1.0.6",  "--yes",  "--log", "/nonexistent/rq4x0/updates.jsonl" }
            << "Cannot open the log /nonexistent/rq4x0/updates.jsonl: No such file or directory";
    QTest::newRow("recover without firmware")
            << QStringList { "recover", "--port", "@", "--yes" } << "recover needs --firmware";
    QTest::newRow("recover with --force")
            << QStringList { "recover", "--port", "@", "--firmware", "1.0.6", "--yes", "--force" }
            << "--force does not apply to recover.";
    QTest::newRow("recover without terminal and no --yes")
            << QStringList { "recover", "--port", "@", "--firmware", "1.0.6" }
            << "Refusing to recover without confirmation";
    QTest::newRow("option of another command")
            << QStringList { "info", "--port", "@", "--firmware", "1.0.6" }
            << "--firmware does not apply to info";
    QTest::newRow("quiet for list")
            << QStringList { "list", "--quiet" } << "--quiet does not apply to list.";
    QTest::newRow("pace for list")
            << QStringList { "list", "--pace", "tick" } << "--pace does not apply to list.";
    QTest::newRow("empty port") << QStringList { "info", "--port", "" } << "Empty --port.";
    QTest::newRow("no terminal and no --yes")
            << QStringList { "update", "--port", "@", "--firmware", "1.0.6" }
            << "Refusing to update without confirmation";
}

void CliCommands::usageError_refusedBeforeAnyPortIsTouched()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString device = instrument.sim->slavePath();
    QVERIFY(device.startsWith("/dev/"));
    const QList<QPair<QString, QString>> spellings {
        { "@device", device },
        { "@dotdot", "/dev/.." + device },
        { "@bare", device.mid(5) },
        { "@", instrument.port() },
    };
    for (const auto &[placeholder, spelling] : spellings) {
        arguments.replaceInStrings(QRegularExpression("^" + placeholder + "$"), spelling);
        reason.replace(placeholder, spelling);
    }

    CliRun cli; // standard input is a pipe: not a terminal
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode, 2);
    QVERIFY2(QString::fromUtf8(cli.err).contains(reason), cli.err.constData());
    QVERIFY(cli.out.isEmpty());
    QTest::qWait(200);
    QVERIFY(!hostWrote(*instrument.sim));
}

void CliCommands::list_allPortsAsJsonLines()
{
    CliRun cli;
    QVERIFY(cli.run({ "list", "--all", "--json" }));
    QCOMPARE(cli.exitCode, 0);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    for (const QJsonObject &port : std::as_const(objects)) {
        QCOMPARE(port.value("event").toString(), QStringLiteral("port"));
        QVERIFY(!port.value("port").toString().isEmpty());
    }
}

// A USB instrument's ttyACM number changes from one plug-in to the next; its by-id link does not.
void CliCommands::list_allShowsTheStableByIdPath()
{
    CliRun ports;
    QVERIFY(ports.run({ "list", "--all", "--json" }));
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(ports.parseJson(&objects, &problem), qPrintable(problem));
    if (objects.isEmpty())
        QSKIP("this machine has no serial port to link to");
    const QString device = objects.first().value("path").toString();
    QTemporaryDir byId;
    const QString link = byId.filePath("usb-TAVRIX_RQ-460_46001234-if00");
    QVERIFY(QFile::link(device, link));

    CliRun cli;
    QVERIFY(cli.run({ "list", "--all", "--json", "--by-id-folder-for-testing", byId.path() }));
    QCOMPARE(cli.exitCode, 0);
    objects.clear();
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    for (const QJsonObject &port : std::as_const(objects))
        QCOMPARE(port.value("byId").toString(),
                 port.value("path").toString() == device ? link : QString());

    CliRun table;
    QVERIFY(table.run({ "list", "--all", "--by-id-folder-for-testing", byId.path() }));
    QVERIFY2(table.outLines().first().contains("SERIAL")
                     && table.outLines().first().endsWith("BY-ID"),
             table.out.constData());
    QVERIFY2(table.outLines().filter(device + " ").first().endsWith(link), table.out.constData());
}

// Size and checksum come from the bytes built into the program, and must be those of the image
// files the build took them from.
void CliCommands::images_matchTheFilesInTheRepository()
{
    CliRun cli;
    QVERIFY(cli.run({ "images", "--json" }));
    QCOMPARE(cli.exitCode, 0);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QStringList labels;
    for (const QJsonObject &image : std::as_const(objects)) {
        labels << image.value("label").toString();
        // ":/binary/rq460.bin" is qml/binary/rq460.bin in the source tree.
        const QString file =
                QStringLiteral(RQ4X0_SOURCE_DIR "/qml") + image.value("resource").toString().mid(1);
        QProcess sha256sum;
        sha256sum.start("sha256sum", { file });
        if (!sha256sum.waitForFinished(10000) || sha256sum.exitCode() != 0)
            QSKIP("sha256sum is not available");
        const QByteArray expected = sha256sum.readAllStandardOutput().split(' ').constFirst();
        QCOMPARE(image.value("sha256").toString().toLatin1(), expected);
        QCOMPARE(image.value("size").toInteger(), QFileInfo(file).size());
    }
    QCOMPARE(labels, QStringList({ "1.0.6", "1.0.6S" }));

    CliRun table;
    QVERIFY(table.run({ "images" }));
    QCOMPARE(table.exitCode, 0);
    QVERIFY2(table.outLines().size() == 3 && table.outLines().at(1).startsWith("1.0.6 ")
                     && table.outLines().at(1).contains(objects.first().value("sha256").toString()),
             table.out.constData());
}

void CliCommands::info_printsWhatTheInstrumentReports_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("title");

    QTest::newRow("RQ460 at 9600") << "RQ460"
                                   << "46001234"
                                   << "1.0.4" << 9600 << "RQ-460";
    QTest::newRow("RQ410 at 38400") << "RQ410"
                                    << "41007777"
                                    << "1.0.2" << 38400 << "RQ-410";
}

void CliCommands::info_printsWhatTheInstrumentReports()
{
    QFETCH(QString, model);
    QFETCH(QString, serial);
    QFETCH(QString, version);
    QFETCH(int, baud);
    QFETCH(QString, title);
    rq4x0sim::Options options = SimInstrument::quick();
    options.model = model;
    options.serialNumber = serial;
    options.installedVersion = version;
    options.queryBaud = baud;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString port = instrument.port();

    CliRun plain;
    QVERIFY(plain.run({ "info", "--port", port, "--baud", QString::number(baud) }));
    QCOMPARE(plain.exitCode, 0);
    QVERIFY2(plain.outLines().contains(QStringLiteral("%1: %2, serial number %3, installed "
                                                      "version %4")
                                               .arg(port, title, serial, version)),
             plain.out.constData());

    CliRun json;
    QVERIFY(json.run({ "info", "--port", port, "--baud", QString::number(baud), "--json" }));
    QCOMPARE(json.exitCode, 0);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(json.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> identified = eventsOf(objects, "identified", port);
    QCOMPARE(identified.size(), 1);
    QCOMPARE(identified.first().value("model").toString(), title);
    QCOMPARE(identified.first().value("serial").toString(), serial);
    QCOMPARE(identified.first().value("version").toString(), version);
    QVERIFY(!objects.isEmpty());
    QCOMPARE(objects.last().value("event").toString(), QStringLiteral("result"));
    QCOMPARE(objects.last().value("outcome").toString(), QStringLiteral("success"));
    // Identification is a query and nothing else.
    QCOMPARE(instrument.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
}

// The firmware only understands its own line speed; the tool gives up after its bound.
void CliCommands::info_wrongBaudRateIsNoAnswer()
{
    rq4x0sim::Options options = SimInstrument::quick();
    options.queryBaud = 38400;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run({ "info", "--port", instrument.port(), "--json" }, 60000));
    QCOMPARE(cli.exitCode, 4);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QCOMPARE(objects.last().value("outcome").toString(), QStringLiteral("no-answer"));
    QVERIFY2(cli.elapsedMs >= 9000, qPrintable(QString::number(cli.elapsedMs)));
}

void CliCommands::info_instrumentTextPrintedSafely_data()
{
    addUnsafeInstrumentTextRows();
}

// Whatever the instrument sends as its serial number and version, the plain lines, the table
// and the JSON carry the safe form: no control character and no direction override.
void CliCommands::info_instrumentTextPrintedSafely()
{
    QFETCH(QString, character);
    QFETCH(QString, serial);
    QFETCH(QString, version);
    rq4x0sim::Options options = SimInstrument::quick();
    options.serialNumber = "4600" + character + "1234";
    options.installedVersion = "9.8" + character + "7";
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString port = instrument.port();

    // Nowhere a piece of either value next to the character, and for any character but the
    // line feed that ends every line, not the character at all.
    const auto carriesRawValue = [&](const QString &text) {
        const bool next = text.contains("4600" + character) || text.contains(character + "1234")
                || text.contains("9.8" + character) || text.contains(character + "7");
        return next || (character != "\n" && text.contains(character));
    };

    CliRun plain;
    QVERIFY(plain.run({ "info", "--port", port }));
    QCOMPARE(plain.exitCode, 0);
    const QString out = QString::fromUtf8(plain.out);
    const QString err = QString::fromUtf8(plain.err);
    QVERIFY2(!carriesRawValue(out), qPrintable(out));
    QVERIFY2(!carriesRawValue(err), qPrintable(err));
    QVERIFY2(plain.outLines().contains(QStringLiteral("%1: RQ-460, serial number %2, installed "
                                                      "version %3")
                                               .arg(port, serial, version)),
             qPrintable(out));
    // The table's row for the port.
    const QStringList row = plain.outLines().last().split(QRegularExpression(" {2,}"));
    QVERIFY2(row.size() >= 4 && row.contains(serial) && row.contains(version), qPrintable(out));

    CliRun json;
    QVERIFY(json.run({ "info", "--port", port, "--json" }));
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(!carriesRawValue(QString::fromUtf8(json.err)), json.err.constData());
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(json.parseJson(&objects, &problem), qPrintable(problem));
    for (const QJsonObject &object : std::as_const(objects))
        for (const QJsonValue &value : object)
            QVERIFY2(!carriesRawValue(value.toString()), qPrintable(value.toString()));
    for (const char *event : { "identified", "result" }) {
        const QList<QJsonObject> found = eventsOf(objects, event, port);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().value("serial").toString(), serial);
        QCOMPARE(found.first().value("version").toString(), version);
    }
}

// The peak resident memory of a process so far, as the kernel counts it; 0 once it is gone.
static qint64 peakResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// `info --json` against an instrument that never reports its serial number, after `flood`;
// returns the peak resident memory in kB, the run itself in `cli`.
static qint64 runUnidentified(CliRun &cli, const QString &flood)
{
    SimInstrument instrument(SimInstrument::quick());
    if (!instrument.started)
        return -1;
    QStringList faults { "no-answer@serial*0" };
    if (!flood.isEmpty())
        faults << flood;
    for (const QString &text : std::as_const(faults))
        if (!instrument.sim->injectFault(*rq4x0sim::parseFault(text)))
            return -1;
    cli.start({ "info", "--port", instrument.port(), "--json" });
    qint64 peakKb = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, &sample,
                     [&] { peakKb = qMax(peakKb, peakResidentKb(cli.process.processId())); });
    sample.start(20);
    // The instrument floods from this process's event loop: run it without the pauses of
    // QTest::qWaitFor, so that the flood goes out as fast as the tool takes it.
    QEventLoop loop;
    QObject::connect(&cli.process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!cli.wait(5000))
        return -1;
    return peakKb;
}

void CliCommands::info_floodEndsAtIdentificationBound_data()
{
    QTest::addColumn<QString>("flood"); // 10 MB, where the instrument should say who it is
    QTest::newRow("short replies") << "reply-flood@who=10000000";
    QTest::newRow("no markup at all") << "noise-flood@who=10000000";
}

// Ten megabytes while the instrument is being identified change neither when the tool gives up
// nor how much memory it takes, and its diagnostics come as a few counted lines.
void CliCommands::info_floodEndsAtIdentificationBound()
{
    QFETCH(QString, flood);
    if (!m_quietPeakKb) {
        CliRun quiet;
        const qint64 peakKb = runUnidentified(quiet, QString());
        QVERIFY2(peakKb > 0, quiet.err.left(2000).constData());
        QCOMPARE(quiet.exitCode, 4);
        m_quietPeakKb = peakKb;
    }

    CliRun cli;
    const qint64 peakKb = runUnidentified(cli, flood);
    QVERIFY2(peakKb > 0, cli.err.left(2000).constData());
    QCOMPARE(cli.exitCode, 4);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> connected = eventsOf(objects, "connected");
    const QList<QJsonObject> result = eventsOf(objects, "result");
    QCOMPARE(connected.size(), 1);
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.first().value("outcome").toString(), QStringLiteral("no-answer"));
    // The bound counts from the port's opening; a coarse timer may fire up to 5 % early.
    const double seconds =
            result.first().value("t").toDouble() - connected.first().value("t").toDouble();
    QVERIFY2(seconds >= 9.0 && seconds <= 11.0, qPrintable(QString::number(seconds)));
    qInfo("peak resident memory: %lld kB with the flood, %lld kB without", peakKb, *m_quietPeakKb);
    QVERIFY2(peakKb - *m_quietPeakKb < 4 * 1024, qPrintable(QString::number(peakKb)));
#ifndef RQ4X0_SANITIZED
    // A sanitizer's shadow memory outweighs the program itself; the difference above still holds
    // there (with its quarantine off, see tests/cli/CMakeLists.txt).
    QVERIFY2(peakKb < 20 * 1024, qPrintable(QString::number(peakKb)));
#endif
    // The engine's diagnostics, on standard error with --json: at most a line a receive tick.
    QVERIFY2(cli.errLines().size() <= 10000 / 500 + 5, cli.err.left(2000).constData());
}

void CliCommands::openError_namesThePortAndWhatToDo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // "@" stands for the port
    QTest::addColumn<bool>("retried"); // the ten attempts ran before the error

    QTest::newRow("regular file") << "file"
                                  << "@ is not a serial port (a regular file)." << false;
    QTest::newRow("/dev/null") << "null"
                               << "@ is not a serial port (a character device, but not a terminal)."
                               << false;
    QTest::newRow("directory") << "folder"
                               << "@ is not a serial port (a directory)." << false;
    // Nothing will appear there within the attempts' 4.5 s.
    QTest::newRow("missing path")
            << "missing"
            << "Failed to connect to instrument!\n@ does not exist. Check the "
               "cable and the port name (rq4x0-update list shows the ports"
            << false;
    QTest::newRow("permission denied")
            << "denied"
            << "Failed to connect to instrument!\n@: Permission denied.\nTo get access, re-plug "
               "the "
               "instrument or run sudo udevadm trigger --subsystem-match=tty (the package's udev "
               "rule opens the port to the user at the machine), or join the dialout group: sudo "
               "usermod -aG dialout $USER, then log out and back in."
            << true;
    // Another program may let go of the port, so it is tried the ten times. The test process
    // holds it, and is named where the system lets the program see it.
    QTest::newRow("busy: its lock file is held")
            << "locked"
            << "Failed to connect to instrument!\n@ is in use by another program (tst_clicommands, "
               "process $pid). Close it, then try again."
            << true;
    QTest::newRow("busy: the device is open exclusively")
            << "exclusive"
            << "Failed to connect to instrument!\n@ is in use by another program" << true;
}

void CliCommands::openError_namesThePortAndWhatToDo()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QFETCH(bool, retried);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    QString port = instrument.port();
    CliRun cli;
    // As what the program runs: root passes every permission check and may open a device that
    // another holds exclusively.
    const auto runAsNobody = [&] {
        QVERIFY(QFile::setPermissions(instrument.dir.path(),
                                      QFile::permissions(instrument.dir.path())
                                              | QFileDevice::ExeOther | QFileDevice::ExeGroup));
        if (::geteuid() == 0)
            cli.process.setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            });
    };
    QSerialPort holder;
    const QByteArray device = QFile::encodeName(instrument.sim->slavePath());
    if (kind == "file") {
        port = instrument.dir.filePath("firmware.txt");
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == "null") {
        port = "/dev/null";
    } else if (kind == "folder") {
        port = instrument.dir.path();
    } else if (kind == "missing") {
        port = instrument.dir.filePath("ttyNone");
    } else if (kind == "denied") {
        QCOMPARE(::chmod(device.constData(), ::geteuid() == 0 ? 0600 : 0000), 0);
        runAsNobody();
    } else if (kind == "locked") {
        // Under the same name, so that the serial port module's lock file is the same.
        holder.setPortName(port);
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    } else if (kind == "exclusive") {
        // Under another name than the program's: another lock file, the same device.
        holder.setPortName(instrument.sim->slavePath());
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        QCOMPARE(::chmod(device.constData(), 0666), 0);
        runAsNobody();
    }
    error.replace("@", port);
    error.replace("$pid", QString::number(QCoreApplication::applicationPid()));

    QVERIFY(cli.run({ "info", "--port", port, "--json" }));
    QCOMPARE(cli.exitCode, 3);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QStringList errors;
    for (const QJsonObject &event : eventsOf(objects, "error", port))
        errors << event.value("text").toString();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    // Ten attempts take 4.5 s; a port that cannot be there is refused before the first, well
    // within that.
    const double seconds = objects.last().value("seconds").toDouble();
    QVERIFY2(retried ? seconds >= 4.0 : seconds < 2.0, qPrintable(QString::number(seconds)));
    QVERIFY(!hostWrote(*instrument.sim));
}

namespace {

// Which way the run is spoiled.
struct Spoil
{
    QStringList faults; // in the simulator's command-line form
    int reenumerateMs = -1;
    bool missingPort = false;
    QStringList extraArguments;
};

} // namespace
Q_DECLARE_METATYPE(Spoil)

void CliCommands::exitCode_matchesInjectedFault_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("error");

    QTest::newRow("success") << Spoil {} << 0 << "success" << QString();
    QTest::newRow("port missing") << Spoil { {}, -1, true, {} } << 3 << "connection-failed"
                                  << "Failed to connect to instrument!";
    QTest::newRow("nothing answers")
            << Spoil { { "no-answer@who*0", "no-answer@version*0", "no-answer@serial*0" } } << 4
            << "no-answer"
            << "No answer from the instrument within 10 s.";
    QTest::newRow("another model answers")
            << Spoil { { "garbage@who=<rq470><ack>RQ470</ack></rq470>" } } << 5 << "not-recognised"
            << "Instrument is not recognized!";
    QTest::newRow("restart command not sent")
            << Spoil { {}, -1, false, { "--close-port-at-step-for-testing", "8" } } << 6
            << "manual-restart"
            << "Failed to restart! Please manually restart instrument.";
    // Longer than the wait for a re-enumerating port and the attempts after it.
    QTest::newRow("bootloader port stays away") << Spoil { {}, 60000 } << 7 << "no-bootloader-port"
                                                << "Failed to open an update port to instrument!";
    QTest::newRow("sync refused") << Spoil { { "wrong-ack@sync" } } << 8 << "update-failed"
                                  << "Failed to sync instrument!";
    QTest::newRow("echo corrupted") << Spoil { { "echo-corrupt@data:3" } } << 8 << "update-failed"
                                    << "Problem transfering data - Failed to update firmware.";
    // The image went in and was checked: reading the version back settles the restart.
    QTest::newRow("restart not acknowledged") << Spoil { { "no-answer@restart" } } << 0 << "success"
                                              << "Failed to restart instrument!";
    QTest::newRow("restart answered wrongly")
            << Spoil { { "wrong-ack@restart=0x00" } } << 0 << "success"
            << "Failed to restart instrument!";
    QTest::newRow("restart not acknowledged and not back")
            << Spoil { { "vanish@restart=-1" },
                       -1,
                       false,
                       { "--comeback-deadline-for-testing", "3000" } }
            << 6 << "manual-restart"
            << "image written and verified, restart not confirmed: restart the instrument by hand, "
               "then check its version";
}

void CliCommands::exitCode_matchesInjectedFault()
{
    QFETCH(Spoil, spoil);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    QFETCH(QString, error);
    rq4x0sim::Options options = SimInstrument::quick();
    options.reenumerateDelayMs = spoil.reenumerateMs;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    for (const QString &text : std::as_const(spoil.faults)) {
        QString problem;
        const std::optional<Fault> fault = rq4x0sim::parseFault(text, &problem);
        QVERIFY2(fault, qPrintable(problem));
        QVERIFY(instrument.sim->injectFault(*fault));
    }
    const QString port = spoil.missingPort ? instrument.dir.filePath("ttyNone") : instrument.port();

    CliRun cli;
    QVERIFY(cli.run(
            QStringList { "update", "--port", port, "--firmware", "1.0.6", "--yes", "--json" }
                    + CliRun::fastPace() + spoil.extraArguments,
            120000));
    QCOMPARE(cli.exitCode, code);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QVERIFY(!objects.isEmpty());
    const QJsonObject result = objects.last();
    QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(result.value("port").toString(), port);
    QCOMPARE(result.value("outcome").toString(), outcome);
    QCOMPARE(result.value("exitCode").toInt(), code);

    QStringList errors;
    for (const QJsonObject &event : eventsOf(objects, "error", port))
        errors << event.value("text").toString();
    QCOMPARE(result.value("firmwareSha256").toString().toLatin1(),
             QCryptographicHash::hash(embeddedImage("1.0.6"), QCryptographicHash::Sha256).toHex());
    QCOMPARE(result.value("firmwareSize").toInteger(), embeddedImage("1.0.6").size());
    if (error.isEmpty()) {
        QCOMPARE(errors, QStringList());
        QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
    } else {
        const bool found = std::any_of(errors.cbegin(), errors.cend(),
                                       [&](const QString &text) { return text.startsWith(error); });
        QVERIFY2(found, qPrintable(errors.join(" | ")));
    }
}

namespace {

// How the instrument is set up for an ending.
struct Setup
{
    bool startInBootloader = false; // as a failed or interrupted update leaves it
    QStringList faults; // in the simulator's command-line form
};

// "{port}" in a text stands for the instrument's port.
QString forPort(QString text, const QString &port)
{
    return text.replace(QStringLiteral("{port}"), port);
}

// The cell of `column` in the row of `port` of the table at the end of standard output.
QString tableCell(const QStringList &lines, const QString &port, const QString &column)
{
    const QRegularExpression gap(QStringLiteral(" {2,}"));
    QStringList header;
    for (const QString &line : lines) {
        const QStringList cells = line.split(gap);
        if (line.startsWith(QLatin1String("PORT ")))
            header = cells;
        else if (!header.isEmpty() && cells.constFirst() == port)
            return cells.value(header.indexOf(column));
    }
    return QStringLiteral("<no row for %1>").arg(port);
}

} // namespace
Q_DECLARE_METATYPE(Setup)

void CliCommands::ending_saysWhereTheInstrumentIsLeft_data()
{
    QTest::addColumn<QString>("command"); // info or update
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("error"); // the port's last error, as JSON carries it
    QTest::addColumn<QString>("recover"); // the result's recover command; empty: none
    // The result's version; undefined: not looked at.
    QTest::addColumn<QJsonValue>("version");
    QTest::addColumn<QString>("tableVersion"); // the table's VERSION cell; empty: not looked at

    const QString recover106 =
            QStringLiteral("rq4x0-update recover --port {port} --firmware 1.0.6");
    // From the erase on the firmware is gone: power cycling brings back only the bootloader.
    QTest::newRow("short echo in block 3")
            << "update" << Setup { false, { "echo-short@data:3" } } << 8 << "update-failed"
            << "Instrument failed to update!\n\nIts firmware was erased: the instrument is waiting "
               "in its bootloader. Run: "
                    + recover106
            << recover106 << QJsonValue(QJsonValue::Null) << "-";
    // Before the erase the old firmware is still there: the version stays known, and the way
    // back is named all the same, as the instrument sits in its bootloader until power-cycled.
    QTest::newRow("sync refused before the erase")
            << "update" << Setup { false, { "wrong-ack@sync" } } << 8 << "update-failed"
            << "Instrument failed to update!\n\nMay need to power cycle the instrument before "
               "trying again."
            << recover106 << QJsonValue("1.0.4") << "1.0.4";
    // Nothing identifies itself; a sync at the bootloader's speed finds out why.
    QTest::newRow("silent bootloader on info")
            << "info" << Setup { true, {} } << 4 << "no-answer"
            << "No firmware answers on {port}, but a bootloader does: the instrument is waiting in "
               "its bootloader. Run: rq4x0-update recover --port {port} --firmware LABEL, with "
               "LABEL the image it needs (1.0.6 or 1.0.6S)"
            << "rq4x0-update recover --port {port} --firmware LABEL"
            << QJsonValue(QJsonValue::Undefined) << "-";
    QTest::newRow("silent bootloader on update")
            << "update" << Setup { true, {} } << 4 << "no-answer"
            << "No firmware answers on {port}, but a bootloader does: the instrument is waiting in "
               "its bootloader. Run: "
                    + recover106
            << recover106 << QJsonValue(QJsonValue::Undefined) << "-";
    // A firmware that says nothing is no bootloader: the probe must not take it for one.
    QTest::newRow("nothing answers on info")
            << "info"
            << Setup { false, { "no-answer@who*0", "no-answer@version*0", "no-answer@serial*0" } }
            << 4 << "no-answer"
            << "No answer from the instrument within 10 s." << QString()
            << QJsonValue(QJsonValue::Undefined) << "-";
}

// Every ending says where the instrument is: on the port's error line, in the JSON result and in
// the log, with the exact command that brings it back where it waits in its bootloader. The plain
// run and the JSON run go side by side, each against an instrument of its own: an update that
// failed leaves its instrument where the other run must not find it.
void CliCommands::ending_saysWhereTheInstrumentIsLeft()
{
    QFETCH(QString, command);
    QFETCH(Setup, setup);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    QFETCH(QString, error);
    QFETCH(QString, recover);
    QFETCH(QJsonValue, version);
    QFETCH(QString, tableVersion);
    rq4x0sim::Options options = SimInstrument::quick();
    options.startInBootloader = setup.startInBootloader;
    SimInstrument forPlain(options, "ttyPlain");
    SimInstrument forJson(options, "ttyJson");
    QVERIFY(forPlain.started && forJson.started);
    for (const SimInstrument *instrument : { &forPlain, &forJson }) {
        for (const QString &text : std::as_const(setup.faults)) {
            QString problem;
            const std::optional<Fault> fault = rq4x0sim::parseFault(text, &problem);
            QVERIFY2(fault, qPrintable(problem));
            QVERIFY(instrument->sim->injectFault(*fault));
        }
    }
    const bool update = command == QLatin1String("update");
    const auto argumentsFor = [&](const QString &port) {
        return update ? QStringList { "update", "--port", port, "--firmware", "1.0.6", "--yes" }
                        + CliRun::fastPace()
                      : QStringList { "info", "--port", port };
    };
    const auto checkRecord = [&](const QJsonObject &record, const QString &port) {
        QCOMPARE(record.value("port").toString(), port);
        QCOMPARE(record.value("outcome").toString(), outcome);
        QCOMPARE(record.value("exitCode").toInt(), code);
        QVERIFY2(record.value("inBootloader").isBool(), "no inBootloader");
        QCOMPARE(record.value("inBootloader").toBool(), !recover.isEmpty());
        if (recover.isEmpty())
            QVERIFY2(!record.contains("recover"), qPrintable(record.value("recover").toString()));
        else
            QCOMPARE(record.value("recover").toString(), forPort(recover, port));
        if (!version.isUndefined())
            QCOMPARE(record.value("version"), version);
        const QJsonArray errors = record.value("errors").toArray();
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.last().toString(), forPort(error, port));
    };

    // Plain lines, and for an update its record in the log.
    const QString plainPort = forPlain.port();
    const QString logPath = forPlain.dir.filePath("updates.jsonl");
    CliRun plain;
    plain.start(update ? argumentsFor(plainPort) + QStringList { "--log", logPath }
                       : argumentsFor(plainPort));
    const QString jsonPort = forJson.port();
    CliRun json;
    json.start(argumentsFor(jsonPort) + QStringList { "--json" });
    QVERIFY(plain.wait(120000));
    QVERIFY(json.wait(120000));

    QCOMPARE(plain.exitCode, code);
    const QStringList errorLines = plain.errLines().filter("ERROR: ");
    QVERIFY2(!errorLines.isEmpty(), plain.err.constData());
    QCOMPARE(errorLines.last(),
             plainPort + ": ERROR: " + forPort(error, plainPort).replace("\n\n", " "));
    QCOMPARE(tableCell(plain.outLines(), plainPort, "VERSION"), tableVersion);
    if (update) {
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray last = log.readAll().trimmed().split('\n').constLast();
        const QJsonObject record = QJsonDocument::fromJson(last).object();
        QVERIFY2(record.value("outcome").toString() != QLatin1String("begun"), last.constData());
        checkRecord(record, plainPort);
        if (QTest::currentTestFailed())
            return;
    }

    QCOMPARE(json.exitCode, code);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(json.parseJson(&objects, &problem), qPrintable(problem));
    QVERIFY(!objects.isEmpty());
    QCOMPARE(objects.last().value("event").toString(), QStringLiteral("result"));
    checkRecord(objects.last(), jsonPort);
    if (QTest::currentTestFailed())
        return;
    const QList<QJsonObject> errorEvents = eventsOf(objects, "error", jsonPort);
    QVERIFY(!errorEvents.isEmpty());
    QCOMPARE(errorEvents.last().value("text").toString(), forPort(error, jsonPort));

    if (setup.startInBootloader) {
        // The probe is harmless: the bootloader heard nothing but syncs, and is still there.
        for (const SimInstrument *instrument : { &forPlain, &forJson }) {
            QCOMPARE(instrument->sim->mode(), rq4x0sim::Simulator::Mode::Bootloader);
            for (const rq4x0sim::LogEntry &entry : instrument->sim->log())
                if (entry.direction == rq4x0sim::LogEntry::Direction::In
                    && entry.baud == rq4x0sim::kBootloaderBaud)
                    QVERIFY2(entry.bytes.count(rq4x0sim::SyncCommand) == entry.bytes.size(),
                             entry.bytes.toHex().constData());
        }
    }
}

// Without JSON the errors go to standard error as lines that name their port.
void CliCommands::errorLines_carryTheirPort()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    QVERIFY(instrument.sim->injectFault({ Fault::Kind::WrongAck, rq4x0sim::Step::Sync }));
    const QString port = instrument.port();

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", port, "--firmware", "1.0.6S", "--yes" }
                    + CliRun::fastPace()));
    QCOMPARE(cli.exitCode, 8);
    const QStringList errors = cli.errLines().filter("ERROR: ");
    QCOMPARE(
            errors,
            QStringList({ port + ": ERROR: Failed to sync instrument!",
                          port
                                  + ": ERROR: Instrument failed to update! May need to power cycle "
                                    "the instrument before trying again." }));
    // Standard output ends with the table: the port, its outcome.
    QVERIFY2(cli.outLines().last().startsWith(port), cli.out.constData());
    QVERIFY2(cli.outLines().last().contains("update failed"), cli.out.constData());
}

// An instrument that answers a query with its error reply: the engine's diagnostic is that
// port's error, on its line and in its result, and the other port hears nothing of it. Both
// instruments update, as the next poll gets the version.
void CliCommands::errorReply_isItsPortsError()
{
    const QString diagnostic = QStringLiteral("RQ460_ERROR!!!");
    for (const bool asJson : { false, true }) {
        SimInstrument erring(SimInstrument::quick(), "ttyErrorReply");
        SimInstrument clean(SimInstrument::quick(), "ttyClean");
        QVERIFY(erring.started && clean.started);
        QVERIFY(erring.sim->injectFault(*rq4x0sim::parseFault("error-reply@version=BUSY")));
        const QString erringPort = erring.port();
        const QString cleanPort = clean.port();

        CliRun cli;
        QStringList arguments { "update",  "--port",     erringPort, "--port",
                                cleanPort, "--firmware", "1.0.6",    "--yes" };
        if (asJson)
            arguments << "--json";
        QVERIFY(cli.run(arguments + CliRun::fastPace(), 120000));
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(erring.sim->installedVersion(), QStringLiteral("1.0.6"));
        QCOMPARE(clean.sim->installedVersion(), QStringLiteral("1.0.6"));
        // Never a line of its own, without the port it concerns, on either stream.
        for (const QStringList &lines : { cli.outLines(), cli.errLines() })
            for (const QString &line : lines)
                QVERIFY2(!line.startsWith(diagnostic), qPrintable(line));

        if (!asJson) {
            QCOMPARE(cli.errLines().filter("ERROR: "),
                     QStringList { erringPort + ": ERROR: " + diagnostic });
            continue;
        }
        QList<QJsonObject> objects;
        QString problem;
        QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
        QStringList errorTexts;
        for (const QJsonObject &event : eventsOf(objects, "error", erringPort))
            errorTexts << event.value("text").toString();
        QCOMPARE(errorTexts, QStringList { diagnostic });
        QCOMPARE(eventsOf(objects, "error", cleanPort).size(), 0);
        const QList<QJsonObject> results = eventsOf(objects, "result");
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(0).value("port").toString(), erringPort);
        QCOMPARE(results.at(0).value("outcome").toString(), QStringLiteral("success"));
        QCOMPARE(results.at(0).value("errors").toArray(), QJsonArray { diagnostic });
        QCOMPARE(results.at(1).value("port").toString(), cleanPort);
        QCOMPARE(results.at(1).value("outcome").toString(), QStringLiteral("success"));
        QCOMPARE(results.at(1).value("errors").toArray(), QJsonArray {});
    }
}

// A line that hangs up is said once, in words, and ends that port at once; the instrument
// restarting into its bootloader is no loss at all.
void CliCommands::portLoss_reportedOnceAndEndsThePort_data()
{
    QTest::addColumn<QString>("fault"); // in the simulator's command-line form
    QTest::addColumn<int>("reenumerateMs");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("errors");

    const QString lost = QStringLiteral("ERROR: The instrument's port closed. Check the cable.");
    QTest::newRow("re-enumerates into its bootloader") << QString() << 500 << 0 << QStringList();
    QTest::newRow("lost mid-transfer")
            << "vanish@data:10=-1" << -1 << 8
            << QStringList { lost,
                             "ERROR: Instrument failed to update! Its firmware was erased: the "
                             "instrument is waiting in its bootloader. Run: rq4x0-update recover "
                             "--port {port} --firmware 1.0.6" };
    QTest::newRow("lost while identifying")
            << "vanish@serial=-1" << -1 << 3 << QStringList { lost };
}

void CliCommands::portLoss_reportedOnceAndEndsThePort()
{
    QFETCH(QString, fault);
    QFETCH(int, reenumerateMs);
    QFETCH(int, code);
    QFETCH(QStringList, errors);

    rq4x0sim::Options options = SimInstrument::quick();
    options.reenumerateDelayMs = reenumerateMs;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    if (!fault.isEmpty()) {
        QString problem;
        const std::optional<Fault> parsed = rq4x0sim::parseFault(fault, &problem);
        QVERIFY2(parsed, qPrintable(problem));
        QVERIFY(instrument.sim->injectFault(*parsed));
    }
    const QString port = instrument.port();

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", port, "--firmware", "1.0.6", "--yes" }
                    + CliRun::fastPace()));
    QCOMPARE(cli.exitCode, code);
    QStringList expected;
    for (QString error : std::as_const(errors))
        expected << port + QStringLiteral(": ") + error.replace(QStringLiteral("{port}"), port);
    QCOMPARE(cli.errLines().filter("ERROR: "), expected);
    if (code == 0)
        QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
}

void CliCommands::worstOutcome_decidesExitCode_data()
{
    QTest::addColumn<QString>("fault"); // for the second instrument; empty: its port is missing
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("endsEarly"); // the bad port ends long before the good one

    // A short echo spoils the transfer, which still runs to the end of the image.
    QTest::newRow("one transfer fails") << "echo-short@data:10" << 8 << false;
    QTest::newRow("one port missing") << QString() << 3 << true;
}

void CliCommands::worstOutcome_decidesExitCode()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(bool, endsEarly);
    SimInstrument good(SimInstrument::quick(), "ttyGood");
    SimInstrument bad(SimInstrument::quick(), "ttyBad");
    QVERIFY(good.started && bad.started);
    QString badPort = bad.dir.filePath("ttyNone");
    if (!fault.isEmpty()) {
        QVERIFY(bad.sim->injectFault(*rq4x0sim::parseFault(fault)));
        badPort = bad.port();
    }

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", good.port(), "--port", badPort, "--firmware",
                                  "1.0.6S", "--yes", "--json" }
                            + CliRun::fastPace(),
                    120000));
    QCOMPARE(cli.exitCode, code);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QVERIFY(objects.size() >= 2);
    const QJsonObject first = objects.at(objects.size() - 2);
    const QJsonObject second = objects.last();
    QCOMPARE(first.value("port").toString(), good.port());
    QCOMPARE(first.value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(first.value("version").toString(), QStringLiteral("1.0.6S"));
    QCOMPARE(second.value("port").toString(), badPort);
    QCOMPARE(second.value("exitCode").toInt(), code);
    // Each port's time stops when that port ends, not when the table is written.
    if (endsEarly)
        QVERIFY2(second.value("seconds").toDouble() + 2.0 < first.value("seconds").toDouble(),
                 qPrintable(QStringLiteral("%1 s against %2 s")
                                    .arg(second.value("seconds").toDouble())
                                    .arg(first.value("seconds").toDouble())));
    QCOMPARE(good.sim->receivedImage(), embeddedImage("1.0.6S"));
    QCOMPARE(good.sim->installedVersion(), QStringLiteral("1.0.6S"));
}

// Three instruments: one updated, one left in its bootloader by a failed transfer, one that
// restarted but still runs its old version. The one in its bootloader is the worst off, though
// its code is not the highest.
void CliCommands::worstOutcome_isTheMostHarmfulState()
{
    SimInstrument good(SimInstrument::quick(), "ttyGood");
    SimInstrument failed(SimInstrument::quick(), "ttyFailed");
    SimInstrument stale(SimInstrument::quick(), "ttyStale");
    QVERIFY(good.started && failed.started && stale.started);
    QVERIFY(failed.sim->injectFault(*rq4x0sim::parseFault("echo-short@data:3")));
    rq4x0sim::Simulator &staleSim = *stale.sim;
    QObject::connect(&staleSim, &rq4x0sim::Simulator::restarted, &staleSim, [&staleSim] {
        // The image did not take: the firmware answers with the version it had before.
        Fault oldReply(Fault::Kind::Garbage, rq4x0sim::Step::Version);
        oldReply.bytes = "<rq460><ver>1.0.4</ver></rq460>";
        oldReply.times = 0;
        staleSim.injectFault(oldReply);
    });
    const QStringList ports { good.port(), failed.port(), stale.port() };

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", ports.at(0), "--port", ports.at(1), "--port",
                                  ports.at(2), "--firmware", "1.0.6", "--yes", "--json",
                                  "--comeback-deadline-for-testing", "5000" }
                            + CliRun::fastPace(),
                    120000));
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> results = eventsOf(objects, "result");
    QCOMPARE(results.size(), 3);
    const QStringList outcomes { "success", "update-failed", "not-verified" };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(results.at(i).value("port").toString(), ports.at(i));
        QCOMPARE(results.at(i).value("outcome").toString(), outcomes.at(i));
    }
    QCOMPARE(cli.exitCode, 8);
}

// Over a remote shell the session may drop while an instrument is half-written.
void CliCommands::hangup_duringUpdate_doesNotStopIt()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6", "--yes" }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(instrument.sim->imageBytesReceived() > 10 * 512, 30000);
    QCOMPARE(::kill(pid_t(cli.process.processId()), SIGHUP), 0);
    QVERIFY(cli.wait(120000));
    QVERIFY(!cli.crashed);
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
}

void CliCommands::liveLine_fitsTheTerminal_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("noColor");

    QTest::newRow("colour") << "xterm-256color" << false;
    QTest::newRow("NO_COLOR") << "xterm-256color" << true;
    QTest::newRow("TERM=dumb") << "dumb" << false;
}

// An update on an 80-column terminal, with a port name long enough to crowd the line: no line
// wraps, and the percent, the rate and the time left are there to the end of the transfer.
void CliCommands::liveLine_fitsTheTerminal()
{
    QFETCH(QString, term);
    QFETCH(bool, noColor);
    // As long as a /dev/serial/by-id name.
    SimInstrument instrument(SimInstrument::quick(), "usb-TAVRIX_RQ-460_46001234-if00");
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    PtyPair terminal;
    QVERIFY(terminal.isValid());
    QVERIFY(terminal.setWindowSize(80, 24));

    CliRun cli;
    cli.process.setStandardOutputFile(terminal.slavePath());
    cli.process.setStandardErrorFile(terminal.slavePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERM", term);
    environment.remove("NO_COLOR");
    if (noColor)
        environment.insert("NO_COLOR", "1");
    cli.process.setProcessEnvironment(environment);
    // The terminal is read as the program writes, or its writes would stall on a full buffer.
    QByteArray screen;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, &reader,
                     [&] { screen += terminal.readAvailable(); });
    reader.start(5);
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6", "--yes" }
              + CliRun::fastPace());
    QVERIFY(cli.wait(120000));
    QTest::qWait(100);
    reader.stop();
    screen += terminal.readAvailable();
    QCOMPARE(cli.exitCode, 0);

    if (term == "dumb") {
        // No cursor movement and no colour: the plain lines of a log.
        QVERIFY2(!screen.contains('\x1b'), screen.right(2000).constData());
        QVERIFY(screen.contains(instrument.port().toUtf8() + ": 100% 146656/146656 bytes"));
        return;
    }
    QCOMPARE(screen.contains("\x1b[32m"), !noColor); // the result line, in green
    const QRegularExpression escapes("\x1b\\[[0-9;]*[A-Za-z]");
    int withTimeLeft = 0;
    for (const QByteArray &row : screen.split('\n')) {
        // What stays on the screen of a row is what follows its last clearing.
        QString text = QString::fromUtf8(row.mid(row.lastIndexOf("\r\x1b[2K") + 1));
        text.remove(escapes);
        if (text.startsWith("PORT "))
            break; // the table at the end, which may wrap
        // Lines that scroll ("port: ...") may wrap; the live ones ("port  ...") are redrawn.
        if (!text.startsWith(instrument.port() + "  ") && !text.startsWith("..."))
            continue;
        QVERIFY2(text.size() < 80,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(text.size()).arg(text)));
        // Once blocks came back, the rate is known, and with it the time left.
        if (!text.contains("B/s") || text.contains(" 100%"))
            continue;
        QVERIFY2(QRegularExpression(" \\d+%  .*B/s  \\d+(m\\d\\d)?s left").match(text).hasMatch(),
                 qPrintable(text));
        ++withTimeLeft;
    }
    // A redraw for each block echoed.
    QVERIFY2(withTimeLeft > 100, qPrintable(QString::number(withTimeLeft)));
}

void CliCommands::confirmation_onTerminal_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("updated");

    QTest::newRow("yes") << QByteArray("y\n") << 0 << true;
    QTest::newRow("Yes, typed out") << QByteArray("Yes\n") << 0 << true;
    QTest::newRow("no") << QByteArray("n\n") << 1 << false;
    QTest::newRow("just Return") << QByteArray("\n") << 1 << false;
}

void CliCommands::confirmation_onTerminal()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(bool, updated);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    PtyPair terminal;
    QVERIFY(terminal.isValid());

    CliRun cli;
    cli.process.setStandardInputFile(terminal.slavePath());
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6" }
              + CliRun::fastPace());
    // The question names the instrument and the version, and waits for the answer.
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("[y/N]"), 20000);
    QVERIFY2(cli.err.contains("Do you want to update to version 1.0.6?"), cli.err.constData());
    QVERIFY2(cli.err.contains("46001234"), cli.err.constData());
    const QByteArray sha256 =
            QCryptographicHash::hash(embeddedImage("1.0.6"), QCryptographicHash::Sha256).toHex();
    QVERIFY2(cli.err.contains("Image 1.0.6: 146656 bytes, SHA-256 " + sha256), cli.err.constData());
    QTest::qWait(700);
    QVERIFY(!cli.finished);
    QCOMPARE(instrument.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
    terminal.send(answer);
    QVERIFY(cli.wait(120000));
    QCOMPARE(cli.exitCode, code);
    QCOMPARE(instrument.sim->installedVersion(),
             updated ? QStringLiteral("1.0.6") : QStringLiteral("1.0.4"));
    if (!updated)
        QCOMPARE(instrument.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
}

QTEST_GUILESS_MAIN(CliCommands)

void CliCommands::quiet_printsOnlyErrorsAndTheResult_data()
{
    // "@" stands for the instrument's port, "@missing" for a path where there is none.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // the start of the port's first error line; empty: none

    const QStringList update { "update", "--firmware", "1.0.6", "--yes", "--quiet" };
    QTest::newRow("info") << QStringList { "info", "--port", "@", "--quiet" } << QString() << 0
                          << QString();
    QTest::newRow("info, no such port") << QStringList { "info", "--port", "@missing", "-q" }
                                        << QString() << 3 << "Failed to connect to instrument!";
    QTest::newRow("update") << update + QStringList { "--port", "@" } << QString() << 0
                            << QString();
    QTest::newRow("update fails") << update + QStringList { "--port", "@" } << "echo-corrupt@data:3"
                                  << 8 << "Problem transfering data - Failed to update firmware.";
}

// With --quiet a run says nothing of its progress: each error once, on standard error, and the
// table of results on standard output.
void CliCommands::quiet_printsOnlyErrorsAndTheResult()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, error);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const std::optional<Fault> spoil = rq4x0sim::parseFault(fault);
    QVERIFY(fault.isEmpty() || (spoil && instrument.sim->injectFault(*spoil)));
    const QString port =
            arguments.contains("@missing") ? instrument.dir.filePath("ttyNone") : instrument.port();
    arguments.replaceInStrings(QRegularExpression("^@(missing)?$"), port);

    CliRun cli;
    QVERIFY(cli.run(arguments + CliRun::fastPace(), 120000));
    QCOMPARE(cli.exitCode, code);
    const QStringList out = cli.outLines();
    QCOMPARE(out.size(), 2);
    QVERIFY2(out.at(0).startsWith("PORT "), cli.out.constData());
    QVERIFY2(out.at(1).startsWith(port + QLatin1Char(' ')), cli.out.constData());
    const QStringList err = cli.errLines();
    if (error.isEmpty()) {
        QVERIFY2(err.isEmpty(), cli.err.constData());
    } else {
        QVERIFY2(!err.isEmpty() && err.at(0).startsWith(port + QStringLiteral(": ERROR: ") + error),
                 cli.err.constData());
        for (const QString &line : err)
            QVERIFY2(line.startsWith(port + QStringLiteral(": ERROR: ")), qPrintable(line));
    }
}

#include "tst_clicommands.moc"
