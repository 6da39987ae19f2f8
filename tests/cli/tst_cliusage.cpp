// rq4x0-update before it touches an instrument: its help and version, the usage errors it
// refuses before any port is opened, and the ports and images it lists.
#include "clirun.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// Runs the rq4x0-update command through CliRun and judges it from outside, by exit code, standard
// output and standard error. Qt Test calls a slot ending in _data first and then runs the slot of
// the same name once for each row, so the help and usage-error tables feed the checks that follow
// them. The tests share no state: each makes its own CliRun objects. The usage-error test alone
// starts a simulated instrument, to show that a refused command wrote nothing to it. The list
// tests depend on the serial ports of the machine, and the images test on the source tree and the
// sha256sum tool.
class CliUsage : public QObject
{
    Q_OBJECT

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
};

void CliUsage::help_listsCommandsAndEveryExitCode()
{
    CliRun cli;
    QVERIFY(cli.run({ "--help" }));
    QCOMPARE(cli.exitCode, 0);
    const QString help = QString::fromUtf8(cli.out);
    // Each entry is matched as plain text, so the port argument has to be shown right after the
    // command's name.
    for (const char *command :
         { "list", "images", "info --port P", "update --port P", "recover --port P" })
        QVERIFY2(help.contains(QLatin1String(command)), command);
    // The line start before the number and the two spaces after it keep the codes apart: the
    // search for 1 looks for two spaces, 1 and two spaces at the start of a line, which the line
    // for 10 does not contain.
    for (int code = 0; code <= 10; ++code)
        QVERIFY2(help.contains(QStringLiteral("\n  %1  ").arg(code)), qPrintable(help));
    // The test seams stay out of the user's sight.
    QVERIFY(!help.contains("for-testing"));
}

void CliUsage::help_fitsEightyColumnsAndShowsItsCommand_data()
{
    // QFETCH finds a column by its name, while the values of a row are taken by position, so these
    // three must stay in the order in which the rows stream them.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");

    // The whole help keeps the sections its manual page is made from.
    QTest::newRow("whole help") << QStringList { "--help" }
                                << QStringList { "Usage: ", "\nOptions:\n", "\nCommands:\n",
                                                 "\nExit codes:\n", "--quiet" }
                                << QStringList {};
    // The notShown texts are searched for in the whole help, not only at the start of an option's
    // line, so even a mention of --port in a sentence or an example fails this row.
    QTest::newRow("list") << QStringList { "list", "--help" }
                          << QStringList { "Usage: ", " list [options]", "--all", "--json",
                                           "\nExamples:\n  rq4x0-update list" }
                          << QStringList { "--port", "--baud", "--firmware", "Exit codes:" };
    QTest::newRow("images") << QStringList { "images", "--help" }
                            << QStringList { " images [options]", "--json",
                                             "\nExamples:\n  rq4x0-update images" }
                            << QStringList { "--port", "--all", "Exit codes:" };
    // The last unwanted text carries the option as well, so it catches the usage or an example of
    // recover without forbidding the bare word.
    QTest::newRow("info") << QStringList { "info", "--help" }
                          << QStringList { " info --port P [--port P2 ...] [options]", "--baud",
                                           "--quiet", "\nExamples:\n  rq4x0-update info --port" }
                          << QStringList { "--firmware", "--pace", "--all",
                                           "Exit codes:", "recover --port" };
    // The two spaces after images aim at an entry of the command list; a sentence that uses the
    // word with one space after it does not fail the row.
    QTest::newRow("update, help before the command")
            << QStringList { "--help", "update" }
            << QStringList { " update --port P [--port P2 ...] --firmware", "--pace <pace>",
                             "--force", "--log <file>",
                             "\nExamples:\n  rq4x0-update update --port" }
            << QStringList { "--all", "Exit codes:", "images  " };
    // Help has to win over the rest of the command line: x is no real port and --firmware is
    // missing, yet the run must end with exit code 0.
    QTest::newRow("recover") << QStringList { "recover", "--port", "x", "--help" }
                             << QStringList { " recover --port P [--port P2 ...] --firmware",
                                              "--pace <pace>", "--no-verify",
                                              "\nExamples:\n  rq4x0-update recover --port" }
                             << QStringList { "--force", "--all", "Exit codes:" };
    QTest::newRow("station") << QStringList { "station", "--help" }
                             << QStringList { " station --firmware 1.0.6|1.0.6S [options]",
                                              "--slot <path>", "--force", "--log <file>",
                                              "\nExamples:\n  rq4x0-update station --firmware" }
                             << QStringList { "--port", "--yes", "--all", "Exit codes:" };
}

