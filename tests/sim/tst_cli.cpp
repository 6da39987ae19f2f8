// The rq4x0-sim command: its help, a whole update against it with its evidence files, its
// options, and how it ends.

#include "rawport.h"
#include "simprocess.h"
#include "simsupport.h"

#include "sim/fault.h"
#include "sim/firmwareimage.h"
#include "sim/queryprotocol.h"
#include "sim/simulator.h"

#include <QtTest>

#include <csignal>

using namespace rq4x0sim;

namespace {

// Upper bound, in milliseconds, on waiting for a process to end. waitForFinished() returns as soon
// as the process ends, so a passing test doesn't spend these ten seconds.
constexpr int kProcessTimeoutMs = 10000;

// One data row of the command's log. The row's first column is dropped, and its byte count isn't
// kept because readLog() has already checked it against bytes.
struct LogLine
{
    // "in" marks bytes that came from the host, "out" bytes the instrument sent to it.
    QString direction;
    int baud = 0;
    QByteArray bytes;
    // Empty on a row of plain received bytes. The tests use that to leave annotated rows out when
    // they join up what the host sent.
    QString note;
};

// Parses the tab-separated log. One malformed row empties the whole result instead of being
// skipped, so a caller that finds rows knows that each of them parsed. An unreadable file gives an
// empty list too, which suits callers that poll while the log is still growing.
QList<LogLine> readLog(const QString &path)
{
    QList<LogLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    for (const QString &text : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        // Lines starting with # are headings, such as the one above each unit's part of a line's
        // log, and don't have the six columns.
        if (text.startsWith('#'))
            continue;
        // Empty parts are kept here, unlike in the split into lines: a row with no note ends in a
        // tab and must still count as six columns.
        const QStringList columns = text.split('\t');
        if (columns.size() != 6)
            return {};
        // A lone "-" stands for no bytes. It is mapped by hand so that an empty row doesn't depend
        // on how fromHex() treats a character that is not a hex digit.
        LogLine line { columns.at(1), columns.at(2).toInt(),
                       columns.at(4) == QLatin1String("-")
                               ? QByteArray()
                               : QByteArray::fromHex(columns.at(4).toLatin1()),
                       columns.at(5) };
        // The fourth column holds the number of bytes, so a hex column that was cut short or
        // decoded wrongly shows up here. A "-" row has to carry the count 0.
        if (line.bytes.size() != columns.at(3).toInt())
            return {};
        lines.append(line);
    }
    return lines;
}

} // namespace

