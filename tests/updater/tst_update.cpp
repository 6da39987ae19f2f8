// Every way an update ends, injected through the simulator at a faster pacing: the error texts
// in the order the window sees them, the end state, and the failure notice that follows. What
// happens at an echo or at the image's end is shown on a cut-down image of three blocks.
#include "cutdownimage.h"
#include "updatedriver.h"

#include <QtTest>

using rq4x0sim::Fault;
using rq4x0sim::Step;
using Kind = rq4x0sim::Fault::Kind;

namespace {

// Received bytes gather for this long from the first one on and are then judged together, so what
// arrives within one tick counts as one answer.
constexpr auto kTick = 30ms;
// The failure notice follows the cancellation by this delay, and the tests wait multiples of it to
// show that no further notice comes.
constexpr auto kStepDelay = 200ms;
// How long a silent instrument is waited for. It must stay well above the tick and the simulator's
// 50 ms erase, or good updates would be cancelled too.
constexpr auto kDeadline = 1500ms;

// Where the test itself takes the port away from the updater, as a pulled cable would.
enum class CloseAt {
    // The failure, if there is one, comes from the faults injected into the simulator.
    Never,
    // Closed when updateStarted arrives, ahead of startUpdate(), so the very first command byte is
    // refused. The next three values close the port from readyRead instead, with an
    // acknowledgement already received.
    BeforeSync,
    AfterSyncAck,
    AfterEraseAck,
    AfterLengthAck,
    AfterLastEcho
};

rq4x0sim::Options fastInstrument()
{
    rq4x0sim::Options options;
    options.paced = false;
    // Has to stay below kDeadline, because useFastTiming() shortens the erase deadline as well. A
    // test with a longer erase needs its own timing.
    options.eraseTimeMs = 50;
    return options;
}

void useFastTiming(UpdateDriver &run)
{
    // In order: the tick, the step delay, the pause after a refused command byte, the answer
    // deadline and the erase deadline. Without the fifth value the erase deadline would keep its
    // default of at least 60 s, and the row "silent at erase" would wait that long.
    run.updater.setTimingForTesting({ kTick, kStepDelay, 10ms, kDeadline, kDeadline });
}

// The test pulls the port when the updater has just received the acknowledgement `closeAt`
// names (before the sync: as the update starts; after the last echo: once the short last block's
// echo and the status byte of a cut-down image are in).
void closePortAt(UpdateDriver &run, CloseAt closeAt, QObject *context)
{
    if (closeAt == CloseAt::Never)
        return;
    if (closeAt == CloseAt::BeforeSync) {
        run.reopenForBootloader = false;
        QObject::connect(&run.updater, &SerialUpdater::updateStarted, &run.updater, [&run] {
            run.port.close();
            run.updater.startUpdate();
        });
        return;
    }
    if (closeAt == CloseAt::AfterLastEcho) {
        const qint64 lastEchoAndStatus = kCutDownImageSize - kCutDownLastBlock * 512 + 1;
        QObject::connect(&run.port, &QSerialPort::readyRead, context, [&run, lastEchoAndStatus] {
            if (run.updater.currentStep() == SerialUpdater::SendingFileData
                && run.sim->imageBytesReceived() == kCutDownImageSize
                && run.updater.receiveBuffer().size() >= lastEchoAndStatus)
                run.port.close();
        });
        return;
    }
    const SerialUpdater::UpdateSteps closeIn = closeAt == CloseAt::AfterSyncAck
            ? SerialUpdater::Syncing
            : closeAt == CloseAt::AfterEraseAck ? SerialUpdater::ErasingFlash
                                                : SerialUpdater::SendingFileLength;
    // Connected after the updater's own receive path, so the acknowledgement is already in its
    // buffer when the port goes.
    QObject::connect(&run.port, &QSerialPort::readyRead, context, [&run, closeIn] {
        if (run.updater.currentStep() == closeIn && !run.updater.receiveBuffer().isEmpty())
            run.port.close();
    });
}

} // namespace

Q_DECLARE_METATYPE(CloseAt)
Q_DECLARE_METATYPE(InstrumentLeft)
Q_DECLARE_METATYPE(SerialUpdater::Pacing)