// Every line of the help fits a terminal of 80 columns; after a command, the help is that
// command's usage, options and examples, and nothing of the others.
void CliUsage::help_fitsEightyColumnsAndShowsItsCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    CliRun cli;
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode, 0);
    const QString help = QString::fromUtf8(cli.out);
    // The size counts QChars, which equals the columns on the screen as long as the help has no
    // double-width or combining characters. A line of exactly 80 passes and one of 81 fails.
    for (const QString &line : help.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(line.size()).arg(line)));
    // These are matched against the undivided help and not line by line, because several of them
    // contain line breaks, such as an examples heading together with its first example.
    for (const QString &text : std::as_const(shown))
        QVERIFY2(help.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + help));
    for (const QString &text : std::as_const(notShown))
        QVERIFY2(!help.contains(text), qPrintable(text + QStringLiteral(" in:\n") + help));
    QVERIFY(!help.contains("for-testing"));
}

void CliUsage::version_printsProgramAndVersion()
{
    CliRun cli;
    QVERIFY(cli.run({ "--version" }));
    QCOMPARE(cli.exitCode, 0);
    // Three groups of digits and then a line break are required, so a fourth number or a suffix
    // after the version fails. On a mismatch the output itself becomes the failure message.
    QVERIFY2(QRegularExpression("^rq4x0-update \\d+\\.\\d+\\.\\d+\\n$").match(cli.out).hasMatch(),
             cli.out.constData());
}

void CliUsage::usageError_refusedBeforeAnyPortIsTouched_data()
{
    // "@" stands for the instrument's port (a link), "@device" for the pseudo-terminal it leads
    // to ("/dev/pts/N"), "@bare" for that device's bare name ("pts/N"), "@dotdot" for it spelt
    // through "/dev/.."; in the reason too.
    QTest::addColumn<QStringList>("arguments");
    // The reason is looked for anywhere in standard error, so a row may give just the beginning of
    // a message, as "Unknown command" does.
    QTest::addColumn<QString>("reason");

    QTest::newRow("no command") << QStringList {} << "No command given";
    QTest::newRow("unknown command") << QStringList { "flash", "--port", "@" } << "Unknown command";
    QTest::newRow("unknown pace") << QStringList { "update", "--port", "@",      "--firmware",
                                                   "1.0.6",  "--yes",  "--pace", "fast" }
                                  << "Unknown pace fast";
    // The pace is a valid one here, so the refusal can only come from the option not belonging to
    // info.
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
    // The rate is a well-formed number, which shows that the value is held against a fixed choice
    // and not merely parsed.
    QTest::newRow("bootloader speed for queries")
            << QStringList { "info", "--port", "@", "--baud", "115200" }
            << "Unsupported baud rate 115200";
    // Both names are spelt alike here, so the row asks for the common start of the message only;
    // the rows with two spellings also expect both names in it.
    QTest::newRow("same port twice") << QStringList { "update", "--port",     "@",     "--port",
                                                      "@",      "--firmware", "1.0.6", "--yes" }
                                     << "Port given twice";
    // The same device under two names would be opened twice and both updates would fail.
    QTest::newRow("same port by link") << QStringList { "update",  "--port",     "@",     "--port",
                                                        "@device", "--firmware", "1.0.6", "--yes" }
                                       << "Port given twice: @ and @device are the same device.";
    // The paths differ as text and meet only once the parent folder step is resolved, so comparing
    // the strings as given would miss the pair.
    QTest::newRow("same port through /dev/..")
            << QStringList { "info", "--port", "@device", "--port", "@dotdot" }
            << "Port given twice: @device and @dotdot are the same device.";
    QTest::newRow("same port by bare name")
            << QStringList { "info", "--port", "@bare", "--port", "@device" }
            << "Port given twice: @bare and @device are the same device.";
    // The end of the reason is the system's own text for a missing path, so the folder
    // /nonexistent must really be absent on the machine that runs the test.
    QTest::newRow("log that cannot be opened")
            << QStringList { "update", "--port", "@",     "--firmware",
                             "1.0.6",  "--yes",  "--log", "/nonexistent/rq4x0/updates.jsonl" }
            << "Cannot open the log /nonexistent/rq4x0/updates.jsonl: No such file or directory";
    // Every command opens its log the one way, and refuses it the same way.
    QTest::newRow("station log that cannot be opened")
            << QStringList { "station", "--slot", "@",     "--firmware",
                             "1.0.6",   "--log",  "/nonexistent/rq4x0/station.jsonl" }
            << "Cannot open the log /nonexistent/rq4x0/station.jsonl: No such file or directory";
    QTest::newRow("recover without firmware")
            << QStringList { "recover", "--port", "@", "--yes" } << "recover needs --firmware";
    QTest::newRow("recover with --force")
            << QStringList { "recover", "--port", "@", "--firmware", "1.0.6", "--yes", "--force" }
            << "--force does not apply to recover.";
    // Nothing but --yes is missing here. The row relies on CliRun giving the program a pipe as
    // standard input, which leaves nobody to ask.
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
    // An empty value is still a value: the option counts as given, so the message differs from the
    // one for a missing --port.
    QTest::newRow("empty port") << QStringList { "info", "--port", "" } << "Empty --port.";
    QTest::newRow("no terminal and no --yes")
            << QStringList { "update", "--port", "@", "--firmware", "1.0.6" }
            << "Refusing to update without confirmation";
}

