// The captured instrument played back: answers after the captured delays and only once the host
// has sent the write they followed, the first difference in bytes or line speed reported and
// nothing answered after it (or, lenient, counted and played on), the port vanishing and coming
// back where the capture re-enumerated, how it ends, and the command's exit codes.

#include "capturehost.h"
#include "rawport.h"
#include "simprocess.h"
#include "simsupport.h"

#include "sim/capture.h"
#include "sim/replay.h"

#include <QBuffer>
#include <QtTest>

#include <csignal>

using namespace rq4x0sim;

namespace {

constexpr int kProcessTimeoutMs = 15000;
constexpr int kShortLetGoMs = 300; // tests need not wait a whole second for a host that left
// Lower bounds on captured delays: the replay never answers sooner, and a busy machine only
// makes it later, so there is no upper bound here.
constexpr int kDelaySlackMs = 40;

QByteArray json(QByteArray text)
{
    return text.replace('\'', '"');
}

const QByteArray kHeader = "{'capture':'rq4x0','format':1,'program':'rq4x0-update','version':"
                           "'1.1.0','command':'info','port':'/dev/ttyACM0','started':'x',"
                           "'model':null,'serial':null}";

// A capture of `events` (JSON with ' for "), read as the replay reads one.
Capture captureOf(const QList<QByteArray> &events)
{
    QByteArray text = json(kHeader) + '\n';
    for (const QByteArray &event : events)
        text += json(event) + '\n';
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    const CaptureReading reading = readCapture(buffer, QStringLiteral("test.jsonl"));
    if (reading.status != CaptureReading::Status::Complete)
        qWarning() << reading.message;
    return reading.capture;
}

// <WHO> answered after 300 ms; AB answered twice, after 200 and 300 ms.
Capture queryCapture()
{
    return captureOf({
            "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}", // line 2
            "{'t':1000,'event':'step','step':'Preparing'}",
            "{'t':2000,'event':'write','hex':'3c57484f3e'}", // line 4
            "{'t':302000,'event':'read','hex':'3c72713436303e3c2f72713436303e'}",
            "{'t':310000,'event':'write','hex':'4142'}", // line 6
            "{'t':510000,'event':'read','hex':'4344'}",
            "{'t':610000,'event':'read','hex':'4546'}",
            "{'t':700000,'event':'close'}",
            "{'t':710000,'event':'end','outcome':'ok','exit':0,'texts':[]}",
    });
}
const QByteArray kWhoAnswer = "<rq460></rq460>";

struct Fixture
{
    QTemporaryDir dir;
    ReplayOptions options;
    Fixture()
    {
        options.linkPath = dir.filePath(QStringLiteral("ttyRQ"));
        options.letGoMs = kShortLetGoMs;
    }
};

// The first byte of what came after `sentAtMs`, in the port's clock; -1 if nothing came.
qint64 firstArrivalMs(const RawPort &port)
{
    const auto chunks = port.chunks();
    return chunks.isEmpty() ? -1 : chunks.constFirst().atMs;
}

QString fixturePath(const char *name)
{
    return QStringLiteral(RQ4X0_CAPTURES_DIR "/%1").arg(QLatin1String(name));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestReplay : public QObject
{
    Q_OBJECT

private slots:
    // Nothing answers a write the host has not finished, however it cuts it; then each answer
    // comes no sooner than the capture's delay after the end of its write, and the log holds
    // each exchange.
    void answers_afterTheirWriteAndTheCapturedDelay()
    {
        Fixture f;
        f.options.logPath = f.dir.filePath(QStringLiteral("replay.log"));
        Replay replay(queryCapture(), f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QString error;
        QVERIFY2(replay.start(&error), qPrintable(error));
        RawPort port;
        QVERIFY2(port.open(replay.linkPath(), 9600), qPrintable(port.error()));

        QVERIFY(port.write("<WH"));
        QCOMPARE(port.readFor(450), QByteArray());
        port.clearChunks();
        qint64 sentAt = port.elapsedMs();
        QVERIFY(port.write("O>"));
        QCOMPARE(port.read(kWhoAnswer.size()), kWhoAnswer);
        QVERIFY2(firstArrivalMs(port) - sentAt >= 300 - kDelaySlackMs,
                 qPrintable(QString::number(firstArrivalMs(port) - sentAt)));

        port.clearChunks();
        sentAt = port.elapsedMs();
        QVERIFY(port.write("AB"));
        QCOMPARE(port.read(2), QByteArray("CD"));
        QVERIFY(firstArrivalMs(port) - sentAt >= 200 - kDelaySlackMs);
        port.clearChunks();
        QCOMPARE(port.read(2), QByteArray("EF"));
        QVERIFY(firstArrivalMs(port) - sentAt >= 300 - kDelaySlackMs);
        QCOMPARE(replay.answersSent(), 3);
        QVERIFY(!replay.isFinished()); // the host still has the port

        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayFollowed);
        QVERIFY2(replay.reports().constLast().contains(QLatin1String("followed the capture")),
                 qPrintable(replay.reports().join('\n')));

        replay.stop();
        const QByteArray log = readFile(f.options.logPath);
        QVERIFY(log.startsWith(kLogHeader));
        QVERIFY(log.contains("\tin\t9600\t3\t3c5748\t"));
        QVERIFY(log.contains("\tout\t9600\t2\t4344\t"));
    }

    void difference_reportedAndNothingMoreAnswered_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("report");
        QTest::newRow("a wrong byte")
                << QByteArray("<WHX>")
                << QStringLiteral(
                           "at byte 3 (step Preparing; capture line 4): expected 4f 3e 41 42, "
                           "got 58 3e");
        QTest::newRow("the first byte")
                << QByteArray("?WHO>")
                << QStringLiteral("at byte 0 (step Preparing; capture line 4): expected 3c 57 48 "
                                  "4f 3e 41 42, got 3f 57 48 4f 3e");
        QTest::newRow("a byte too many")
                << QByteArray("<WHO>AB!")
                << QStringLiteral("at byte 7 (after the capture's last write, line 6): expected "
                                  "nothing more, got 21");
    }

    void difference_reportedAndNothingMoreAnswered()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QString, report);
        Fixture f;
        Replay replay(queryCapture(), f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QVERIFY(port.write(sent));
        QTRY_VERIFY(!replay.reports().isEmpty());
        QVERIFY2(replay.reports().constFirst().contains(report),
                 qPrintable(replay.reports().join('\n')));
        // Not even what the capture answered to the bytes that did match.
        QCOMPARE(port.readFor(600), QByteArray());
        QCOMPARE(replay.answersSent(), 0);
        QVERIFY(!replay.isFinished());

        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayDiffered);
    }

    // Lenient, a difference costs nothing but its count: the capture plays on by byte count.
    void lenient_playsOnAndCounts()
    {
        Fixture f;
        f.options.lenient = true;
        Replay replay(queryCapture(), f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QVERIFY(port.write("<WXX>"));
        QCOMPARE(port.read(kWhoAnswer.size()), kWhoAnswer);
        QVERIFY(port.write("AB"));
        QCOMPARE(port.read(4), QByteArray("CDEF"));
        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayDiffered);
        QCOMPARE(replay.byteDifferences(), 2);
        const QStringList reports = replay.reports();
        QVERIFY2(reports.constFirst().contains(QLatin1String("at byte 2 ")),
                 qPrintable(reports.join('\n')));
        QVERIFY2(reports.constLast().contains(
                         QLatin1String("2 bytes, 0 pieces at another line speed")),
                 qPrintable(reports.join('\n')));
    }

    // The right bytes at the wrong speed would be garbage to the instrument.
    void speed_mismatchReported_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("report");
        QTest::newRow("another speed")
                << 115200 << 1 << QStringLiteral("line at 115200, capture at 9600");
        QTest::newRow("two stop bits")
                << 9600 << 2 << QStringLiteral("line at 9600 8N2, capture at 9600");
    }

    void speed_mismatchReported()
    {
        QFETCH(int, baud);
        QFETCH(int, stopBits);
        QFETCH(QString, report);
        Fixture f;
        Replay replay(queryCapture(), f.options);
        QVERIFY(replay.start());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), baud, stopBits));
        QVERIFY(port.write("<WHO>"));
        QTRY_VERIFY(!replay.reports().isEmpty());
        QVERIFY2(replay.reports().constFirst().contains(
                         QStringLiteral("at byte 0 (step Preparing; capture line 4): ") + report),
                 qPrintable(replay.reports().join('\n')));
        QCOMPARE(port.readFor(500), QByteArray());
        QCOMPARE(replay.speedDifferences(), 1);
        QCOMPARE(replay.exitCode(), kReplayDiffered);
    }

    // A host that switches speed right after a write may do so before the replay has read that
    // write's last bytes: they count as sent at the speed of the write that follows, if that is
    // what the capture had next, but the next write at the old speed is a difference.
    void speed_switchRightAfterAWrite_data()
    {
        QTest::addColumn<int>("secondBaud");
        QTest::addColumn<int>("speedDifferences");
        QTest::newRow("switched as captured") << 115200 << 0;
        QTest::newRow("not switched") << 9600 << 1;
    }

    void speed_switchRightAfterAWrite()
    {
        QFETCH(int, secondBaud);
        QFETCH(int, speedDifferences);
        Fixture f;
        f.options.lenient = true;
        Replay replay(captureOf({
                              "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}",
                              "{'t':1000,'event':'write','hex':'50'}",
                              "{'t':2000,'event':'baud','baud':115200}",
                              "{'t':3000,'event':'write','hex':'0d'}",
                              "{'t':4000,'event':'read','hex':'aa'}",
                              "{'t':5000,'event':'close'}",
                              "{'t':6000,'event':'end','outcome':'ok','exit':0,'texts':[]}",
                      }),
                      f.options);
        QVERIFY(replay.start());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        // The replay runs on this thread: it reads both bytes only when the loop runs again.
        QVERIFY(port.write("P"));
        QVERIFY(port.setLine(secondBaud));
        QVERIFY(port.write("\r"));
        QCOMPARE(port.read(1), QByteArray("\xaa"));
        QCOMPARE(replay.hostBytesReceived(), 2);
        QCOMPARE(replay.speedDifferences(), speedDifferences);
    }

    // Where the capture lost its port, the host's descriptor hangs up and the link goes; it comes
    // back as a new pseudo-terminal shortly before the capture's next open, not sooner.
    void reenumeration_portVanishesAndComesBack()
    {
        Fixture f;
        const Capture capture = fixtureCapture(fixturePath("reenumerate.jsonl"));
        QVERIFY(!capture.events.isEmpty());
        Replay replay(capture, f.options);
        QSignalSpy vanished(&replay, &Replay::portVanished);
        QSignalSpy restored(&replay, &Replay::portRestored);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());

        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QVERIFY(port.write(programRequest()));
        QVERIFY(port.waitForHangup());
        QCOMPARE(vanished.size(), 1);
        QVERIFY(!pathPresent(replay.linkPath()));
        port.close();
        QElapsedTimer gone;
        gone.start();

        QTRY_VERIFY_WITH_TIMEOUT(pathPresent(replay.linkPath()), 5000);
        // The capture was 1.5 s without its port; it comes back 100 ms before that.
        QVERIFY2(gone.elapsed() >= 1400 - 150, qPrintable(QString::number(gone.elapsed())));
        QCOMPARE(restored.size(), 1);
        QCOMPARE(restored.at(0).at(0).toString(), replay.slavePath());

        QVERIFY(port.open(replay.linkPath(), 115200));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayFollowed);
    }

    // A host that goes quiet while the capture still expects bytes has stopped: the verdict
    // names how far it got.
    void silence_endsAsStopped()
    {
        Fixture f;
        f.options.silenceFloorMs = 400;
        Replay replay(queryCapture(), f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());
        // A host that has not come yet is waited for, however long.
        spin(f.options.silenceFloorMs + 300);
        QVERIFY(!replay.isFinished());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QCOMPARE(ask(port, "<WHO>", kWhoAnswer.size()).bytes, kWhoAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayStopped);
        QVERIFY2(replay.reports().constLast().contains(
                         QLatin1String("stopped before the capture's end, at byte 5 of 7 (step "
                                       "Preparing; capture line 6)")),
                 qPrintable(replay.reports().join('\n')));
    }

    // The host's silence counts from the capture's last byte, not from the event just before
    // what comes next: a host that lets go and waits before it comes back, and a host that holds
    // the port after the last byte (waiting out a deadline), are both as long quiet as the
    // capture's was, and the replay neither ends nor drops the port under them.
    void silence_measuredFromTheLastByte_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("closes, waits, opens again") << true;
        QTest::newRow("holds the port after the last byte") << false;
    }
    void silence_measuredFromTheLastByte()
    {
        QFETCH(bool, comesBack);
        Fixture f;
        f.options.silenceFloorMs = 300;
        QList<QByteArray> events {
            "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}",
            "{'t':1000,'event':'write','hex':'4142'}",
            "{'t':50000,'event':'read','hex':'4344'}",
        };
        if (comesBack)
            events << "{'t':60000,'event':'close'}"
                   << "{'t':1500000,'event':'open','port':'/dev/ttyACM0','baud':9600}"
                   << "{'t':1501000,'event':'write','hex':'4546'}";
        events << "{'t':1600000,'event':'close'}"
               << "{'t':1600100,'event':'end','outcome':'ok','exit':0,'texts':[]}";
        Replay replay(captureOf(events), f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());

        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QCOMPARE(ask(port, "AB", 2).bytes, QByteArray("CD"));
        if (comesBack)
            port.close();
        spin(1200);
        QVERIFY2(finished.isEmpty(), qPrintable(replay.reports().join('\n')));
        QVERIFY(!port.hungUp());
        QVERIFY(pathPresent(replay.linkPath()));
        if (comesBack) {
            QVERIFY(port.open(replay.linkPath(), 9600));
            QVERIFY(port.write("EF"));
        }
        spin(50);
        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayFollowed);
    }

    // The capture's host closed the port for the bootloader and only then found the device
    // gone: here the device goes as the host closes, even a host quicker than the capture's,
    // which would otherwise find it still there and open it.
    void absentAfterClose_goesAsTheHostCloses()
    {
        Fixture f;
        const QByteArray request = programRequest().toHex();
        Replay replay(captureOf({
                              "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}",
                              "{'t':1000,'event':'write','hex':'" + request + "'}",
                              "{'t':1500000,'event':'close'}",
                              "{'t':1500100,'event':'absent','port':'/dev/ttyACM0'}",
                              "{'t':2000000,'event':'open','port':'/dev/ttyACM0','baud':115200}",
                              "{'t':2001000,'event':'write','hex':'0d'}",
                              "{'t':2002000,'event':'read','hex':'aa'}",
                              "{'t':2050000,'event':'close'}",
                              "{'t':2050100,'event':'end','outcome':'ok','exit':0,'texts':[]}",
                      }),
                      f.options);
        QSignalSpy vanished(&replay, &Replay::portVanished);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());

        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QVERIFY(port.write(programRequest()));
        spin(50);
        port.close();
        // Long before the capture's 1.5 s after the request.
        QTRY_COMPARE_WITH_TIMEOUT(vanished.size(), 1, 700);
        QVERIFY(!pathPresent(replay.linkPath()));
        QTRY_VERIFY_WITH_TIMEOUT(pathPresent(replay.linkPath()), 5000);
        QVERIFY(port.open(replay.linkPath(), 115200));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayFollowed);
    }

    // A write the host repeats while nothing answers it is repeated as often as the host's
    // clock allows: a few copies more or fewer than captured are the same exchange, at the end
    // of the run as in its middle, while more than that, or a repeat of an answered write, is a
    // difference. The capture: a sync offered three times unanswered, then the erase, answered.
    void repeats_unansweredCopiesMayDiffer_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("holdOpen"); // else the host lets go right after its last byte
        QTest::addColumn<int>("verdict");
        QTest::newRow("as captured") << QByteArray("\x0D\x0D\x0D\x02") << true << kReplayFollowed;
        QTest::newRow("one copy more")
                << QByteArray("\x0D\x0D\x0D\x0D\x02") << true << kReplayFollowed;
        QTest::newRow("two copies fewer") << QByteArray("\x0D\x02") << true << kReplayFollowed;
        QTest::newRow("gives up a copy sooner")
                << QByteArray("\x0D\x0D") << false << kReplayFollowed;
        QTest::newRow("four copies more")
                << QByteArray("\x0D\x0D\x0D\x0D\x0D\x0D\x0D\x02") << true << kReplayDiffered;
        QTest::newRow("the answered erase once more")
                << QByteArray("\x0D\x0D\x0D\x02\x02") << true << kReplayDiffered;
        QTest::newRow("something else") << QByteArray("\x0D\x0D\x03") << true << kReplayDiffered;
    }
    void repeats_unansweredCopiesMayDiffer()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, holdOpen);
        QFETCH(int, verdict);
        Fixture f;
        f.options.silenceFloorMs = 300;
        QList<QByteArray> events {
            "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':115200}",
            "{'t':1000,'event':'write','hex':'0d'}",
            "{'t':51000,'event':'write','hex':'0d'}",
            "{'t':101000,'event':'write','hex':'0d'}",
        };
        if (holdOpen)
            events << "{'t':151000,'event':'write','hex':'02'}"
                   << "{'t':152000,'event':'read','hex':'02'}";
        events << "{'t':200000,'event':'close'}"
               << "{'t':200100,'event':'end','outcome':'ok','exit':0,'texts':[]}";
        Replay replay(captureOf(events), f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());

        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 115200));
        for (const char byte : sent) {
            QVERIFY(port.write(QByteArray(1, byte)));
            spin(20);
        }
        if (holdOpen && verdict == kReplayFollowed)
            QCOMPARE(port.read(1), QByteArray(1, '\x02'));
        spin(50);
        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QVERIFY2(finished.at(0).at(0).toInt() == verdict, qPrintable(replay.reports().join('\n')));
    }

    // A host that closes the port and opens it again at once (as for the bootloader) is seen
    // to do both, however close together they come: the answer that follows the reopen goes
    // out, and so does everything after it.
    void closeAndReopen_bothSeen()
    {
        Fixture f;
        Replay replay(captureOf({
                              "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}",
                              "{'t':1000,'event':'write','hex':'61'}",
                              "{'t':2000,'event':'read','hex':'62'}",
                              "{'t':3000,'event':'close'}",
                              "{'t':3100,'event':'open','port':'/dev/ttyACM0','baud':9600}",
                              "{'t':20000,'event':'read','hex':'63'}",
                              "{'t':30000,'event':'write','hex':'64'}",
                              "{'t':31000,'event':'read','hex':'65'}",
                              "{'t':40000,'event':'close'}",
                              "{'t':40100,'event':'end','outcome':'ok','exit':0,'texts':[]}",
                      }),
                      f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QCOMPARE(ask(port, "a", 1).bytes, QByteArray("b"));
        port.close();
        QVERIFY(port.open(replay.linkPath(), 9600));
        QCOMPARE(port.read(1), QByteArray("c"));
        QCOMPARE(ask(port, "d", 1).bytes, QByteArray("e"));
        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayFollowed);
    }

    // A host that leaves before the captured answer was due did not follow the capture, whose
    // host was there to read it; and a host gone at once after its write is still seen to go.
    void hostGoneBeforeItsAnswer_stopped()
    {
        Fixture f;
        Replay replay(captureOf({
                              "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}",
                              "{'t':1000,'event':'write','hex':'61'}",
                              "{'t':300000,'event':'read','hex':'62'}",
                              "{'t':310000,'event':'close'}",
                              "{'t':310100,'event':'end','outcome':'ok','exit':0,'texts':[]}",
                      }),
                      f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QVERIFY(port.write("a"));
        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayStopped);
        QVERIFY2(replay.reports().constLast().contains(QLatin1String("capture line 4 was due")),
                 qPrintable(replay.reports().join('\n')));
    }

    // Half of one more copy of a write, and then the port closed, is a difference, not a copy.
    void halfACopyAtTheClose_differs()
    {
        Fixture f;
        Replay replay(captureOf({
                              "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}",
                              "{'t':1000,'event':'write','hex':'3c57484f3e'}",
                              "{'t':300000,'event':'write','hex':'3c57484f3e'}",
                              "{'t':310000,'event':'close'}",
                              "{'t':310100,'event':'end','outcome':'ok','exit':0,'texts':[]}",
                      }),
                      f.options);
        QSignalSpy finished(&replay, &Replay::finished);
        QVERIFY(replay.start());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QVERIFY(port.write("<WHO><WHO><WH"));
        spin(100);
        port.close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toInt(), kReplayDiffered);
    }

    // The host closing the port loses what it had not read, as on a real port.
    void close_discardsUnreadAnswers()
    {
        Fixture f;
        f.options.lenient = true;
        Replay replay(queryCapture(), f.options);
        QVERIFY(replay.start());
        RawPort port;
        QVERIFY(port.open(replay.linkPath(), 9600));
        QVERIFY(port.write("<WHO>"));
        QTRY_COMPARE_WITH_TIMEOUT(replay.answersSent(), 1, kReplyTimeoutMs);
        port.close();
        spin(50);
        QVERIFY(port.open(replay.linkPath(), 9600));
        QCOMPARE(port.readFor(300), QByteArray());
    }

    void command_exitCodes_data()
    {
        QTest::addColumn<QString>("capture");
        QTest::addColumn<bool>("lenient");
        QTest::addColumn<int>("hostEvents"); // how many of the capture's events the host plays
        QTest::addColumn<QByteArray>("instead"); // written instead of the capture's bytes
        QTest::addColumn<bool>("signal"); // end it with SIGTERM instead of letting it end
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("followed")
                << "update-start.jsonl" << false << -1 << QByteArray() << false << 0
                << QStringLiteral("followed the capture to its end: 45 bytes as captured, 3 "
                                  "answers");
        QTest::newRow("re-enumerated and followed")
                << "reenumerate.jsonl" << false << -1 << QByteArray() << false << 0
                << QStringLiteral("followed the capture to its end");
        QTest::newRow("differed")
                << "update-start.jsonl" << false << 0 << QByteArray("<WHO>X") << false << 1
                << QStringLiteral("differs from the capture at byte 5 (step Preparing; capture "
                                  "line 8): expected 3c 52 51");
        QTest::newRow("stopped")
                << "update-start.jsonl" << false << 5 << QByteArray() << true << 3
                << QStringLiteral("stopped before the capture's end, at byte 5 of 45 (step "
                                  "Preparing; capture line 8)");
        QTest::newRow("truncated, lenient")
                << "truncated" << true << -1 << QByteArray() << false << 0
                << QStringLiteral("warning: %1: line 17: the capture ends without its end line");
    }

    void command_exitCodes()
    {
        QFETCH(QString, capture);
        QFETCH(bool, lenient);
        QFETCH(int, hostEvents);
        QFETCH(QByteArray, instead);
        QFETCH(bool, signal);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QString path = fixturePath(qPrintable(capture));
        if (capture == QLatin1String("truncated")) {
            // The fixture without its end line, as a program that died leaves it.
            QByteArray text = readFile(fixturePath("update-start.jsonl"));
            text.truncate(text.lastIndexOf('\n', text.size() - 2) + 1);
            path = dir.filePath(QStringLiteral("truncated.jsonl"));
            QVERIFY(writeFile(path, text));
            says = says.arg(path);
        }
        const CaptureReading reading = readCapture(path);
        QVERIFY(reading.status != CaptureReading::Status::Refused);

        SimProcess sim;
        QStringList arguments { QStringLiteral("--replay"), path, QStringLiteral("--link"),
                                dir.filePath(QStringLiteral("ttyRQ")), QStringLiteral("--quiet") };
        if (lenient)
            arguments << QStringLiteral("--replay-lenient");
        QVERIFY(sim.start(arguments));
        QCOMPARE(sim.path, dir.filePath(QStringLiteral("ttyRQ")));

        RawPort port;
        if (!instead.isEmpty()) {
            QVERIFY(port.open(sim.path, 9600));
            QVERIFY(port.write(instead));
            spin(300);
            port.close();
        } else {
            QCOMPARE(playHost(reading.capture, sim.path, port, 0, hostEvents), QString());
        }
        if (signal) {
            spin(200);
            ::kill(pid_t(sim.process.processId()), SIGTERM);
        }
        QCOMPARE(sim.waitForExit(), exitCode);
        const QString errors = QString::fromLocal8Bit(sim.process.readAllStandardError());
        QVERIFY2(errors.contains(says), qPrintable(errors));
        QVERIFY(!pathPresent(sim.path)); // the link goes with it
    }

    void command_refusals_data()
    {
        QTest::addColumn<QStringList>("arguments"); // FIXTURE and DIR stand for those paths
        QTest::addColumn<QByteArray>("file"); // written at DIR/bad.jsonl
        QTest::addColumn<QString>("says");
        const QByteArray header = json(kHeader) + '\n';
        const QStringList bad { QStringLiteral("--replay"), QStringLiteral("DIR/bad.jsonl") };
        QTest::newRow("not JSON") << bad << header + "{'t':1,\n"
                                  << QStringLiteral("DIR/bad.jsonl: line 2: not a JSON object");
        QTest::newRow("newer format")
                << bad << json("{'capture':'rq4x0','format':2}\n")
                << QStringLiteral("DIR/bad.jsonl: line 1: the capture is in format 2, newer than "
                                  "this program reads (1)");
        QTest::newRow("truncated")
                << bad << header + json("{'t':0,'event':'open','port':'x','baud':9600}\n{'t'")
                << QStringLiteral("DIR/bad.jsonl: line 3: cut short in the middle of the line "
                                  "(--replay-lenient plays what there is)");
        QTest::newRow("missing file")
                << QStringList { "--replay", "DIR/none.jsonl" } << QByteArray()
                << QStringLiteral("DIR/none.jsonl: cannot be opened");
        for (const char *option : { "--model=RQ410", "--fault=late@who=5", "--line=2",
                                    "--no-pacing", "--erase-ms=5", "--flash-out=DIR/x" }) {
            const QString name = QString::fromLatin1(option).section('=', 0, 0);
            QTest::newRow(option) << QStringList { "--replay", "FIXTURE", option } << QByteArray()
                                  << QStringLiteral("%1 cannot go with --replay").arg(name);
        }
        QTest::newRow("lenient alone") << QStringList { "--replay-lenient" } << QByteArray()
                                       << QStringLiteral("--replay-lenient needs --replay");
    }

    void command_refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, file);
        QFETCH(QString, says);
        QTemporaryDir dir;
        if (!file.isEmpty())
            QVERIFY(writeFile(dir.filePath(QStringLiteral("bad.jsonl")), file));
        for (QString &argument : arguments) {
            argument.replace(QLatin1String("FIXTURE"), fixturePath("update-start.jsonl"));
            argument.replace(QLatin1String("DIR"), dir.path());
        }
        arguments << QStringLiteral("--link") << dir.filePath(QStringLiteral("ttyRQ"));
        says.replace(QLatin1String("DIR"), dir.path());
        QProcess sim;
        sim.start(QStringLiteral(RQ4X0_SIM_PATH), arguments);
        QVERIFY(sim.waitForFinished(kProcessTimeoutMs));
        QCOMPARE(sim.exitCode(), 2);
        QCOMPARE(sim.readAllStandardOutput(), QByteArray());
        const QString errors = QString::fromLocal8Bit(sim.readAllStandardError());
        QVERIFY2(errors.contains(says), qPrintable(errors));
        QVERIFY(!pathPresent(dir.filePath(QStringLiteral("ttyRQ"))));
    }
};

QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