class UpdateEnds : public QObject
{
    Q_OBJECT

private slots:
    void failure_cancelsAndNotifies_data();
    void failure_cancelsAndNotifies();
    void failure_leavesTheInstrumentWhereItsLastCommandDid_data();
    void failure_leavesTheInstrumentWhereItsLastCommandDid();
    void restartNotSent_endsWithoutNotice();
    void slowErase_isWaitedOut();
    void abort_leavesProgressAndNotifiesNothing();
    void unknownModel_refusedBeforeUpdateMode();
    void extraByteAfterSyncIsTakenAsEraseAck_data();
    void extraByteAfterSyncIsTakenAsEraseAck();
    void lateBootloader_isOfferedTheSyncAgain_data();
    void lateBootloader_isOfferedTheSyncAgain();
    void bytesDuringPreparationAreDropped();
    void bytesAfterRestartGoToReplyScanner();
    void echoSplitWithinOneTickStillPasses();
    void refusingPort_delaysNoOtherUpdate();
};

// Each row causes one failure, either by a simulator fault or by closing the port, and names the
// exact list of error texts it must give. A wrong acknowledgement, silence and a refused command
// at the same step have different texts, so a row also shows which check caught the failure.
void UpdateEnds::failure_cancelsAndNotifies_data()
{
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<CloseAt>("closeAt");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<qint64>("imageSize"); // of a cut-down image to send; 0: the catalogue's

    const QString notResponding = QStringLiteral("Instrument is not responding!");
    const QString transfer =
            QStringLiteral("Problem transfering data - Failed to update firmware.");
    const QList<Fault> none;
    // Zero leaves the updater's own choice of image in place; the test substitutes an image just
    // for sizes above zero.
    const qint64 catalogue = 0;
    const qint64 cutDown = kCutDownImageSize;

    QTest::newRow("sync not acknowledged")
            << QList<Fault> { fault(Kind::WrongAck, Step::Sync) } << CloseAt::Never
            << QStringList { "Failed to sync instrument!" } << catalogue;
    QTest::newRow("erase not acknowledged")
            << QList<Fault> { fault(Kind::WrongAck, Step::Erase) } << CloseAt::Never
            << QStringList { "Failed to erase flash!" } << catalogue;
    QTest::newRow("length not acknowledged")
            << QList<Fault> { fault(Kind::WrongAck, Step::Length) } << CloseAt::Never
            << QStringList { "Failed to send data length!" } << catalogue;
    QTest::newRow("data command not acknowledged")
            << QList<Fault> { fault(Kind::WrongAck, Step::DataCommand) } << CloseAt::Never
            << QStringList { "Failed to initiate file transfer!" } << catalogue;
    QTest::newRow("restart not acknowledged")
            << QList<Fault> { fault(Kind::WrongAck, Step::Restart) } << CloseAt::Never
            << QStringList { "Failed to restart instrument!" } << cutDown;
    // The error is the transfer one and not "not responding": the 511 bytes that did arrive are
    // judged at the tick, and a short echo counts as a wrong one.
    QTest::newRow("echo one byte short") << QList<Fault> { fault(Kind::EchoShort, Step::Data, 3) }
                                         << CloseAt::Never << QStringList { transfer } << catalogue;
    // A whole block between two others.
    QTest::newRow("echo byte corrupted")
            << QList<Fault> { fault(Kind::EchoCorrupt, Step::Data, 1, 17) } << CloseAt::Never
            << QStringList { transfer } << cutDown;
    // The short last block, whose echo the status byte follows.
    QTest::newRow("last echo corrupted")
            << QList<Fault> { fault(Kind::EchoCorrupt, Step::Data, kCutDownLastBlock, 5) }
            << CloseAt::Never << QStringList { transfer } << cutDown;
    QTest::newRow("status byte not zero")
            << QList<Fault> { fault(Kind::WrongAck, Step::Status, Fault::kAnyBlock, {}, "\x01") }
            << CloseAt::Never << QStringList { transfer } << cutDown;
    // The last echo arrives whole but without the byte after it. As bytes did come in, this is
    // judged as a bad transfer and not as silence.
    QTest::newRow("status byte missing") << QList<Fault> { fault(Kind::EchoShort, Step::Status) }
                                         << CloseAt::Never << QStringList { transfer } << cutDown;
    QTest::newRow("silent at sync") << QList<Fault> { fault(Kind::NoAnswer, Step::Sync) }
                                    << CloseAt::Never << QStringList { notResponding } << catalogue;
    QTest::newRow("silent at erase")
            << QList<Fault> { fault(Kind::NoAnswer, Step::Erase) } << CloseAt::Never
            << QStringList { notResponding } << catalogue;
    QTest::newRow("silent at length")
            << QList<Fault> { fault(Kind::NoAnswer, Step::Length) } << CloseAt::Never
            << QStringList { notResponding } << catalogue;
    // Block numbers start at 0, so this row needs an image of at least 43 blocks, which the
    // cut-down one does not have.
    QTest::newRow("silent at a block")
            << QList<Fault> { fault(Kind::NoAnswer, Step::Data, 42) } << CloseAt::Never
            << QStringList { notResponding } << catalogue;
    // The image is in: what is missing is the instrument's word that it restarted.
    QTest::newRow("silent at restart")
            << QList<Fault> { fault(Kind::NoAnswer, Step::Restart) } << CloseAt::Never
            << QStringList { "Failed to restart instrument!" } << cutDown;
    // The loss of the port is the one error shown; no deadline or transfer error may follow it for
    // the same update.
    QTest::newRow("port vanishes mid-transfer")
            << QList<Fault> { fault(Kind::Vanish, Step::Data, 10, -1) } << CloseAt::Never
            << QStringList { "The instrument's port closed. Check the cable." } << catalogue;
    QTest::newRow("sync command refused")
            << none << CloseAt::BeforeSync << QStringList { "Failed to send sync command" }
            << catalogue;
    // The sync itself passes, since its acknowledgement was received before the port closed. What
    // fails is the write of the next command, hence the text of the erase step; the two rows below
    // work the same way, one step further on.
    QTest::newRow("erase command refused")
            << none << CloseAt::AfterSyncAck << QStringList { "Failed to erase instrument flash!" }
            << catalogue;
    QTest::newRow("length command refused")
            << none << CloseAt::AfterEraseAck
            << QStringList { "Failed to send firmware length opcode!" } << catalogue;
    QTest::newRow("data command refused")
            << none << CloseAt::AfterLengthAck << QStringList { "Failed to send file data opcode" }
            << catalogue;
}