// Starts a simulated instrument, puts its real paths in place of the placeholders in both the
// arguments and the expected reason, runs the command and expects exit code 2. Errors go to
// standard error alone, and the simulator must have received nothing from the host.
void CliUsage::usageError_refusedBeforeAnyPortIsTouched()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString device = instrument.sim->slavePath();
    // The bare name below is made by cutting five characters, the length of "/dev/", so the prefix
    // has to be certain first.
    QVERIFY(device.startsWith("/dev/"));
    // The lone "@" must stay last. The reason is replaced as plain text, so with "@" first the
    // "@device" in it would turn into the port followed by "device". For a device /dev/pts/3 the
    // other spellings are /dev/../dev/pts/3 and pts/3.
    const QList<QPair<QString, QString>> spellings {
        { "@device", device },
        { "@dotdot", "/dev/.." + device },
        { "@bare", device.mid(5) },
        { "@", instrument.port() },
    };
    for (const auto &[placeholder, spelling] : spellings) {
        // The anchors let only a whole argument count as a placeholder. QFETCH made local copies
        // of the row's values, so the table itself stays unchanged.
        arguments.replaceInStrings(QRegularExpression("^" + placeholder + "$"), spelling);
        reason.replace(placeholder, spelling);
    }

    CliRun cli; // standard input is a pipe: not a terminal
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode, 2);
    QVERIFY2(QString::fromUtf8(cli.err).contains(reason), cli.err.constData());
    // The hint has to be the very end of the output, so a message printed after it fails the row
    // as well.
    QVERIFY2(cli.err.endsWith("\nTry 'rq4x0-update --help'.\n"), cli.err.constData());
    QVERIFY(cli.out.isEmpty());
    // Bytes written to the pseudo-terminal may still be on their way when the program has ended.
    // The wait keeps the event loop running and gives them time to show up, without which the next
    // check could pass too early.
    QTest::qWait(200);
    QVERIFY(!hostWrote(*instrument.sim));
}

