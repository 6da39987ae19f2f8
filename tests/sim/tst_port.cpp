// The port itself: the link to the pseudo-terminal, the host closing and reopening it, and the
// instrument vanishing and coming back as a USB device does.

#include "rawport.h"
#include "simsupport.h"

#include "sim/firmwareimage.h"
#include "sim/simulator.h"

#include <QtTest>

#include <sys/resource.h>

using namespace rq4x0sim;

namespace {

// The answer of an instrument with default options. Its size also tells ask() how many bytes to
// expect.
const QByteArray kWhoReply("<rq460><ack>RQ460</ack></rq460>");

using Exchanges = QList<QPair<QByteArray, QByteArray>>; // request, its whole answer

// User and system time of the whole process, so the simulator's share is in it as well as the
// test's. Seconds and microseconds are summed apart and then joined: 1.25 s of user and 0.9 s of
// system time give 1000 + 1150 = 2150 ms.
qint64 cpuTimeMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// The host side of the updater's bootloader entry: up to ten attempts, 500 ms apart.
int openLikeTheUpdater(RawPort &port, const QString &path, int baud)
{
    // Returns the number of the attempt that got through, 1 to 10, or 0 when none did. The wait
    // follows every failed attempt, the tenth included, so giving up takes at least five seconds.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        if (port.open(path, baud))
            return attempt;
        spin(500);
    }
    return 0;
}

// Whether the instrument noticed, within a second, that the host closed its port; where the
// system tells nothing about pseudo-terminals, it never does.
bool hostCloseSeen(const Simulator &sim)
{
    // Returns as soon as the close is noticed and uses the full second only when it is not.
    // Callers skip their test on false, because what they check depends on the instrument knowing
    // that the host left.
    QDeadlineTimer deadline(1000);
    while (sim.isHostOpen() && !deadline.hasExpired())
        spin(10);
    return !sim.isHostOpen();
}

} // namespace

// Every test makes its own simulator and its own host port, so no link or bootloader state carries
// over. Most follow one pattern: start and open, disturb the port from one side, then ask again
// through the link to see what survived.
class TestPort : public QObject
{
    Q_OBJECT

private slots:
    void link_pointsAtTheSlaveWhileRunning()
    {
        QTemporaryDir dir;
        const Options options = quickOptions(dir);
        {
            // The inner block ends the simulator's life while it is still running, so that the
            // last check sees what the destructor does without a stop() before it.
            Simulator sim(options);
            QVERIFY(sim.start());
            QVERIFY(sim.slavePath().startsWith(QLatin1String("/dev/pts/")));
            QCOMPARE(QFileInfo(sim.linkPath()).symLinkTarget(), sim.slavePath());
            QCOMPARE(sim.portPath(), options.linkPath);

            sim.stop();
            QVERIFY(!pathPresent(options.linkPath));
            QVERIFY(!sim.isRunning());

            // Started again: a new pseudo-terminal behind the same name.
            QVERIFY(sim.start());
            // The slave path is read again, not remembered from the first start, because the
            // second start may get another pseudo-terminal.
            QCOMPARE(QFileInfo(sim.linkPath()).symLinkTarget(), sim.slavePath());
            RawPort port;
            QVERIFY(port.open(sim.portPath(), 9600));
            QCOMPARE(ask(port, whoQuery(), kWhoReply.size()).bytes, kWhoReply);
        }
        QVERIFY2(!pathPresent(options.linkPath), "the destructor leaves the link behind");
    }

    void link_replacesAStaleLink()
    {
        QTemporaryDir dir;
        const Options options = quickOptions(dir);
        // The old link points to a file that does not exist, as one left by a run that ended
        // without cleaning up would. start() has to replace it instead of failing because the name
        // is taken.
        QVERIFY(QFile::link(dir.filePath("nowhere"), options.linkPath));
        Simulator sim(options);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        QCOMPARE(QFileInfo(options.linkPath).symLinkTarget(), sim.slavePath());
        // Made under another name and renamed: no temporary link is left over.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList { QFileInfo(options.linkPath).fileName() });
    }