void UpdateEnds::failure_cancelsAndNotifies()
{
    QFETCH(QList<Fault>, faults);
    QFETCH(CloseAt, closeAt);
    QFETCH(QStringList, errors);
    QFETCH(qint64, imageSize);

    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    useFastTiming(run);
    if (imageSize > 0)
        QVERIFY(sendImageInstead(run.updater, run.dir.path(), cutDownImage(imageSize)));
    QVERIFY(run.identify());
    for (const Fault &f : faults)
        QVERIFY(run.sim->injectFault(f));
    closePortAt(run, closeAt, this);

    run.seen.clear();
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
    QTest::qWait(int(kStepDelay.count()));

    QCOMPARE(run.valuesOf("errorMessage"), errors);
    QCOMPARE(run.names().count("updateFailed"), 1);
    QCOMPARE(run.names().count("updateCompleted"), 0);
    QCOMPARE(run.updater.currentStep(), SerialUpdater::NotUpdating);
    QCOMPARE(run.updater.updateModeOn(), false);
    QCOMPARE(run.updater.percent(), QStringLiteral("0.0"));
    QCOMPARE(run.updater.transferError(), false);
    QVERIFY(run.valuesOf("currentStep").contains(QString::number(SerialUpdater::Canceling)));
    // The notice comes one step delay after the cancellation.
    const qint64 cancelled = run.timeOf("updateModeOn", "false");
    QVERIFY(cancelled >= 0);
    QVERIFY2(run.timeOf("updateFailed") - cancelled >= kStepDelay.count() - 20,
             qPrintable(QString::number(run.timeOf("updateFailed") - cancelled)));
}

