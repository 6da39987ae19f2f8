// The bootloader side: a whole update from a raw descriptor, the image that arrived, the speed
// rule, the erase time, the order of commands and the line time of the echoes.

#include "rawport.h"
#include "simsupport.h"

#include "sim/firmwareimage.h"
#include "sim/queryprotocol.h"
#include "sim/simulator.h"

#include <QtTest>

using namespace rq4x0sim;

namespace {

// Joins, in log order, the bytes the host sent at `baud`. Entries with a note are left out: bytes
// that came at the wrong settings or before the bootloader had started carry one, so they do not
// count as received.
QByteArray hostBytesAt(const QList<LogEntry> &log, int baud)
{
    QByteArray bytes;
    for (const auto &entry : log) {
        if (entry.direction == LogEntry::Direction::In && entry.baud == baud
            && entry.note.isEmpty())
            bytes += entry.bytes;
    }
    return bytes;
}

} // namespace

// Plays the host against a simulator in the same process; both live on the one event loop, which
// RawPort runs while it waits. A test that needs a simulator builds its own, so no state passes
// between tests. A slot ending in _data supplies the rows for the slot it is named after.
class TestBootloader : public QObject
{
    Q_OBJECT

private slots:
    void update_wholeExchange_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("piece"); // bytes per write of a block; 0: the whole block
        QTest::addColumn<QString>("installed");