    // Only a link may be replaced. With an ordinary file at that path start() must fail, name the
    // path in its error, and leave the content untouched.
    void link_leavesAnythingElseAlone()
    {
        QTemporaryDir dir;
        const Options options = quickOptions(dir);
        QFile file(options.linkPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();

        Simulator sim(options);
        QString error;
        QVERIFY(!sim.start(&error));
        QVERIFY2(error.contains(options.linkPath), qPrintable(error));
        // A failed start must not leave the simulator half running.
        QVERIFY(!sim.isRunning());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    // Both simulators are given the same link path. The second start takes the link over although
    // the first is still running, so the first must check that the link still points to its own
    // slave before removing it; otherwise its stop() would cut off the second.
    void link_stopLeavesALinkTakenOverAlone()
    {
        QTemporaryDir dir;
        const Options options = quickOptions(dir);
        Simulator first(options);
        Simulator second(options);
        QVERIFY(first.start());
        QVERIFY(second.start());
        QCOMPARE(QFileInfo(options.linkPath).symLinkTarget(), second.slavePath());
        first.stop();
        QCOMPARE(QFileInfo(options.linkPath).symLinkTarget(), second.slavePath());
    }

    void link_instrumentsSideBySide()
    {
        QTemporaryDir dir;
        Options options460 = quickOptions(dir, QStringLiteral("a"));
        Options options410 = quickOptions(dir, QStringLiteral("b"));
        options410.model = QStringLiteral("RQ410");
        Simulator rq460(options460);
        Simulator rq410(options410);
        QVERIFY(rq460.start());
        QVERIFY(rq410.start());
        RawPort port460;
        RawPort port410;
        QVERIFY(port460.open(rq460.portPath(), 9600));
        QVERIFY(port410.open(rq410.portPath(), 9600));
        const QByteArray reply410("<rq410><ack>RQ410</ack></rq410>");
        // Both ports get the same request, which names no model, so only the reply tells which
        // instrument sits behind which link.
        QCOMPARE(ask(port410, whoQuery(), reply410.size()).bytes, reply410);
        QCOMPARE(ask(port460, whoQuery(), kWhoReply.size()).bytes, kWhoReply);
    }

    void hangup_closedPortCostsNothingAndReopens()
    {
        QuickSimulator sim;
        // The spy is set before the port is first opened, as that opening is the first of the
        // three changes counted at the end.
        QSignalSpy openSpy(&sim, &Simulator::hostOpenChanged);
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        QCOMPARE(ask(port, whoQuery(), kWhoReply.size()).bytes, kWhoReply);
        port.close();
        QTRY_VERIFY(!sim.isHostOpen());

        // A master that saw the hang-up and kept polling would burn the whole interval.
        const qint64 cpuBefore = cpuTimeMs();
        spin(500);
        const qint64 cpuUsed = cpuTimeMs() - cpuBefore;
        // A loop that never sleeps would use close to 500 ms of processor time here. Half of that
        // as the limit leaves room for the test's own waiting and still catches such a loop.
        QVERIFY2(cpuUsed < 250, qPrintable(QStringLiteral("%1 ms of CPU in 500 ms").arg(cpuUsed)));

        QVERIFY(port.open(sim.portPath(), 9600));
        QCOMPARE(ask(port, whoQuery(), kWhoReply.size()).bytes, kWhoReply);
        QTRY_VERIFY(sim.isHostOpen());
        // Exactly open, closed, open: a repeated report of the same state would raise the count
        // and fail here.
        QCOMPARE(openSpy.count(), 3);
        QCOMPARE(openSpy.at(0).at(0).toBool(), true);
        QCOMPARE(openSpy.at(1).at(0).toBool(), false);
        QCOMPARE(openSpy.at(2).at(0).toBool(), true);
    }

    void hangup_stateKeptWhileClosed()
    {
        // The updater's own path: update request, close, reopen at 115200, sync.
        QuickSimulator sim;
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        // The request goes out at the firmware's speed and its effect is awaited before the close,
        // so the port is not closed on a request still unread.
        QVERIFY(port.write(programRequest()));
        QTRY_COMPARE(sim.mode(), Simulator::Mode::Bootloader);
        port.close();
        QTRY_VERIFY(!sim.isHostOpen());
        spin(100);
        QVERIFY(port.open(sim.portPath(), kBootloaderBaud));
        // The sync is answered at the bootloader's speed without a second update request, so the
        // mode outlived the closed port.
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
    }

    void start_inBootloaderAnswersOnlyTheBootloader()
    {
        QuickSimulator sim([](Options &options) { options.startInBootloader = true; });
        // The mode holds from construction on, before start() is called.
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
        RawPort port;
        QVERIFY(startAndOpen(sim, port, kBootloaderBaud));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        port.close();
        // No firmware runs to answer a query, at its speed or any other.
        QVERIFY(port.open(sim.portPath(), 9600));
        // One expected reply length is asked for, but with the silence time as the limit: the test
        // passes when that time runs out with nothing received.
        QCOMPARE(ask(port, whoQuery(), kWhoReply.size(), kSilenceMs).bytes, QByteArray());
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
    }

    void hangup_bootloaderExchangeStartsAfresh()
    {
        // A host interrupted half-way through the image, then back with a whole new update.
        QuickSimulator sim([](Options &options) { options.startInBootloader = true; });
        const QByteArray image = makeFirmwareImage(3000, "2.0.0");
        RawPort port;
        QVERIFY(startAndOpen(sim, port, kBootloaderBaud));
        QVERIFY(beginTransfer(port, image.size()));
        // The echo of the first block proves that the bootloader is inside the image, with 512 of
        // 3000 bytes taken, when the host leaves.
        QCOMPARE(ask(port, image.left(kBlockSize), kBlockSize).bytes, image.left(kBlockSize));
        port.close();
        // Without the close event the bootloader has no reason to start afresh. It would take the
        // new update's first bytes as image, and the checks below would fail for a cause that lies
        // in the system.
        if (!hostCloseSeen(sim))
            QSKIP("no open and close events for pseudo-terminals here");

        QVERIFY(port.open(sim.portPath(), kBootloaderBaud));
        // The update is run from its very first step, as by a host that knows nothing of the
        // broken one. Each step's answer is then held against the expected one.
        const auto answers = runUpdate(port, image);
        const auto expected = expectedUpdateAnswers(image);
        // The sizes are compared first, as the loop reads both lists with the same index.
        QCOMPARE(answers.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(answers.at(i).second.bytes == expected.at(i).second,
                     qPrintable(expected.at(i).first));
        QTRY_COMPARE(sim.mode(), Simulator::Mode::Firmware);
        QCOMPARE(sim.receivedImage(), image);
        QCOMPARE(sim.installedVersion(), QStringLiteral("2.0.0"));
    }

    // Each row cuts an exchange at another point and describes how it goes on for the next host.
    // An empty answer stands for silence that is checked, not for a step left out. The last column
    // is filled only where a row carries the image through to its end; elsewhere no image counts
    // as received.
    void hangup_bootloaderKeepsItsExchange_data()
    {
        QTest::addColumn<QByteArray>("before"); // after the sync, until the host closes
        QTest::addColumn<QByteArray>("beforeAnswer");
        QTest::addColumn<QString>("kept"); // where the exchange stands while the port is closed
        QTest::addColumn<Exchanges>("after"); // from the next host, one after the other
        QTest::addColumn<QByteArray>("receivedImage");

        const QByteArray image = makeFirmwareImage(1300, "2.0.0");
        const QByteArray sync(1, SyncCommand);
        // Everything up to the first image byte in one write: the length command with its text,
        // then the data command. The bootloader acknowledges each of the two, so two answer bytes
        // are due.
        const QByteArray startData = LengthCommand + lengthText(image.size()) + DataCommand;
        const QByteArray startAnswer = QByteArray(1, LengthAck) + DataAck;

        // The next host's sync lands in the image, where a real bootloader would take it.
        QByteArray spoilt = image;
        // Byte 712 is the 201st of block 1 (512 + 200), just where the first host stopped. The
        // sync takes its place, so the host goes on from byte 713 below and the total stays 1300.
        spoilt[712] = SyncCommand;
        // The first host's 712 bytes bring an echo of block 0 only. The sync makes 713 and gets no
        // answer, as the block is not full; 311 more make 1024 and bring the echo of block 1 with
        // the sync in it. The last 276 bytes bring their echo and the status byte, after which a
        // sync is a command again.
        QTest::newRow("mid-block: the sync is image, the block's end brings its echo")
                << startData + image.left(712) << startAnswer + image.left(kBlockSize)
                << "block 1 holds 200 of 512 bytes; 712 of 1300 image bytes received"
                << Exchanges { { sync, {} },
                               { image.mid(713, 311), spoilt.mid(kBlockSize, kBlockSize) },
                               { image.mid(1024), image.mid(1024) + StatusOk },
                               { sync, QByteArray(1, SyncAck) } }
                << spoilt;
        // The first host stops on a block boundary, 2 x 512 = 1024 bytes, so no block is partly
        // filled. The next one sends the remaining 276 without a sync, which would otherwise be
        // taken as image.
        QTest::newRow("after whole blocks: the rest of the image, then the status byte")
                << startData + image.left(1024) << startAnswer + image.left(1024)
                << "block 2 holds 0 of 276 bytes; 1024 of 1300 image bytes received"
                << Exchanges { { image.mid(1024), image.mid(1024) + StatusOk },
                               { sync, QByteArray(1, SyncAck) } }
                << image;
        // The text is cut between its digits: 13 from one host and 00: from the next make 1300.
        // The acknowledgement comes only once the colon has arrived, and the first block's echo
        // shows that the data phase follows as usual.
        QTest::newRow("length text: the next bytes continue it")
                << LengthCommand + QByteArray("DATA:13") << QByteArray()
                << "length text \"DATA:13\" so far"
                << Exchanges { { "00:", QByteArray(1, LengthAck) },
                               { QByteArray(1, DataCommand), QByteArray(1, DataAck) },
                               { image.left(kBlockSize), image.left(kBlockSize) } }
                << QByteArray();
        // The length text takes digits and its colon only; any other byte ends it and is read
        // as a command, a sync among them.
        QTest::newRow("length text: a sync ends it and is answered")
                << LengthCommand + QByteArray("DATA:13") << QByteArray()
                << "length text \"DATA:13\" so far"
                << Exchanges { { sync, QByteArray(1, SyncAck) },
                               { QByteArray(1, EraseCommand), QByteArray(1, EraseAck) } }
                << QByteArray();
        // The next host sends a length command with no sync before it; that it is acknowledged
        // shows that the sync of the first host still holds.
        QTest::newRow("between commands: still synced")
                << QByteArray(1, EraseCommand) << QByteArray(1, EraseAck)
                << "synced, awaiting a command"
                << Exchanges { { LengthCommand + lengthText(700), QByteArray(1, LengthAck) } }
                << QByteArray();
    }

    void hangup_bootloaderKeepsItsExchange()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, beforeAnswer);
        QFETCH(QString, kept);
        QFETCH(Exchanges, after);
        QFETCH(QByteArray, receivedImage);

        QuickSimulator sim([](Options &options) {
            options.startInBootloader = true;
            // This option makes the difference to the test above, where a close throws the
            // exchange away.
            options.bootloaderKeepsState = true;
        });
        RawPort port;
        QVERIFY(startAndOpen(sim, port, kBootloaderBaud));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        // Where no answer is due, one byte is still asked for, with the silence time as the limit,
        // so an unwanted answer would be caught. Asking for zero bytes would prove nothing.
        QCOMPARE(ask(port, before, qMax<qsizetype>(beforeAnswer.size(), 1),
                     beforeAnswer.isEmpty() ? kSilenceMs : kReplyTimeoutMs)
                         .bytes,
                 beforeAnswer);
        // Bytes that bring no answer give no sign of having been read, so the state is awaited
        // before closing. A close before that could cut the exchange at another point than the row
        // describes.
        QTRY_COMPARE(sim.bootloader().describe(), kept);
        port.close();
        if (!hostCloseSeen(sim))
            QSKIP("no open and close events for pseudo-terminals here");

        // The same description is checked again now that the close has been noticed: the close
        // itself must not have changed it.
        QCOMPARE(sim.bootloader().describe(), kept);
        const QString note =
                QStringLiteral("host closed the port; bootloader keeps its exchange: ") + kept;
        const auto log = sim.log();
        QVERIFY2(std::any_of(log.cbegin(), log.cend(),
                             [&](const LogEntry &e) {
                                 return e.direction == LogEntry::Direction::Event && e.note == note;
                             }),
                 qPrintable(note));

        QVERIFY(port.open(sim.portPath(), kBootloaderBaud));
        for (qsizetype i = 0; i < after.size(); ++i) {
            const QByteArray &expected = after.at(i).second;
            const QByteArray got = ask(port, after.at(i).first, qMax<qsizetype>(expected.size(), 1),
                                       expected.isEmpty() ? kSilenceMs : kReplyTimeoutMs)
                                           .bytes;
            QVERIFY2(got == expected,
                     qPrintable(QStringLiteral("exchange %1: %2 bytes, %3 expected")
                                        .arg(i)
                                        .arg(got.size())
                                        .arg(expected.size())));
        }
        // Checked after the last exchange: the image as the bootloader took it, a stray sync
        // included, or empty where none was completed.
        QCOMPARE(sim.receivedImage(), receivedImage);
    }

    void hangup_outputUnderWayIsLost()
    {
        // A long serial number makes the reply take about half a second at 9600, so the host
        // surely leaves in the middle of it, however busy the machine is.
        const QString serialNumber(400, QLatin1Char('7'));
        // The reply is 18 bytes of opening tags, 400 digits and 20 bytes of closing tags, 438 in
        // all. At ten bits a byte and 9600 baud that takes about 456 ms.
        QuickSimulator sim([&](Options &options) {
            options.paced = true;
            options.serialNumber = serialNumber;
        });
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        QTRY_VERIFY(sim.isHostOpen());
        // This first close only finds out whether closes are noticed at all, before anything is
        // sent that could be lost.
        port.close();
        if (!hostCloseSeen(sim))
            QSKIP("no open and close events for pseudo-terminals here");

        QVERIFY(port.open(sim.portPath(), 9600));
        QVERIFY(port.write(serialQuery()));
        // No query was sent before this one, so the first outgoing entry in the log can only be
        // the serial number reply.
        const auto replyStarted = [&sim] {
            const auto log = sim.log();
            return std::any_of(log.cbegin(), log.cend(), [](const LogEntry &e) {
                return e.direction == LogEntry::Direction::Out;
            });
        };
        QDeadlineTimer started(5000);
        while (!replyStarted() && !started.hasExpired())
            spin(1);
        QVERIFY(replyStarted());
        // Only a few milliseconds are spent reading, so the host leaves with most of the reply
        // still to come.
        const QByteArray before = port.readFor(5);
        port.close();
        // The instrument talks on while nobody listens; what it says meanwhile is gone.
        QDeadlineTimer finished(5000);
        // Sending has to end before the port is opened again; otherwise the new host would rightly
        // receive the tail of the reply and the silence check would fail.
        while (sim.isSending() && !finished.hasExpired())
            spin(5);
        QVERIFY(!sim.isSending());
        QVERIFY(port.open(sim.portPath(), 9600));
        const QByteArray after = port.readFor(kSilenceMs);
        QVERIFY2(after.isEmpty(), after.constData());
        const QByteArray whole =
                "<rq460><serialnum>" + serialNumber.toLatin1() + "</serialnum></rq460>";
        // Confirms that the host did leave mid-reply. Had it read everything, the silence
        // afterwards would say nothing about lost output.
        QVERIFY(before.size() < whole.size());
        const auto log = sim.log();
        QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const LogEntry &e) {
            return e.note.startsWith(QLatin1String("output lost"));
        }));
    }

    // With 1200 ms the attempts at about 0, 500 and 1000 ms find no port and the one at about 1500
    // ms does, well within the ten that the host makes.
    void reenumerate_portComesBackBehindTheLink_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("at once") << 0;
        QTest::newRow("after 300 ms") << 300;
        QTest::newRow("after the third open attempt") << 1200;
    }

    void reenumerate_portComesBackBehindTheLink()
    {
        QFETCH(int, delayMs);

        QTemporaryDir dir;
        Options options = quickOptions(dir);
        options.reenumerateDelayMs = delayMs;
        Simulator sim(options);
        // Both spies are set up before the update request, since with no delay the port can be
        // gone and back in one go.
        QSignalSpy vanished(&sim, &Simulator::portVanished);
        QSignalSpy restored(&sim, &Simulator::portRestored);
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        QVERIFY(port.write(programRequest()));

        QTRY_COMPARE(vanished.count(), 1);
        // With no delay the port may be back by the time it is looked for, so its absence is
        // checked only in the rows that have one.
        if (delayMs > 0) {
            QVERIFY(!pathPresent(options.linkPath));
            QVERIFY(!sim.isPortPresent());
        }
        // The descriptor belongs to the terminal that vanished and does not move to the new one.
        // The host has to close it and go through the link again.
        QVERIFY(port.waitForHangup());
        port.close();

        const int attempt = openLikeTheUpdater(port, options.linkPath, kBootloaderBaud);
        QVERIFY2(attempt > 0, "ten attempts 500 ms apart did not reach the instrument");
        QCOMPARE(restored.count(), 1);
        // The signal names the new slave, and the link must point to the same one: a host that
        // opens either reaches the instrument.
        QCOMPARE(restored.at(0).at(0).toString(), sim.slavePath());
        QCOMPARE(QFileInfo(options.linkPath).symLinkTarget(), sim.slavePath());
        // The bootloader was entered before the port came back, and the return of the port must
        // not reset it.
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
    }

    void vanish_forGood()
    {
        QuickSimulator sim;
        QSignalSpy restored(&sim, &Simulator::portRestored);
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        // A negative delay means that the port does not come back by itself; the checks below hold
        // it to that.
        sim.vanishPort(-1);
        QVERIFY(port.waitForHangup());
        QVERIFY(!pathPresent(sim.linkPath()));
        // The link is looked for again after a while, as a return that was wrongly scheduled would
        // not show at once.
        spin(300);
        QVERIFY(!pathPresent(sim.linkPath()));
        QCOMPARE(restored.count(), 0);
        QVERIFY(!port.open(sim.linkPath(), 9600));
        // stop() has to work with the port already gone and no link left to remove.
        sim.stop();
        QVERIFY(!sim.isRunning());
    }
};

// An event loop without a display is enough here, as the tests use terminals, timers and signals
// only.
QTEST_GUILESS_MAIN(TestPort)
#include "tst_port.moc"