// The firmware stays until the erase command reaches the instrument, and once the restart has
// reached it the new firmware may run; in between the update leaves it in its bootloader.
void UpdateEnds::failure_leavesTheInstrumentWhereItsLastCommandDid_data()
{
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<CloseAt>("closeAt");
    QTest::addColumn<qint64>("imageSize"); // of a cut-down image to send; 0: the catalogue's
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<InstrumentLeft>("left");
    const QList<Fault> none;
    const qint64 catalogue = 0;
    const qint64 cutDown = kCutDownImageSize;
    // Before the erase reached it, its flash is as it was, though it waits in its bootloader.
    QTest::newRow("sync not acknowledged")
            << QList<Fault> { fault(Kind::WrongAck, Step::Sync) } << CloseAt::Never << catalogue
            << false << InstrumentLeft::InBootloader;
    QTest::newRow("sync command refused")
            << none << CloseAt::BeforeSync << catalogue << false << InstrumentLeft::InBootloader;
    QTest::newRow("erase command refused")
            << none << CloseAt::AfterSyncAck << catalogue << false << InstrumentLeft::InBootloader;
    QTest::newRow("erase not acknowledged")
            << QList<Fault> { fault(Kind::WrongAck, Step::Erase) } << CloseAt::Never << catalogue
            << true << InstrumentLeft::Erased;
    QTest::newRow("length command refused")
            << none << CloseAt::AfterEraseAck << catalogue << true << InstrumentLeft::Erased;
    QTest::newRow("data command refused")
            << none << CloseAt::AfterLengthAck << catalogue << true << InstrumentLeft::Erased;
    QTest::newRow("echo byte corrupted")
            << QList<Fault> { fault(Kind::EchoCorrupt, Step::Data, 1, 17) } << CloseAt::Never
            << cutDown << true << InstrumentLeft::Erased;
    // The status byte said the image is good; the restart never reached the bootloader.
    QTest::newRow("restart not sent")
            << none << CloseAt::AfterLastEcho << cutDown << true << InstrumentLeft::ImageIn;
    QTest::newRow("restart not acknowledged")
            << QList<Fault> { fault(Kind::WrongAck, Step::Restart) } << CloseAt::Never << cutDown
            << false << InstrumentLeft::RestartSent;
    // A wrong answer to the erase, and after it a reply that is not well-formed, read once the
    // update has ended: no firmware answered for all that.
    QTest::newRow("erase answered wrongly, then a reply not well-formed") << QList<Fault> {
        fault(Kind::WrongAck, Step::Erase),
        fault(Kind::ExtraByte, Step::Erase, Fault::kAnyBlock, {}, "<rq460><x></rq460>")
    } << CloseAt::Never << catalogue << true << InstrumentLeft::Erased;
}

void UpdateEnds::failure_leavesTheInstrumentWhereItsLastCommandDid()
{
    QFETCH(QList<Fault>, faults);
    QFETCH(CloseAt, closeAt);
    QFETCH(qint64, imageSize);
    QFETCH(bool, inBootloader);
    QFETCH(InstrumentLeft, left);

    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    useFastTiming(run);
    if (imageSize > 0)
        QVERIFY(sendImageInstead(run.updater, run.dir.path(), cutDownImage(imageSize)));
    QVERIFY(run.identify());
    for (const Fault &f : faults)
        QVERIFY(run.sim->injectFault(f));
    closePortAt(run, closeAt, this);
    QSignalSpy finished(&run.updater, &SerialUpdater::updateFinished);

    run.updater.prepareInstrument();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    // Whatever came after the failure has been read.
    QTest::qWait(int(kStepDelay.count()));
    const UpdateResult result = finished.first().first().value<UpdateResult>();
    QVERIFY(!result.succeeded());
    QCOMPARE(result.left, left);
    QCOMPARE(run.updater.whereLeft(), left);
    QCOMPARE(run.updater.leftInBootloader(), inBootloader);
    QCOMPARE(run.updater.instrumentState() == SerialUpdater::InBootloader, inBootloader);
}