        // 1300 bytes make blocks of 512, 512 and 276, so the last block is a short one.
        const QByteArray small = makeFirmwareImage(1300, "1.0.6S");
        QTest::newRow("three blocks, each in one write") << "RQ460" << small << 0 << "1.0.6S";
        QTest::newRow("blocks in odd pieces") << "RQ460" << small << 37 << "1.0.6S";
        QTest::newRow("blocks byte by byte") << "RQ460" << small << 1 << "1.0.6S";
        // 1536 is 3 * 512: the last block is full, and the status byte has to follow it all the
        // same.
        QTest::newRow("RQ410, exact multiple of the block size")
                << "RQ410" << makeFirmwareImage(1536, "1.0.6", 3) << 0 << "1.0.6";
        // The only block is first and last at once, and the restart has to report kUnknownVersion.
        QTest::newRow("one short block, no room for a label")
                << "RQ460" << makeFirmwareImage(300, "1.0.6") << 0 << kUnknownVersion;
    }

    void update_wholeExchange()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, image);
        QFETCH(int, piece);
        QFETCH(QString, installed);

        // Declared before the simulator, so it is destroyed after it: the link, the flash file and
        // the log all live in this folder.
        QTemporaryDir dir;
        Options options = quickOptions(dir);
        options.model = model;
        options.flashOutPath = dir.filePath("flash.bin");
        options.logPath = dir.filePath("sim.log");
        Simulator sim(options);
        QSignalSpy imageSpy(&sim, &Simulator::imageReceived);
        QSignalSpy restartSpy(&sim, &Simulator::restarted);
        RawPort port;
        QVERIFY(startInBootloader(sim, port, model));

        // ask() also returns what follows within kSettleMs, so comparing with a single byte proves
        // that nothing came after it.
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        QCOMPARE(ask(port, QByteArray(1, EraseCommand), 1).bytes, QByteArray(1, EraseAck));
        // The command byte and its text go out in two writes, but one acknowledgement is due for
        // both. An extra one for the command alone would make the next comparison fail.
        QVERIFY(port.write(QByteArray(1, LengthCommand)));
        QCOMPARE(ask(port, lengthText(image.size()), 1).bytes, QByteArray(1, LengthAck));
        QCOMPARE(ask(port, QByteArray(1, DataCommand), 1).bytes, QByteArray(1, DataAck));

        for (qsizetype start = 0; start < image.size(); start += kBlockSize) {
            const QByteArray block = image.mid(start, kBlockSize);
            // With `piece` 0 the step is the whole block, so the inner loop writes nothing and the
            // block goes out in the ask() below.
            const int step = piece > 0 ? piece : int(block.size());
            // Nothing is echoed before the block is whole.
            for (qsizetype at = 0; at + step < block.size(); at += step) {
                QVERIFY(port.write(block.mid(at, step)));
                spin(0); // the instrument reads each piece on its own
            }
            QCOMPARE(port.readFor(0), QByteArray());
            // Where the last piece starts; it is held back so that the echo can be timed to it.
            // For 512 bytes in pieces of 37 that is 511 / 37 * 37 = 481, leaving 31 bytes, just
            // where the loop above stopped.
            const qsizetype lastPiece = (block.size() - 1) / step * step;
            const bool last = start + kBlockSize >= image.size();
            // The status byte comes only behind the last block's echo. With 1300 bytes that is the
            // block at 1024, as 1024 + 512 reaches past the end.
            const QByteArray expected = block + (last ? QByteArray(1, StatusOk) : QByteArray());
            QCOMPARE(ask(port, block.mid(lastPiece), expected.size()).bytes, expected);
        }
        QTRY_COMPARE(imageSpy.count(), 1);
        QCOMPARE(sim.receivedImage(), image);
        if (piece > 0) {
            // Otherwise the row would not show what it claims.
            const auto log = sim.log();
            const auto reads = std::count_if(log.cbegin(), log.cend(), [](const LogEntry &e) {
                return e.direction == LogEntry::Direction::In && e.baud == kBootloaderBaud;
            });
            // Half the number of pieces is enough, as some may be read together: 1300 / 37 / 2
            // asks for more than 17 reads, and single bytes for more than 650.
            QVERIFY2(reads > image.size() / piece / 2,
                     "the pieces reached the instrument together");
        }
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
        QCOMPARE(sim.installedVersion(), QStringLiteral("1.0.4")); // not before the restart

        QCOMPARE(ask(port, QByteArray(1, RestartCommand), 1).bytes, QByteArray(1, RestartAck));
        QTRY_COMPARE(restartSpy.count(), 1);
        QCOMPARE(restartSpy.at(0).at(0).toString(), installed);
        QCOMPARE(sim.mode(), Simulator::Mode::Firmware);
        QCOMPARE(sim.installedVersion(), installed);

        // Restarted, it speaks at the query speed again, and reports the new version.
        const QByteArray root = model.toLower().toLatin1();
        // Asked at 115200 first, where the restarted firmware has to stay silent, then at 9600.
        // The silent case waits only kSilenceMs.
        const QByteArray reply = xmlReply(root, "ver", installed.toLatin1());
        QCOMPARE(ask(port, versionQuery(model), reply.size(), kSilenceMs).bytes, QByteArray());
        QVERIFY(port.setLine(9600));
        QCOMPARE(ask(port, versionQuery(model), reply.size()).bytes, reply);

        // The evidence: the stored image, and every host byte at 115200 in the log.
        QFile flash(options.flashOutPath);
        QVERIFY(flash.open(QIODevice::ReadOnly));
        QCOMPARE(flash.readAll(), image);
        // The order is the protocol's own. The version query sent at 115200 after the restart must
        // not show up here; hostBytesAt() drops it by its note.
        const QByteArray hostStream = QByteArray(1, SyncCommand) + EraseCommand + LengthCommand
                + lengthText(image.size()) + DataCommand + image + RestartCommand;
        QCOMPARE(hostBytesAt(sim.log(), kBootloaderBaud), hostStream);

        // The log file holds what the in-memory log holds, line for line.
        QFile logFile(options.logPath);
        QVERIFY(logFile.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList lines = QString::fromUtf8(logFile.readAll()).split('\n', Qt::SkipEmptyParts);
        // The file opens with a '#' line that the in-memory log does not have, so it is taken off
        // before the counts are compared.
        QVERIFY(lines.first().startsWith('#'));
        lines.removeFirst();
        const auto log = sim.log();
        QCOMPARE(lines.size(), log.size());
        for (qsizetype i = 0; i < log.size(); ++i)
            QCOMPARE(lines.at(i), formatLogEntry(log.at(i)));
    }

    void update_logFileColumns()
    {
        LogEntry entry;
        entry.direction = LogEntry::Direction::In;
        entry.timeUs = 3012345;
        entry.baud = 115200;
        entry.bytes = QByteArray("\x0D\xAA", 2);
        // Microseconds become seconds with six decimals, 3012345 giving 3.012345, and the bytes
        // appear as a count and as hex. The tab at the end stays even though the note is empty.
        QCOMPARE(formatLogEntry(entry), QStringLiteral("3.012345\tin\t115200\t2\t0daa\t"));
        entry.direction = LogEntry::Direction::Event;
        entry.timeUs = 7;
        entry.bytes.clear();
        entry.note = QStringLiteral("bootloader mode");
        // The speed is still the 115200 set above. Without bytes the count is 0 and a dash stands
        // in the hex column, so the number of columns does not change.
        QCOMPARE(formatLogEntry(entry),
                 QStringLiteral("0.000007\tevent\t115200\t0\t-\tbootloader mode"));
    }

    void speed_bootloaderAnswersOnlyAt115200_data()
    {
        QTest::addColumn<int>("hostBaud");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<bool>("answered");

        QTest::newRow("115200 8N1") << 115200 << 1 << true;
        QTest::newRow("still at 9600") << 9600 << 1 << false;
        QTest::newRow("38400") << 38400 << 1 << false;
        QTest::newRow("57600") << 57600 << 1 << false;
        QTest::newRow("230400") << 230400 << 1 << false;
        // The right speed alone is not enough: the frame has to match as well.
        QTest::newRow("115200 with two stop bits") << 115200 << 2 << false;
    }

    void speed_bootloaderAnswersOnlyAt115200()
    {
        QFETCH(int, hostBaud);
        QFETCH(int, stopBits);
        QFETCH(bool, answered);

        QuickSimulator sim;
        RawPort port;
        QVERIFY(startInBootloader(sim, port));
        QVERIFY(port.setLine(hostBaud, stopBits));

        const QByteArray got = ask(port, QByteArray(1, SyncCommand), 1, kSilenceMs).bytes;
        QCOMPARE(got, answered ? QByteArray(1, SyncAck) : QByteArray());
        // Finds the newest incoming entry by searching from the end. The log is held in a local so
        // that both iterators belong to the same list. The result can be dereferenced because the
        // host has already sent bytes by now.
        const LogEntry last = [&] {
            const auto log = sim.log();
            return *std::find_if(log.crbegin(), log.crend(), [](const LogEntry &e) {
                return e.direction == LogEntry::Direction::In;
            });
        }();
        QCOMPARE(last.baud, hostBaud);
        // The note is what marks bytes the instrument could not take, and hostBytesAt() relies on
        // that.
        QCOMPARE(last.note.isEmpty(), answered);

        // The garbage left no trace: at the right settings the bootloader starts from its sync.
        QVERIFY(port.setLine(kBootloaderBaud));
        // The erase goes out before a new sync on purpose: it is answered only if the sync above
        // counted, which shows whether that one was taken.
        QCOMPARE(ask(port, QByteArray(1, EraseCommand), 1, kSilenceMs).bytes,
                 answered ? QByteArray(1, EraseAck) : QByteArray());
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
    }

    // A busy firmware starts its bootloader only a while after the update request: what the
    // host sends meanwhile, the sync that came with the request among it, finds nobody.
    void start_lateBootloaderMissesWhatCameBefore()
    {
        constexpr int kStartMs = 400;
        QuickSimulator sim([](Options &options) { options.bootloaderStartMs = kStartMs; });
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        // Started before the request is written, so the time measured is never shorter than the
        // time the bootloader has had.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(port.write(programRequest()));
        // Taken at the query speed, as the host lets the request go before it switches.
        const auto starting = [&sim] {
            const QList<LogEntry> log = sim.log();
            return std::any_of(log.cbegin(), log.cend(), [](const LogEntry &entry) {
                return entry.note.startsWith(QLatin1String("starting the bootloader"));
            });
        };
        // The speed must not change before the request has been taken, or the instrument would see
        // it at the wrong settings.
        QTRY_VERIFY(starting());
        QVERIFY(port.setLine(kBootloaderBaud));
        // The 100 ms limit ends well before the 400 ms start time, so the mode check below still
        // finds the firmware running.
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1, 100).bytes, QByteArray());
        QCOMPARE(sim.mode(), Simulator::Mode::Firmware);
        // Waits until 500 ms after the request, 100 ms more than the start needs. qWait() runs the
        // event loop, which the simulator needs to change its mode.
        while (clock.elapsed() < kStartMs + 100)
            QTest::qWait(20);
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
        // The lost sync left nothing behind: the bootloader starts from the next one.
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        QCOMPARE(ask(port, QByteArray(1, EraseCommand), 1).bytes, QByteArray(1, EraseAck));
        const QList<LogEntry> log = sim.log();
        QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const LogEntry &entry) {
            return entry.direction == LogEntry::Direction::In
                    && entry.note == QLatin1String("lost: the bootloader has not started yet");
        }));
    }

    void order_commandsNeedWhatComesBefore_data()
    {
        QTest::addColumn<QByteArray>("before"); // sent after the sync, answers ignored
        QTest::addColumn<QByteArray>("request");
        // Puts the command byte in front of the text, so a row sends both in one write.
        const auto length = [](const char *text) {
            return LengthCommand + QByteArray(text);
        };

        QTest::newRow("data command without a length")
                << QByteArray() << QByteArray(1, DataCommand);
        QTest::newRow("length without digits") << QByteArray() << length("DATA::");
        QTest::newRow("length with a stray letter") << QByteArray() << length("DATA:12x:");
        QTest::newRow("length without its prefix") << QByteArray() << length("1300:");
        QTest::newRow("length of zero") << QByteArray() << length("DATA:0:");
        QTest::newRow("length beyond the flash") << QByteArray() << length("DATA:99999999:");
        // A refused length must not count as a length: the data command after it has to stay as
        // unanswered as in the first row.
        QTest::newRow("data command after a refused length")
                << length("DATA:0:") << QByteArray(1, DataCommand);
        QTest::newRow("unknown command byte") << QByteArray() << QByteArray(1, '\x55');
    }

    void order_commandsNeedWhatComesBefore()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, request);

        QuickSimulator sim;
        RawPort port;
        QVERIFY(startInBootloader(sim, port));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        // The answer is not checked here; the call only gives the simulator time to deal with the
        // bytes before the real request.
        if (!before.isEmpty())
            ask(port, before, 1, kSilenceMs);

        QCOMPARE(ask(port, request, 1, kSilenceMs).bytes, QByteArray());
        // And the bootloader still takes a proper command after it.
        QVERIFY(port.write(QByteArray(1, LengthCommand)));
        // The acknowledgement shows that the refused request left no half-read command behind that
        // would swallow these bytes.
        QCOMPARE(ask(port, lengthText(700), 1).bytes, QByteArray(1, LengthAck));
    }

    void order_nothingBeforeTheSync()
    {
        QuickSimulator sim;
        RawPort port;
        QVERIFY(startInBootloader(sim, port));

        // The restart byte is among them: had it been obeyed, the mode check below would find the
        // firmware. Each command gets 75 ms of silence.
        for (const char command : { EraseCommand, DataCommand, RestartCommand })
            QCOMPARE(ask(port, QByteArray(1, command), 1, kSilenceMs / 2).bytes, QByteArray());
        QVERIFY(port.write(QByteArray(1, LengthCommand)));
        QCOMPARE(ask(port, lengthText(700), 1, kSilenceMs).bytes, QByteArray());
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        QCOMPARE(ask(port, QByteArray(1, EraseCommand), 1).bytes, QByteArray(1, EraseAck));
    }

    void restart_withoutAnImageKeepsTheVersion()
    {
        QuickSimulator sim;
        QSignalSpy restartSpy(&sim, &Simulator::restarted);
        RawPort port;
        QVERIFY(startInBootloader(sim, port));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        QCOMPARE(ask(port, QByteArray(1, EraseCommand), 1).bytes, QByteArray(1, EraseAck));
        QCOMPARE(ask(port, QByteArray(1, RestartCommand), 1).bytes, QByteArray(1, RestartAck));
        QTRY_COMPARE(restartSpy.count(), 1);
        // The erase was acknowledged, yet without a complete image the restart falls back to the
        // version from before.
        QCOMPARE(sim.installedVersion(), QStringLiteral("1.0.4"));
        QCOMPARE(sim.receivedImage(), QByteArray());
    }

    void restart_afterAnUnfinishedImageKeepsTheVersion()
    {
        QuickSimulator sim;
        QSignalSpy restartSpy(&sim, &Simulator::restarted);
        RawPort port;
        QVERIFY(startInBootloader(sim, port));
        const QByteArray image = makeFirmwareImage(1300, "9.9.9");
        QVERIFY(beginTransfer(port, image.size()));
        // One block of 1300 bytes leaves 788 to come, so the next byte opens the second block. A
        // block is echoed only once it is whole, hence the silence expected below.
        QCOMPARE(ask(port, image.left(kBlockSize), kBlockSize).bytes, image.left(kBlockSize));
        QCOMPARE(sim.imageBytesReceived(), kBlockSize);
        // A restart byte in the middle of the image is image data, not a command.
        QCOMPARE(ask(port, QByteArray(1, RestartCommand), 1, kSilenceMs).bytes, QByteArray());
        QCOMPARE(restartSpy.count(), 0);
        QCOMPARE(sim.imageBytesReceived(), kBlockSize + 1);
    }

    void erase_takesItsTime()
    {
        QuickSimulator sim([](Options &options) { options.eraseTimeMs = 300; });
        RawPort port;
        QVERIFY(startInBootloader(sim, port));
        ask(port, QByteArray(1, SyncCommand), 1);

        const Answer erase = ask(port, QByteArray(1, EraseCommand), 1);
        QCOMPARE(erase.bytes, QByteArray(1, EraseAck));
        // A lower bound 10% under the 300 ms set above. If no answer came the value would be -1,
        // which fails too.
        QVERIFY2(erase.firstByteAfterMs >= 270,
                 qPrintable(QString::number(erase.firstByteAfterMs)));
    }

    void pacing_echoTakesTheLineTime()
    {
        QuickSimulator sim([](Options &options) { options.paced = true; });
        RawPort port;
        QVERIFY(startInBootloader(sim, port));
        // Two blocks: the first is timed, and its echo carries no status byte because another
        // block follows.
        const QByteArray image = makeFirmwareImage(1024, {});
        QVERIFY(beginTransfer(port, image.size()));

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(ask(port, image.left(kBlockSize), kBlockSize).bytes, image.left(kBlockSize));
        const qint64 elapsed = clock.elapsed();
        // The block comes in and its echo goes out at 11520 bytes/s: about 89 ms in all. A lower
        // bound only; a busy machine is slower, never faster.
        const double lineMs = 2 * kBlockSize * 10 * 1000.0 / kBootloaderBaud;
        // Each byte takes 10 bits on the line, and the block crosses it twice: 2 * 512 * 10 /
        // 115200 s is 88.9 ms, so at least 80 ms must pass.
        QVERIFY2(elapsed >= 0.9 * lineMs,
                 qPrintable(
                         QStringLiteral("%1 ms for %2 ms of line time").arg(elapsed).arg(lineMs)));

        // Pacing switched off by the test: the rest of the image as fast as the loop goes.
        sim.setPaced(false);
        QVERIFY(!sim.isPaced());
        // The second block is the last one, so its echo ends with the status byte.
        const QByteArray rest = image.mid(kBlockSize) + StatusOk;
        QCOMPARE(ask(port, image.mid(kBlockSize), rest.size()).bytes, rest);
        QCOMPARE(sim.receivedImage(), image);
    }
};

// Needs no display, only a core application with an event loop. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBootloader)
#include "tst_bootloader.moc"
