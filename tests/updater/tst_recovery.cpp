// The recovery of an instrument left in its bootloader: the update sequence from update mode on,
// without the update request its firmware would have taken, to a restart into the new image.
#include "updatedriver.h"

#include <QFile>
#include <QtTest>

class Recovery : public QObject
{
    Q_OBJECT

private slots:
    void recovery_inBootloader_writesTheImageWithoutAnUpdateRequest();
    void recovery_bootloaderLeftInsideAnExchange_data();
    void recovery_bootloaderLeftInsideAnExchange();
    void recovery_silentBootloaderGivesUpWithoutFlooding();
};

void Recovery::recovery_inBootloader_writesTheImageWithoutAnUpdateRequest()
{
    rq4x0sim::Options options;
    options.paced = false;
    options.eraseTimeMs = 50;
    options.startInBootloader = true;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    run.updater.setTimingForTesting({ 30ms, 200ms, 10ms, 1500ms });
    run.seen.clear();

    run.updater.prepareRecovery();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
    QCOMPARE(run.names().count("updateCompleted"), 1);
    QCOMPARE(run.valuesOf("errorMessage"), QStringList());
    // The notifications of a preparation, then the bootloader entry as after the request.
    const QList<Notification> expectedStart {
        { "message", "Reading binary file info..." },
        { "updateModeOn", "true" },
        { "percent", "0.0" },
        { "currentStep", "1" },
        { "message", "Preparing for update..." },
        { "updateStarted", QString() },
    };
    QCOMPARE(run.seen.mid(0, expectedStart.size()), expectedStart);

    QFile image(SerialUpdater::_binaryFilesURL.at(0));
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(run.sim->receivedImage(), image.readAll());
    QTRY_COMPARE(run.sim->installedVersion(), QStringLiteral("1.0.6"));
    for (const rq4x0sim::LogEntry &entry : run.sim->log())
        QVERIFY(entry.direction != rq4x0sim::LogEntry::Direction::In
                || !entry.bytes.contains("<PROGRAM>"));
}

namespace {

// host -> bootloader: the exchange of an earlier host, up to where it let go.
const QByteArray kSync(1, '\x0D');
const QByteArray kEraseLengthData = QByteArray("\x02\x03") + "DATA:146656:" + '\x04';

QByteArray imageStart(qsizetype bytes)
{
    QFile image(SerialUpdater::_binaryFilesURL.at(0));
    return image.open(QIODevice::ReadOnly) ? image.read(bytes) : QByteArray();
}

qsizetype hostBytesHeard(const rq4x0sim::Simulator &sim)
{
    qsizetype heard = 0;
    for (const rq4x0sim::LogEntry &entry : sim.log()) {
        if (entry.direction == rq4x0sim::LogEntry::Direction::In)
            heard += entry.bytes.size();
    }
    return heard;
}

} // namespace

// An earlier host let go in the middle of an exchange, and a bootloader that keeps its state is
// still in it: recovery brings it out, writes the whole image and restarts it once, onto the
// whole image. The bootloader that starts afresh when the host lets go takes the same course.
void Recovery::recovery_bootloaderLeftInsideAnExchange_data()
{
    QTest::addColumn<bool>("keepsState");
    QTest::addColumn<QByteArray>("earlierHost");

    const QList<QPair<const char *, QByteArray>> leftAt {
        { "between commands", kSync },
        { "inside the length text", kSync + "\x02\x03" + "DATA:146" },
        { "after the data command", kSync + kEraseLengthData },
        { "inside the first block", kSync + kEraseLengthData + imageStart(200) },
        { "inside a later block", kSync + kEraseLengthData + imageStart(5 * 512 + 300) },
        { "between blocks", kSync + kEraseLengthData + imageStart(3 * 512) },
        { "inside the last block", kSync + kEraseLengthData + imageStart(146656 - 7) },
    };
    for (const auto &[name, bytes] : leftAt) {
        QTest::addRow("%s, state kept", name) << true << bytes;
        QTest::addRow("%s, started afresh", name) << false << bytes;
    }
}

void Recovery::recovery_bootloaderLeftInsideAnExchange()
{
    QFETCH(bool, keepsState);
    QFETCH(QByteArray, earlierHost);

    rq4x0sim::Options options;
    options.paced = false;
    options.eraseTimeMs = 20;
    options.startInBootloader = true;
    options.bootloaderKeepsState = keepsState;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    SerialUpdater::Timing timing { 20ms, 100ms, 10ms, 3000ms };
    timing.bootloaderAnswerWait = 200ms;
    run.updater.setTimingForTesting(timing);
    // What is tested is the way into the exchange; the image then goes at the line's speed.
    run.updater.setPacing(SerialUpdater::Pacing::Prompt);

    // The earlier host, at the bootloader's speed, one block at a time as it would have sent them.
    run.port.close();
    run.port.setBaudRate(rq4x0sim::kBootloaderBaud);
    QVERIFY(run.port.open(QIODevice::ReadWrite));
    for (qsizetype at = 0; at < earlierHost.size(); at += 512) {
        QCOMPARE(run.port.write(earlierHost.mid(at, 512)),
                 qMin<qsizetype>(512, earlierHost.size() - at));
        QVERIFY(run.port.waitForBytesWritten(1000));
        QTest::qWait(20);
    }
    QTRY_COMPARE(hostBytesHeard(*run.sim), earlierHost.size());
    QTest::qWait(100);
    run.port.close();
    run.port.setBaudRate(9600);
    QVERIFY(run.port.open(QIODevice::ReadWrite));
    QSignalSpy restarts(run.sim.get(), &rq4x0sim::Simulator::restarted);

    run.seen.clear();
    run.updater.prepareRecovery();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
    QCOMPARE(run.valuesOf("errorMessage"), QStringList());
    QCOMPARE(run.names().count("updateCompleted"), 1);
    QFile image(SerialUpdater::_binaryFilesURL.at(0));
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(run.sim->receivedImage(), image.readAll());
    QTRY_COMPARE(run.sim->installedVersion(), QStringLiteral("1.0.6"));
    QCOMPARE(restarts.count(), 1);
}

// A bootloader that answers nothing at all: one block of syncs shows that nobody listens, and the
// recovery says so instead of sending a megabyte into the silence.
void Recovery::recovery_silentBootloaderGivesUpWithoutFlooding()
{
    rq4x0sim::Options options;
    options.paced = false;
    options.startInBootloader = true;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    const std::optional<rq4x0sim::Fault> mute =
            rq4x0sim::parseFault(QStringLiteral("no-answer@sync*0"));
    QVERIFY(mute && run.sim->injectFault(*mute));
    run.updater.setTimingForTesting({ 20ms, 100ms, 10ms, 5000ms });
    run.seen.clear();

    QElapsedTimer clock;
    clock.start();
    run.updater.prepareRecovery();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 20000);
    QCOMPARE(run.valuesOf("errorMessage"), QStringList { "Instrument is not responding!" });
    QCOMPARE(run.names().count("updateFailed"), 1);
    QCOMPARE(hostBytesHeard(*run.sim), 1 + 512);
    QVERIFY(run.sim->receivedImage().isEmpty());
}

QTEST_GUILESS_MAIN(Recovery)
#include "tst_recovery.moc"