// The image is in and verified, but the restart command cannot be written. This end differs from
// the failures above: a message asks for a manual restart, and neither an error nor a notice is
// sent.
void UpdateEnds::restartNotSent_endsWithoutNotice()
{
    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    useFastTiming(run);
    QVERIFY(sendImageInstead(run.updater, run.dir.path(), cutDownImage()));
    QVERIFY(run.identify());
    // The port goes once the short last block's echo and the status byte are in.
    const qint64 lastEchoAndStatus = kCutDownImageSize - kCutDownLastBlock * 512 + 1;
    // The buffer size alone would not do, because the 512-byte echo of an earlier block can reach
    // it too; the simulator's byte count makes sure the last block has been sent. The port closes
    // before the tick, so the echo is still judged good and the restart command is the first write
    // refused.
    connect(&run.port, &QSerialPort::readyRead, this, [&] {
        if (run.updater.currentStep() == SerialUpdater::SendingFileData
            && run.sim->imageBytesReceived() == kCutDownImageSize
            && run.updater.receiveBuffer().size() >= lastEchoAndStatus)
            run.port.close();
    });
    run.seen.clear();
    run.updater.prepareInstrument();
    // Waits for update mode to end, since neither updateFailed nor updateCompleted comes here to
    // wait for.
    QTRY_COMPARE_WITH_TIMEOUT(run.updater.updateModeOn(), false, 60000);
    // More than two step delays, in which a notice would have shown up.
    QTest::qWait(500);
    QCOMPARE(run.updater.message(),
             QStringLiteral("Failed to restart! Please manually restart instrument."));
    QCOMPARE(run.updater.currentStep(), SerialUpdater::NotUpdating);
    QCOMPARE(run.updater.percent(), QStringLiteral("0.0"));
    QCOMPARE(run.updater.transferError(), false);
    QCOMPARE(run.valuesOf("errorMessage"), QStringList());
    QCOMPARE(run.names().count("updateFailed"), 0);
    QCOMPARE(run.names().count("updateCompleted"), 0);
    // The last step shown before giving up was the restart.
    const QStringList steps = run.valuesOf("currentStep");
    // The step goes from 8 straight to 0, which is NotUpdating, with no cancelling step in
    // between.
    QCOMPARE(steps.mid(steps.size() - 3), QStringList({ "7", "8", "0" }));
}

// A flash erase that takes far longer than any other answer is waited out: cancelling it would
// leave the instrument in its bootloader with nothing to start.
void UpdateEnds::slowErase_isWaitedOut()
{
    rq4x0sim::Options options = fastInstrument();
    // More than thirteen times kDeadline, so an erase held to the ordinary answer deadline would
    // be cancelled long before it ends.
    options.eraseTimeMs = 20000;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    // useFastTiming() would shorten the erase deadline to 1500 ms. With four values given, that
    // field keeps its default, which the next two checks confirm and require to be at least 60 s.
    SerialUpdater::Timing timing { kTick, kStepDelay, 10ms, kDeadline };
    QCOMPARE(timing.eraseDeadline, SerialUpdater::defaultTiming().eraseDeadline);
    QVERIFY(timing.eraseDeadline >= 60s);
    run.updater.setTimingForTesting(timing);
    QVERIFY(run.identify());
    QSignalSpy finished(&run.updater, &SerialUpdater::updateFinished);
    run.seen.clear();
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
    QCOMPARE(run.valuesOf("errorMessage"), QStringList());
    QCOMPARE(run.names().count("updateCompleted"), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY(finished.first().first().value<UpdateResult>().succeeded());
    // The erase step is left once its acknowledgement is in, so the time from step 3 to step 4 has
    // to cover the 20 s erase, less one second of leeway. This shows that the simulator really was
    // slow.
    QVERIFY(run.timeOf("currentStep", "4") - run.timeOf("currentStep", "3") >= 19000);
}

// An abort during preparation ends update mode quietly: progress and message stay as they were,
// and neither an error nor a failure notice follows.
void UpdateEnds::abort_leavesProgressAndNotifiesNothing()
{
    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    useFastTiming(run);
    QVERIFY(run.identify());
    run.reopenForBootloader = false;
    run.updater.prepareInstrument();
    QCOMPARE(run.updater.currentStep(), SerialUpdater::Preparing);
    // A value other than "0.0", so that a reset like the one after a failure would be noticed.
    run.updater.setPercent(QStringLiteral("0.25"));
    run.seen.clear();
    run.updater.abortUpdate();
    QTest::qWait(int(3 * kStepDelay.count()));
    // The list is exact. updateStarted still arrives after the abort; with reopenForBootloader
    // off, the driver does not go on to the bootloader because of it.
    QCOMPARE(run.names(), QStringList({ "currentStep", "updateModeOn", "updateStarted" }));
    QCOMPARE(run.updater.percent(), QStringLiteral("0.25"));
    QCOMPARE(run.updater.message(), QStringLiteral("Preparing for update..."));
}

void UpdateEnds::unknownModel_refusedBeforeUpdateMode()
{
    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    run.updater.configXML(QStringLiteral("<rq460>")); // letter case counts
    // As in the abort test, a mark that shows whether the refusal touches the progress.
    run.updater.setPercent(QStringLiteral("0.5"));
    run.seen.clear();
    run.updater.prepareInstrument();
    QTest::qWait(int(2 * kStepDelay.count()));
    QCOMPARE(run.valuesOf("errorMessage"),
             QStringList({ "Instrument is not recognized!",
                           "Update aborted: Failed to read binary file info!" }));
    // The one step reported is NotUpdating, so preparation was never entered.
    QCOMPARE(run.valuesOf("currentStep"), QStringList({ "0" }));
    QCOMPARE(run.updater.updateModeOn(), false);
    QCOMPARE(run.updater.percent(), QStringLiteral("0.5"));
    QCOMPARE(run.names().count("updateStarted"), 0);
    // Nothing is waiting to be written and the simulator is still running its firmware, so the
    // instrument was not told to enter its bootloader.
    QCOMPARE(run.port.bytesToWrite(), 0);
    QVERIFY(run.sim->mode() == rq4x0sim::Simulator::Mode::Firmware);
}

// 0xAA and a further byte in one tick: the sync passes and the further byte is taken as the
// erase acknowledgement at the next tick.
void UpdateEnds::extraByteAfterSyncIsTakenAsEraseAck_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("error");
    // The 0xAA settles the sync and 0x55 stays behind. At the next tick it is compared with the
    // awaited 0x02 and fails the erase.
    QTest::newRow("any other byte") << QByteArray("\x55") << "Failed to erase flash!";
    // 0xAA 0x02: the erase seems acknowledged at once, and the real 0x02 then arrives where
    // the length acknowledgement is awaited.
    QTest::newRow("an early erase ack") << QByteArray("\x02") << "Failed to send data length!";
}