// The number of ports depends on the machine, so it is not checked. Where there are none the loop
// has no work, and the exit code and the parsing are what remains tested.
void CliUsage::list_allPortsAsJsonLines()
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
void CliUsage::list_allShowsTheStableByIdPath()
{
    // A first run without the test folder finds a device that this machine really has; the link
    // made below must lead to one the program lists.
    CliRun ports;
    QVERIFY(ports.run({ "list", "--all", "--json" }));
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(ports.parseJson(&objects, &problem), qPrintable(problem));
    if (objects.isEmpty())
        QSKIP("this machine has no serial port to link to");
    const QString device = objects.first().value("path").toString();
    // The folder and the link in it are deleted when this object goes out of scope, so it has to
    // outlive both later runs.
    QTemporaryDir byId;
    const QString link = byId.filePath("usb-TAVRIX_RQ-460_46001234-if00");
    QVERIFY(QFile::link(device, link));

    CliRun cli;
    QVERIFY(cli.run({ "list", "--all", "--json", "--by-id-folder-for-testing", byId.path() }));
    QCOMPARE(cli.exitCode, 0);
    // The entries of the first run were listed without the link folder and must not be among those
    // checked below.
    objects.clear();
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    // Only the linked device may have a link. For the others a missing byId and an empty one count
    // the same, since toString gives a null string for a missing value and QString compares null
    // equal to empty.
    for (const QJsonObject &port : std::as_const(objects))
        QCOMPARE(port.value("byId").toString(),
                 port.value("path").toString() == device ? link : QString());

    CliRun table;
    QVERIFY(table.run({ "list", "--all", "--by-id-folder-for-testing", byId.path() }));
    QVERIFY2(table.outLines().first().contains("SERIAL")
                     && table.outLines().first().endsWith("BY-ID"),
             table.out.constData());
    // The space after the device ends its name, so /dev/ttyS1 does not pick the line of
    // /dev/ttyS10.
    QVERIFY2(table.outLines().filter(device + " ").first().endsWith(link), table.out.constData());
}

// Size and checksum come from the bytes built into the program, and must be those of the image
// files the build took them from.
void CliUsage::images_matchTheFilesInTheRepository()
{
    CliRun cli;
    QVERIFY(cli.run({ "images", "--json" }));
    QCOMPARE(cli.exitCode, 0);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QStringList labels;
    for (const QJsonObject &image : std::as_const(objects)) {
        // Collected in the order of the output and compared after the loop, so an image that is
        // missing, added or out of order fails the test.
        labels << image.value("label").toString();
        // ":/binary/rq460.bin" is qml/binary/rq460.bin in the source tree.
        const QString file =
                QStringLiteral(RQ4X0_SOURCE_DIR "/qml") + image.value("resource").toString().mid(1);
        // A separate tool computes the reference, so the expected value does not come from the
        // program under test.
        QProcess sha256sum;
        sha256sum.start("sha256sum", { file });
        // waitForFinished also returns false when the program could not be started, so a machine
        // without sha256sum skips the rest of the test, the plain table included.
        if (!sha256sum.waitForFinished(10000) || sha256sum.exitCode() != 0)
            QSKIP("sha256sum is not available");
        // The tool prints the digest, then a separator and the file name; the part before the
        // first space is the digest.
        const QByteArray expected = sha256sum.readAllStandardOutput().split(' ').constFirst();
        QCOMPARE(image.value("sha256").toString().toLatin1(), expected);
        QCOMPARE(image.value("size").toInteger(), QFileInfo(file).size());
    }
    QCOMPARE(labels, QStringList({ "1.0.6", "1.0.6S" }));

    CliRun table;
    QVERIFY(table.run({ "images" }));
    QCOMPARE(table.exitCode, 0);
    // Three lines are the heading and one for each of the two images. The space after 1.0.6 keeps
    // 1.0.6S from matching, and objects.first() is the same image because the order of the labels
    // was checked above.
    QVERIFY2(table.outLines().size() == 3 && table.outLines().at(1).startsWith("1.0.6 ")
                     && table.outLines().at(1).contains(objects.first().value("sha256").toString()),
             table.out.constData());
}

// Makes a main with a QCoreApplication, so the tests need no display but still have the event loop
// that qWait runs. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(CliUsage)
#include "tst_cliusage.moc"