// Each test starts the real program as a separate process and judges it from outside: by its port,
// output, files and exit code. Qt Test calls every private slot as a test, except the ones ending
// in _data, which supply rows to the slot of the same name. Where a test has a temporary directory
// it is declared before the process and the port, so it is destroyed after them and the link and
// log paths stay valid until both are gone.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void help_listsEveryOption()
    {
        QProcess help;
        help.start(QStringLiteral(RQ4X0_SIM_PATH), { QStringLiteral("--help") });
        QVERIFY(help.waitForFinished(kProcessTimeoutMs));
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());

        // Each entry includes the value's placeholder, so the help must show the option and its
        // argument together, one space apart.
        for (const char *option : { "--model <model>",
                                    "--installed-version <label>",
                                    "--serial <number>",
                                    "--baud <rate>",
                                    "--link <path>",
                                    "--erase-ms <ms>",
                                    "--reenumerate <ms>",
                                    "--start-in-bootloader",
                                    "--bootloader-keeps-state",
                                    "--bootloader-start-ms <ms>",
                                    "--no-pacing",
                                    "--flash-out <file>",
                                    "--log <file>",
                                    "--fault <fault>",
                                    "--line <units>",
                                    "--plug-pause-ms <ms>",
                                    "--abandon-ms <ms>",
                                    "--unit <plan>",
                                    "--replay <file>",
                                    "--replay-lenient",
                                    "--quiet",
                                    "--verbose",
                                    "--help" })
            QVERIFY2(text.contains(QLatin1String(option)), option);
        // Every kind of fault and every step it can aim at is named there.
        for (int kind = 0; kind <= int(Fault::Kind::Vanish); ++kind) {
            const QString name = kindName(Fault::Kind(kind));
            QVERIFY2(text.contains(name), qPrintable(name));
        }
        for (int step = 0; step <= int(Step::Restart); ++step) {
            const QString name = stepName(Step(step));
            QVERIFY2(text.contains(name), qPrintable(name));
        }
    }

    // Every line of the help fits a terminal of 80 columns, as the manual page made from it
    // expects; the usage line names the program as a user starts it, from PATH.
    void help_fitsEightyColumns()
    {
        QProcess help;
        help.start(QStringLiteral(RQ4X0_SIM_PATH), { QStringLiteral("--help") });
        QVERIFY(help.waitForFinished(kProcessTimeoutMs));
        QCOMPARE(help.exitCode(), 0);
        QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
        // The usage line repeats the path the program was started by, which here is the build's
        // path. Checking it first makes sure that the replacement below has something to replace.
        QVERIFY(text.startsWith(QStringLiteral("Usage: ") + QStringLiteral(RQ4X0_SIM_PATH)));
        // The build path can be long enough to push the usage line past 80 columns by itself, so
        // the bare name takes its place before the lines are measured.
        text.replace(QStringLiteral(RQ4X0_SIM_PATH), QStringLiteral("rq4x0-sim"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Without this floor the loop would pass on help that came out empty or nearly so.
        QVERIFY(lines.size() > 20);
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 80,
                     qPrintable(QStringLiteral("%1 columns: %2").arg(line.size()).arg(line)));
    }

    // Plays the host through a full session: queries at 38400, the program request, the update at
    // the bootloader's speed, then the new version read back at 38400. The flash file and the log
    // are examined only after the command has ended, when both are complete.
    void run_wholeUpdateWithEvidence()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyRQ410");
        const QString flash = dir.filePath("flash.bin");
        const QString log = dir.filePath("sim.log");
        SimProcess sim;
        QVERIFY(sim.start({ "--link", link, "--model", "RQ410", "--serial", "41000077",
                            "--installed-version", "3.3.3", "--baud", "38400", "--no-pacing",
                            "--erase-ms", "5", "--flash-out", flash, "--log", log }));
        QCOMPARE(sim.path, link);
        QCOMPARE(QFileInfo(link).isSymLink(), true);

        RawPort port;
        QVERIFY2(port.open(link, 38400), qPrintable(port.error()));
        const QByteArray who("<rq410><ack>RQ410</ack></rq410>");
        const QByteArray version("<rq410><ver>3.3.3</ver></rq410>");
        const QByteArray serial("<rq410><serialnum>41000077</serialnum></rq410>");
        QCOMPARE(ask(port, whoQuery(), who.size()).bytes, who);
        QCOMPARE(ask(port, versionQuery("RQ410"), version.size()).bytes, version);
        QCOMPARE(ask(port, serialQuery("RQ410"), serial.size()).bytes, serial);

        // The label built into the image is what the restarted firmware must report below, which
        // ties the version reply to the bytes that were sent.
        const QByteArray image = makeFirmwareImage(1300, "9.9.9");
        QVERIFY(port.write(programRequest("RQ410")));
        // The request has to arrive while the line is still at 38400, since the log check below
        // counts it among the bytes at that speed. Switching at once could change the speed under
        // it.
        spin(100);
        QVERIFY(port.setLine(kBootloaderBaud));
        const auto answers = runUpdate(port, image);
        const auto expected = expectedUpdateAnswers(image);
        // Both lists follow the order of the update's steps: first names the step, second holds
        // its answer. The loop runs over expected, so at(i) needs answers to be at least as long.
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(answers.at(i).second.bytes == expected.at(i).second,
                     qPrintable(expected.at(i).first));

        QVERIFY(port.setLine(38400));
        const QByteArray newVersion("<rq410><ver>9.9.9</ver></rq410>");
        QByteArray got;
        // QTRY_COMPARE evaluates its first argument again on each attempt, so the query is sent
        // anew, with a 200 ms limit, until the restarted firmware answers. The log may therefore
        // end with several version queries.
        QTRY_COMPARE((got = ask(port, versionQuery("RQ410"), newVersion.size(), 200).bytes),
                     newVersion);
        port.close();

        // stop() gives the exit code; 0 means the command ended in its own orderly way.
        QCOMPARE(sim.stop(), 0);
        QVERIFY2(!pathPresent(link), "the link outlives the command");
        QCOMPARE(QString::fromLocal8Bit(sim.process.readAllStandardOutput()), QString());

        QFile stored(flash);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), image);

        // The log proves what came at which speed: the queries at 38400, the update at 115200.
        const auto lines = readLog(log);
        // This also vouches for the log's format, because readLog() returns nothing if even one
        // row is malformed.
        QVERIFY(!lines.isEmpty());
        QByteArray at38400;
        QByteArray at115200;
        for (const auto &line : lines) {
            // Only plain incoming bytes are collected. Joining them per speed makes the checks
            // below independent of how the bytes were split into rows.
            if (line.direction != QLatin1String("in") || !line.note.isEmpty())
                continue;
            if (line.baud == 38400)
                at38400 += line.bytes;
            else if (line.baud == kBootloaderBaud)
                at115200 += line.bytes;
        }
        // Only the start is compared, because the version queries repeated after the restart are
        // at 38400 as well and their number depends on timing.
        QVERIFY(at38400.startsWith(whoQuery() + versionQuery("RQ410") + serialQuery("RQ410")
                                   + programRequest("RQ410")));
        // An exact match: no byte may be lost, repeated or added in the whole update. Starting
        // from a QByteArray makes each + append a byte; two bare command characters would be added
        // as numbers.
        QCOMPARE(at115200,
                 QByteArray(1, SyncCommand) + EraseCommand + LengthCommand
                         + lengthText(image.size()) + DataCommand + image + RestartCommand);
        // One outgoing row must hold exactly the first block of the image, so the bootloader sent
        // the block back and the log kept it in one piece.
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [&](const LogLine &line) {
            return line.direction == QLatin1String("out") && line.baud == kBootloaderBaud
                    && line.bytes == image.left(kBlockSize);
        }));
    }

    // Gives two faults in one command and shows that each hits its own step. The silent sync is
    // spent after one use, as the second sync is answered normally.
    void run_faultOption()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("tty");
        SimProcess sim;
        // --quiet is what lets the test demand an empty standard error at the end; without it the
        // command reports its events there.
        QVERIFY(sim.start({ "--link", link, "--no-pacing", "--quiet", "--erase-ms", "0", "--fault",
                            "no-answer@sync", "--fault", "late@erase=200" }));
        RawPort port;
        QVERIFY(port.open(link, 9600));
        QVERIFY(port.write(programRequest()));
        spin(100);
        QVERIFY(port.setLine(kBootloaderBaud));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1, kSilenceMs).bytes, QByteArray());
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        const Answer erase = ask(port, QByteArray(1, EraseCommand), 1);
        QCOMPARE(erase.bytes, QByteArray(1, EraseAck));
        // The fault delays the answer by 200 ms. The bound of 180 leaves 20 ms for timer and
        // measuring error, while an undelayed answer, with an erase time of 0, would still fall
        // well short.
        QVERIFY2(erase.firstByteAfterMs >= 180,
                 qPrintable(QString::number(erase.firstByteAfterMs)));
        QCOMPARE(sim.stop(), 0);
        QCOMPARE(sim.process.readAllStandardError(), QByteArray());
    }

    // Follows the port as it goes away and returns: hangup, link removed, link back, then a sync
    // on the newly opened port. That the sync is answered shows the instrument came back in its
    // bootloader.
    void run_reenumerateOption()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("tty");
        SimProcess sim;
        QVERIFY(sim.start({ "--link", link, "--no-pacing", "--reenumerate", "300" }));
        RawPort port;
        QVERIFY(port.open(link, 9600));
        QVERIFY(port.write(programRequest()));
        QVERIFY(port.waitForHangup());
        // The link is away for only 300 ms, so its absence has to be looked for right after the
        // hangup. Seeing it gone first also means that the later check finds the new link and not
        // the old one.
        QTRY_VERIFY(!pathPresent(link));
        port.close();
        QTRY_VERIFY(pathPresent(link));
        QVERIFY(port.open(link, kBootloaderBaud));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        QCOMPARE(sim.stop(), 0);
        // What it did went to standard error, one line each, as the log has it.
        const QString events = QString::fromLocal8Bit(sim.process.readAllStandardError());
        QVERIFY2(events.contains(QLatin1String("bootloader mode")), qPrintable(events));
        QVERIFY2(events.contains(QLatin1String("port vanishes, back in 300 ms")),
                 qPrintable(events));
    }

    // No program request is sent: the very first byte is a sync at the bootloader's speed, and it
    // must be acknowledged.
    void run_startInBootloaderOption()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("tty");
        SimProcess sim;
        QVERIFY(sim.start({ "--link", link, "--no-pacing", "--start-in-bootloader" }));
        RawPort port;
        QVERIFY(port.open(link, kBootloaderBaud));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        QCOMPARE(sim.stop(), 0);
        const QString events = QString::fromLocal8Bit(sim.process.readAllStandardError());
        QVERIFY2(events.contains(QLatin1String("in its bootloader")), qPrintable(events));
    }

    // Splits one length text across two openings of the port. The single acknowledgement at the
    // end can only come if the first half survived the close.
    void run_bootloaderKeepsStateOption()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("tty");
        const QString log = dir.filePath("sim.log");
        SimProcess sim;
        QVERIFY(sim.start({ "--link", link, "--no-pacing", "--start-in-bootloader",
                            "--bootloader-keeps-state", "--log", log }));
        // Reads the log afresh on each call, so that QTRY_COMPARE can watch it grow while the
        // command is running.
        const auto hostBytes = [&log] {
            QByteArray bytes;
            for (const auto &line : readLog(log)) {
                if (line.direction == QLatin1String("in") && line.note.isEmpty())
                    bytes += line.bytes;
            }
            return bytes;
        };
        const auto logged = [&log](const QString &note) {
            const auto lines = readLog(log);
            return std::any_of(lines.cbegin(), lines.cend(),
                               [&](const LogLine &line) { return line.note == note; });
        };

        // The host lets go half-way through the length text.
        RawPort port;
        QVERIFY(port.open(link, kBootloaderBaud));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        const QByteArray partial = LengthCommand + QByteArray("DATA:7");
        QVERIFY(port.write(partial));
        // The port must not close before the instrument has received the whole partial text, or
        // the second host would complete something else. The log is the only sign of that, since
        // half a length text gets no answer.
        QTRY_COMPARE(hostBytes(), SyncCommand + partial);
        spin(kSettleMs); // the instrument takes them a moment after it logs them
        port.close();
        QTRY_VERIFY(logged(QStringLiteral("host closed the port; bootloader keeps its exchange: "
                                          "length text \"DATA:7\" so far")));

        // The next host's bytes finish that text.
        QVERIFY(port.open(link, kBootloaderBaud));
        // "DATA:7" from the first host and "00:" from this one make "DATA:700:", a length of 700.
        // No new sync or length command is sent, so a bootloader that had started over would not
        // acknowledge this.
        QCOMPARE(ask(port, "00:", 1).bytes, QByteArray(1, LengthAck));
        QCOMPARE(sim.stop(), 0);
    }

    // Three units at one link, each visited by a host as a station would: one updated and read
    // back, one found current, one pulled part-way through its image. Each plan reaches its own
    // unit only (the sync fault is the third unit's), each unit is reported as it comes and goes,
    // and the command ends by itself after the last.
    void line_unitsComeAndGoWithTheirPlans()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("slot1");
        const QString log = dir.filePath("line.log");
        SimProcess sim;
        // --serial is the first unit's number and the following units count up from it: 46000010,
        // 46000011, 46000012. The two plans for unit 3 add up, and unit 1, having none, starts at
        // version 1.0.4.
        QVERIFY(sim.start({ "--link",      link,
                            "--line",      "3",
                            "--serial",    "46000010",
                            "--no-pacing", "--erase-ms",
                            "5",           "--plug-pause-ms",
                            "50",          "--log",
                            log,           "--quiet",
                            "--unit",      "2:version=9.9.9",
                            "--unit",      "3:pull-at=600",
                            "--unit",      "3:fault=no-answer@sync" }));
        QCOMPARE(sim.path, link);
        const QByteArray image = makeFirmwareImage(1300, "9.9.9");

        // Unit 1: updated, then its new version read back before the host lets go.
        QCOMPARE(sim.waitForLine("unit 1/3"),
                 QStringLiteral("unit 1/3 plugged: serial 46000010, version 1.0.4"));
        {
            RawPort port;
            QVERIFY2(port.open(link, 9600), qPrintable(port.error()));
            QVERIFY(ask(port, serialQuery(), 40).bytes.contains("46000010"));
            QVERIFY(port.write(programRequest()));
            spin(100);
            QVERIFY(port.setLine(kBootloaderBaud));
            const auto answers = runUpdate(port, image);
            QCOMPARE(answers.constLast().second.bytes, QByteArray(1, RestartAck));
            QVERIFY(port.setLine(9600));
            // 31 is the full length of the reply: 7 for <rq460>, 5 for <ver>, 5 for 9.9.9, 6 for
            // </ver> and 8 for </rq460>. The query is repeated because the firmware needs a moment
            // to restart.
            QTRY_VERIFY(ask(port, versionQuery(), 31, 200).bytes.contains("<ver>9.9.9</ver>"));
        }
        QCOMPARE(sim.waitForLine("unit 1/3 pulled"),
                 QStringLiteral("unit 1/3 pulled: serial 46000010, version 1.0.4 -> 9.9.9, 1 "
                                "image installed, firmware running"));

        // Unit 2: already current; telling its version and letting go is all.
        QCOMPARE(sim.waitForLine("unit 2/3"),
                 QStringLiteral("unit 2/3 plugged: serial 46000011, version 9.9.9"));
        {
            RawPort port;
            QVERIFY2(port.open(link, 9600), qPrintable(port.error()));
            QVERIFY(ask(port, versionQuery(), 31).bytes.contains("<ver>9.9.9</ver>"));
        }
        QCOMPARE(sim.waitForLine("unit 2/3 pulled"),
                 QStringLiteral("unit 2/3 pulled: serial 46000011, version 9.9.9 -> 9.9.9, 0 "
                                "images installed, firmware running"));

        // Unit 3: its first sync goes unanswered, and it goes from under the host mid-image.
        QCOMPARE(sim.waitForLine("unit 3/3"),
                 QStringLiteral("unit 3/3 plugged: serial 46000012, version 1.0.4"));
        {
            RawPort port;
            QVERIFY2(port.open(link, 9600), qPrintable(port.error()));
            QVERIFY(port.write(programRequest()));
            spin(100);
            QVERIFY(port.setLine(kBootloaderBaud));
            QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1, kSilenceMs).bytes, QByteArray());
            QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
            // This host goes from sync straight to the length, with no erase; the bootloader still
            // acknowledges both the length and the data command.
            QVERIFY(port.write(QByteArray(1, LengthCommand)));
            QCOMPARE(ask(port, lengthText(image.size()), 1).bytes, QByteArray(1, LengthAck));
            QCOMPARE(ask(port, QByteArray(1, DataCommand), 1).bytes, QByteArray(1, DataAck));
            // 1024 bytes pass the pull point of 600 but stay short of the image's 1300, so the
            // unit must go in mid-image and can't have completed an update.
            QVERIFY(port.write(image.left(1024)));
            QVERIFY(port.waitForHangup());
        }
        // The version after the arrow is "-" because the unit was left in its bootloader with no
        // firmware to report one.
        QCOMPARE(sim.waitForLine("unit 3/3 pulled"),
                 QStringLiteral("unit 3/3 pulled: serial 46000012, version 1.0.4 -> -, 0 images "
                                "installed, left in its bootloader, pulled mid-update"));
        QCOMPARE(sim.waitForLine("line finished"), QStringLiteral("line finished: 3 units"));

        // It may be gone already: waitForFinished() says false for a process that has ended.
        QVERIFY(sim.process.state() == QProcess::NotRunning
                || sim.process.waitForFinished(kProcessTimeoutMs));
        QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process.exitCode(), 0);
        QVERIFY(!pathPresent(link));
        QVERIFY2(sim.skipped.isEmpty(), qPrintable(sim.skipped.join('|')));

        // One log for the whole line, each unit's exchanges under a line of its own.
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        const qsizetype first = text.indexOf("# unit 1/3, serial 46000010");
        const qsizetype third = text.indexOf("# unit 3/3, serial 46000012");
        // Each heading must be found after the one before it, so the units' parts stand in the log
        // in the order they were plugged.
        QVERIFY2(first >= 0 && text.indexOf("# unit 2/3, serial 46000011") > first && third > first,
                 qPrintable(text.left(400)));
        const auto lines = readLog(log);
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [&](const LogLine &line) {
            return line.direction == QLatin1String("out") && line.bytes == image.left(kBlockSize);
        }));
        // Each unit's part runs from its link appearing to its removal.
        const QStringList parts = text.split(QStringLiteral("\n# unit "));
        // Three headings cut the text into four parts. Part 0 is what stands before the first
        // heading, which is why the loop starts at 1.
        QCOMPARE(parts.size(), 4);
        for (int i = 1; i < parts.size(); ++i) {
            const QStringList rows = parts.at(i).trimmed().split('\n');
            // Row 0 is the rest of the heading, so row 1 is the unit's first entry. The prefix
            // 4600001 fits all three serial numbers, 46000010 to 46000012. The note is the last
            // column, hence the tab before "stopped"; trimmed() keeps a final newline from adding
            // an empty row.
            QVERIFY2(rows.size() > 2 && rows.at(1).contains("serial number 4600001")
                             && rows.constLast().endsWith("\tstopped"),
                     qPrintable(parts.at(i).left(300)));
        }
        // The third unit's own bootloader exchange is there too.
        QVERIFY(text.mid(third).contains(QStringLiteral("\tin\t%1\t").arg(kBootloaderBaud)));
    }

    // --fault reaches every unit of a line, each spoiling its own first answer; a unit whose host
    // let go without hearing its version is pulled only after --abandon-ms, unchanged.
    void line_faultForEveryUnitAndAbandonedUnits()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("slot1");
        SimProcess sim;
        QVERIFY(sim.start({ "--link", link, "--line", "2", "--no-pacing", "--quiet",
                            "--plug-pause-ms", "50", "--abandon-ms", "300", "--fault",
                            "error-reply@version=BUSY" }));
        const QByteArray busy("<rq460><error>BUSY</error></rq460>");

        QVERIFY(!sim.waitForLine("unit 1/2 plugged").isEmpty());
        // Started just before the block closes the port, so the time it shows is never less than
        // the time since the close. The bound of 250 leaves 50 ms of slack under the 300 given to
        // --abandon-ms.
        QElapsedTimer sinceClose;
        {
            RawPort port;
            QVERIFY2(port.open(link, 9600), qPrintable(port.error()));
            // An error reply doesn't count as telling the version, so this host leaves with the
            // unit still unheard.
            QCOMPARE(ask(port, versionQuery(), busy.size()).bytes, busy);
            sinceClose.start();
        }
        QCOMPARE(sim.waitForLine("unit 1/2 pulled"),
                 QStringLiteral("unit 1/2 pulled: serial 46001234, version 1.0.4 -> 1.0.4, 0 "
                                "images installed, firmware running"));
        QVERIFY2(sinceClose.elapsed() >= 250, qPrintable(QString::number(sinceClose.elapsed())));

        QVERIFY(!sim.waitForLine("unit 2/2 plugged").isEmpty());
        {
            RawPort port;
            QVERIFY2(port.open(link, 9600), qPrintable(port.error()));
            QCOMPARE(ask(port, versionQuery(), busy.size()).bytes, busy);
            // The fault is spent on the first query; the second gets the real version, so this
            // unit, unlike the first, has been heard when its host lets go.
            QVERIFY(ask(port, versionQuery(), 31).bytes.contains("<ver>1.0.4</ver>"));
        }
        QCOMPARE(sim.waitForLine("unit 2/2 pulled"),
                 QStringLiteral("unit 2/2 pulled: serial 46001235, version 1.0.4 -> 1.0.4, 0 "
                                "images installed, firmware running"));
        QCOMPARE(sim.waitForLine("line finished"), QStringLiteral("line finished: 2 units"));
        QVERIFY(sim.process.state() == QProcess::NotRunning
                || sim.process.waitForFinished(kProcessTimeoutMs));
        QCOMPARE(sim.process.exitCode(), 0);
        QVERIFY(!pathPresent(link));
    }

    void run_endsCleanlyOnSignal_data()
    {
        // The column names here are the ones QFETCH looks up in the test itself and must match its
        // variable names.
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    // Exit code 0 shows that the command handled the signal; a process killed by it would not have
    // exited normally. The link is checked beforehand so that its absence afterwards means it was
    // removed.
    void run_endsCleanlyOnSignal()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString link = dir.filePath("tty");
        SimProcess sim;
        QVERIFY(sim.start({ "--link", link, "--quiet" }));
        QVERIFY(pathPresent(link));
        QCOMPARE(sim.stop(signal), 0);
        QVERIFY(!pathPresent(link));
    }

    // Each row pairs arguments with a piece of text that must occur in the error output, enough to
    // show that the right option was blamed and not merely that something failed.
    void run_rejectsBadArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("complaint");

        QTest::newRow("unknown model") << QStringList { "--model", "RQ999" } << "model";
        QTest::newRow("query speed not offered") << QStringList { "--baud", "19200" } << "--baud";
        QTest::newRow("query speed not a number") << QStringList { "--baud", "fast" } << "--baud";
        QTest::newRow("negative erase time") << QStringList { "--erase-ms", "-1" } << "--erase-ms";
        QTest::newRow("re-enumeration delay not a number")
                << QStringList { "--reenumerate", "soon" } << "--reenumerate";
        QTest::newRow("negative bootloader start")
                << QStringList { "--bootloader-start-ms", "-5" } << "--bootloader-start-ms";
        QTest::newRow("unknown fault")
                << QStringList { "--fault", "explode@sync" } << "unknown kind";
        QTest::newRow("fault that cannot hit its step")
                << QStringList { "--fault", "error-reply@sync" } << "firmware reply";
        QTest::newRow("erase time not a number")
                << QStringList { "--erase-ms", "long" } << "--erase-ms";
        // The first fault is valid, so the message must quote the second one: the complaint has to
        // single out the faulty entry among several.
        QTest::newRow("second fault spoilt")
                << QStringList { "--fault", "no-answer@sync", "--fault", "late@erase=soon" }
                << "fault \"late@erase=soon\": VALUE must be a number";
        QTest::newRow("stray argument") << QStringList { "stray" } << "unexpected argument";
        QTest::newRow("unknown option") << QStringList { "--colour" } << "colour";
        // The values in this row and the next are well formed; what is refused is using these
        // options without --line.
        QTest::newRow("unit plan without a line")
                << QStringList { "--unit", "1:version=1.0.6" } << "--unit needs --line";
        QTest::newRow("plug pause without a line")
                << QStringList { "--plug-pause-ms", "10" } << "--plug-pause-ms needs --line";
        QTest::newRow("line of no units") << QStringList { "--line", "0" } << "--line needs";
        QTest::newRow("line not a number") << QStringList { "--line", "many" } << "--line needs";
        QTest::newRow("negative plug pause")
                << QStringList { "--line", "2", "--plug-pause-ms", "-5" } << "--plug-pause-ms";
        QTest::newRow("unit beyond the line")
                << QStringList { "--line", "3", "--unit", "4:version=1.0.6" }
                << "--unit 4: the line has only 3 units";
        QTest::newRow("units counted from 1")
                << QStringList { "--line", "3", "--unit", "0:version=1.0.6" } << "number from 1";
        QTest::newRow("plan without a unit")
                << QStringList { "--line", "3", "--unit", "version=1.0.6" } << "give N:version";
        QTest::newRow("unknown plan")
                << QStringList { "--line", "3", "--unit", "2:colour=red" } << "give N:version";
        QTest::newRow("pull point not a number")
                << QStringList { "--line", "3", "--unit", "2:pull-at=half" } << "pull-at needs";
        // Nothing has reached a bootloader as the unit is plugged: a pull at 0 bytes would pull it
        // before any update began.
        QTest::newRow("pull before the update")
                << QStringList { "--line", "3", "--unit", "2:pull-at=0" } << "of 1 or more";
        // The same impossible fault as above, now given through a unit's plan. The message must
        // quote the whole plan so that the user can tell which --unit is meant.
        QTest::newRow("unit's fault that cannot hit its step")
                << QStringList { "--line", "3", "--unit", "2:fault=error-reply@sync" }
                << "--unit \"2:fault=error-reply@sync\": fault";
    }

    // Bad arguments must stop the command before it does anything visible: a nonzero exit, the
    // complaint on standard error, nothing on standard output and no link. Arguments accepted by
    // mistake would leave it running, and the wait would then time out.
    void run_rejectsBadArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, complaint);

        QTemporaryDir dir;
        QProcess sim;
        sim.start(QStringLiteral(RQ4X0_SIM_PATH),
                  QStringList { "--link", dir.filePath("tty") } + arguments);
        QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
        QVERIFY(sim.exitCode() != 0);
        const QString error = QString::fromLocal8Bit(sim.readAllStandardError());
        QVERIFY2(error.contains(complaint), qPrintable(error));
        QCOMPARE(sim.readAllStandardOutput(), QByteArray());
        QVERIFY(!pathPresent(dir.filePath("tty")));
    }

    // Puts an ordinary file where the link should go. The command must refuse and leave the file
    // in place, so a mistyped --link can't cost the user a file.
    void run_refusesToReplaceAFile()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("tty");
        QFile file(link);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcess sim;
        sim.start(QStringLiteral(RQ4X0_SIM_PATH), { "--link", link });
        QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
        QVERIFY(sim.exitCode() != 0);
        // isFile() follows symbolic links, but a link to a serial port leads to a device and not
        // to a regular file, so this fails if the file was replaced by such a link.
        QVERIFY(QFileInfo(link).isFile());
        QVERIFY(QString::fromLocal8Bit(sim.readAllStandardError()).contains("not a symbolic link"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed, yet there is an event loop for
// the processes and the QTRY macros.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_cli.moc"