void UpdateEnds::extraByteAfterSyncIsTakenAsEraseAck()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, error);
    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    useFastTiming(run);
    QVERIFY(run.identify());
    QVERIFY(run.sim->injectFault(fault(Kind::ExtraByte, Step::Sync, Fault::kAnyBlock, {}, extra)));
    run.seen.clear();
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 30000);
    QCOMPARE(run.valuesOf("errorMessage"), QStringList({ error }));
    // The sync must have passed before the failure, or this message would not have been shown.
    QVERIFY(run.valuesOf("message").contains("Erasing flash..."));
}

void UpdateEnds::lateBootloader_isOfferedTheSyncAgain_data()
{
    QTest::addColumn<int>("bootloaderStartMs");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<bool>("keepsState");
    QTest::addColumn<SerialUpdater::Pacing>("pacing");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("offeredAgain"); // more than one sync went out

    Fault lateSync = fault(Kind::Late, Step::Sync, Fault::kAnyBlock, 400);
    lateSync.times = 0;
    const QList<Fault> none;
    for (const bool keepsState : { false, true }) {
        const char *kind = keepsState ? ", keeps its state" : "";
        // It misses the first sync and answers the next one: at the line's pace the sync is
        // offered until then.
        QTest::addRow("starts late, prompt%s", kind)
                << 600 << none << keepsState << SerialUpdater::Pacing::Prompt << true << true;
        // The window's own pace sends the sync once, as it always did: before the erase, the
        // firmware is still there.
        QTest::addRow("starts late, tick%s", kind)
                << 600 << none << keepsState << SerialUpdater::Pacing::Tick << false << false;
        // Every sync is answered, but late: the answers to the syncs beyond the first are let go
        // before the erase, which is sent once and acknowledged by its own answer.
        QTest::addRow("answers late, prompt%s", kind)
                << 0 << QList<Fault> { lateSync } << keepsState << SerialUpdater::Pacing::Prompt
                << true << true;
        QTest::addRow("answers late, tick%s", kind) << 0 << QList<Fault> { lateSync } << keepsState
                                                    << SerialUpdater::Pacing::Tick << true << false;
    }
}

// A bootloader that is not listening yet when the sync goes out (a busy firmware starts it late)
// gets it again at a bounded pace, within the step's deadline, at the line's pace; an answer to
// an extra sync is never taken for the erase's.
void UpdateEnds::lateBootloader_isOfferedTheSyncAgain()
{
    QFETCH(int, bootloaderStartMs);
    QFETCH(QList<Fault>, faults);
    QFETCH(bool, keepsState);
    QFETCH(SerialUpdater::Pacing, pacing);
    QFETCH(bool, succeeds);
    QFETCH(bool, offeredAgain);

    rq4x0sim::Options options = fastInstrument();
    options.bootloaderStartMs = bootloaderStartMs;
    options.bootloaderKeepsState = keepsState;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    useFastTiming(run);
    run.updater.setPacing(pacing);
    QVERIFY(sendImageInstead(run.updater, run.dir.path(), cutDownImage()));
    QVERIFY(run.identify());
    for (const Fault &f : faults)
        QVERIFY(run.sim->injectFault(f));
    QSignalSpy finished(&run.updater, &SerialUpdater::updateFinished);
    run.seen.clear();
    run.updater.prepareInstrument();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    const UpdateResult result = finished.first().first().value<UpdateResult>();
    QCOMPARE(result.succeeded(), succeeds);

    // What reached the line at the bootloader's speed, up to the erase.
    int syncs = 0;
    int erases = 0;
    for (const rq4x0sim::LogEntry &entry : run.sim->log()) {
        if (entry.direction != rq4x0sim::LogEntry::Direction::In
            || entry.baud != rq4x0sim::kBootloaderBaud)
            continue;
        if (entry.bytes == QByteArray(1, rq4x0sim::SyncCommand))
            ++syncs;
        if (entry.bytes == QByteArray(1, rq4x0sim::EraseCommand))
            ++erases;
    }
    QCOMPARE(syncs > 1, offeredAgain);
    // Bounded by the step's deadline.
    QVERIFY2(syncs <= int(kDeadline / SerialUpdater::defaultTiming().syncOfferInterval) + 1,
             qPrintable(QString::number(syncs)));
    if (succeeds) {
        QCOMPARE(erases, 1);
        QCOMPARE(run.valuesOf("errorMessage"), QStringList());
        QCOMPARE(run.sim->receivedImage(), cutDownImage());
    } else {
        QCOMPARE(erases, 0);
        QCOMPARE(run.valuesOf("errorMessage"),
                 QStringList { QStringLiteral("Instrument is not responding!") });
        QCOMPARE(result.left, InstrumentLeft::InBootloader);
    }
}

// The simulator sends stray bytes on the command that prepares it for the update. Left in the
// buffer, they would be judged as the answer to the sync and fail it.
void UpdateEnds::bytesDuringPreparationAreDropped()
{
    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    useFastTiming(run);
    QVERIFY(sendImageInstead(run.updater, run.dir.path(), cutDownImage()));
    QVERIFY(run.identify());
    QVERIFY(run.sim->injectFault(fault(Kind::Garbage, Step::Program)));
    // Proof that stray bytes really were held when the update started; without it the test would
    // also pass if none had arrived.
    QByteArray heldWhenStarting;
    connect(&run.updater, &SerialUpdater::updateStarted, this,
            [&] { heldWhenStarting = run.updater.receiveBuffer(); });
    run.seen.clear();
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
    QVERIFY(!heldWhenStarting.isEmpty());
    QCOMPARE(run.names().count("updateCompleted"), 1);
    QCOMPARE(run.valuesOf("errorMessage"), QStringList());
}

// Once the restart is acknowledged, bytes after that acknowledgement are read as firmware replies
// again. The extra bytes form a whole version reply, so the version changes and nothing is left in
// the buffer.
void UpdateEnds::bytesAfterRestartGoToReplyScanner()
{
    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    useFastTiming(run);
    QVERIFY(sendImageInstead(run.updater, run.dir.path(), cutDownImage()));
    QVERIFY(run.identify());
    // Fixes the version before the update, so that 9.9.9 later can have come just from the
    // injected reply.
    QCOMPARE(run.updater.embver(), QStringLiteral("1.0.4"));
    QVERIFY(run.sim->injectFault(fault(Kind::ExtraByte, Step::Restart, Fault::kAnyBlock, {},
                                       "<rq460><ver>9.9.9</ver></rq460>")));
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
    QCOMPARE(run.names().count("updateCompleted"), 1);
    QTRY_COMPARE(run.updater.embver(), QStringLiteral("9.9.9"));
    QVERIFY(run.updater.receiveBuffer().isEmpty());
}

void UpdateEnds::echoSplitWithinOneTickStillPasses()
{
    UpdateDriver run(fastInstrument());
    QVERIFY(run.started && run.opened);
    // A long tick, so both parts of the split echo fall within one. With the usual 30 ms the first
    // part might be judged alone and fail as a short echo.
    run.updater.setTimingForTesting({ 200ms, kStepDelay, 10ms, kDeadline });
    const QByteArray image = cutDownImage();
    QVERIFY(sendImageInstead(run.updater, run.dir.path(), image));
    QVERIFY(run.identify());
    QVERIFY(run.sim->injectFault(fault(Kind::EchoSplit, Step::Data, 0, 5)));
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 30000);
    QCOMPARE(run.names().count("updateCompleted"), 1);
    QVERIFY(run.sim->pendingFaults().isEmpty()); // the echo did come in two parts
    QCOMPARE(run.sim->receivedImage(), image);
}

// Two instruments on one event loop: one port refuses the sync byte and is tried again a second
// apart, ten times; the other's update meanwhile runs at its own pace to its end.
void UpdateEnds::refusingPort_delaysNoOtherUpdate()
{
    UpdateDriver refusing(fastInstrument());
    UpdateDriver other(fastInstrument());
    QVERIFY(refusing.started && refusing.opened && other.started && other.opened);
    // The 1000 ms pause makes ten attempts last about ten seconds, and the 30 s deadlines keep
    // silence from ending the update before the attempts run out.
    refusing.updater.setTimingForTesting({ kTick, kStepDelay, 1000ms, 30000ms, 30000ms });
    useFastTiming(other);
    other.updater.setPacing(SerialUpdater::Pacing::Prompt);
    QVERIFY(refusing.identify() && other.identify());
    refusing.reopenForBootloader = false;
    connect(&refusing.updater, &SerialUpdater::updateStarted, &refusing.updater, [&] {
        refusing.port.close();
        refusing.updater.startUpdate();
    });

    refusing.seen.clear();
    refusing.updater.prepareInstrument();
    // The clock starts once the refusals are under way, so the other update runs beside them.
    QTRY_COMPARE(refusing.updater.currentStep(), SerialUpdater::Syncing);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> otherTimes;
    connect(&other.updater, &SerialUpdater::percentChanged, this,
            [&] { otherTimes << clock.elapsed(); });
    other.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(other.finished(), 30000);
    const qint64 otherDone = clock.elapsed();
    QCOMPARE(other.names().count("updateCompleted"), 1);
    // The refusing port is still being tried, which shows that the two updates did overlap.
    QVERIFY(!refusing.finished());
    qint64 longestGap = 0;
    for (qsizetype i = 1; i < otherTimes.size(); ++i)
        longestGap = qMax(longestGap, otherTimes.at(i) - otherTimes.at(i - 1));
    // One refusal's pause would be a second; the other's own steps are milliseconds apart.
    QVERIFY2(longestGap < 900, qPrintable(QString::number(longestGap)));
    // The gaps leave out a pause before the first change of percent; this bound covers the whole
    // run. Ten blocking pauses would take about 10 s.
    QVERIFY2(otherDone < 9000, qPrintable(QString::number(otherDone)));

    // The ten refused attempts together give one error, after the last of them.
    QTRY_VERIFY_WITH_TIMEOUT(refusing.finished(), 30000);
    QCOMPARE(refusing.valuesOf("errorMessage"), QStringList { "Failed to send sync command" });
}

// Runs the tests under a QCoreApplication: the event loop that serial ports and timers need,
// without a display.
QTEST_GUILESS_MAIN(UpdateEnds)
#include "tst_update.moc"
