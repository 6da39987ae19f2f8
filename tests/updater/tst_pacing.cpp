// The two pacings of the engine against the simulator: at the prompt pacing every answer is
// judged as soon as it is whole, yet a good echo that comes in pieces, or byte by byte at the
// line's pace, still passes, a late status byte is still awaited, and every way the instrument
// can misbehave ends exactly as it does at the window's tick, but for a sync that is not
// answered: at the prompt pace it is offered again.
#include "cutdownimage.h"
#include "sim/fault.h"
#include "updatedriver.h"

#include <QFile>
#include <QtTest>

using Pacing = SerialUpdater::Pacing;
using Outcome = UpdateResult::Outcome;
Q_DECLARE_METATYPE(UpdateResult::Outcome)

namespace {

constexpr auto kTick = 10ms;
constexpr auto kStepDelay = 100ms;
constexpr auto kDeadline = 1500ms;
// The start of the real image, cut to end on a short block as the real image does.
constexpr int kImageBlocks = 12;
constexpr qint64 kImageSize = (kImageBlocks - 1) * 512 + 224; // bytes
constexpr int kLastBlock = kImageBlocks - 1;

void addFaultTable(SerialUpdater::Pacing pacing)
{
    QTest::addColumn<QStringList>("faults"); // in the simulator's command-line form
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("failedStep"); // when it fails
    QTest::addColumn<QString>("error"); // the last error text, when it fails
    QTest::addColumn<Outcome>("outcome"); // when it fails

    const QString transfer =
            QStringLiteral("Problem transfering data - Failed to update firmware.");
    const auto fails = [](const char *tag, QStringList faults, int step, const QString &error,
                          Outcome outcome = Outcome::Failed) {
        QTest::newRow(tag) << faults << false << step << error << outcome;
    };
    const auto passes = [](const char *tag, QStringList faults) {
        QTest::newRow(tag) << faults << true << 0 << QString() << Outcome::Succeeded;
    };
    passes("no fault", {});
    passes("echoes in two pieces", { "echo-split@data=100*8" });
    passes("status byte 700 ms late", { "late@status=700" });
    passes("erase acknowledged late", { "late@erase=1200" });
    // Whole and correct, in two parts nearly a tick apart; the last block, whose echo the status
    // byte follows, and one in the middle.
    passes("last echo in two parts 450 ms apart",
           { QStringLiteral("echo-split@data:%1=450").arg(kLastBlock) });
    passes("an echo in two parts 450 ms apart", { "echo-split@data:6=450" });
    fails("sync answered wrongly", { "wrong-ack@sync" }, SerialUpdater::Syncing,
          QStringLiteral("Failed to sync instrument!"));
    fails("extra byte after the sync answer", { "extra-byte@sync" }, SerialUpdater::ErasingFlash,
          QStringLiteral("Failed to erase flash!"));
    fails("length answered wrongly", { "wrong-ack@length" }, SerialUpdater::SendingFileLength,
          QStringLiteral("Failed to send data length!"));
    fails("data command answered wrongly", { "wrong-ack@data-command" },
          SerialUpdater::BeginFileTransfer, QStringLiteral("Failed to initiate file transfer!"));
    fails("echo short", { "echo-short@data:3" }, SerialUpdater::SendingFileData, transfer);
    fails("echo corrupt", { "echo-corrupt@data:3=9" }, SerialUpdater::SendingFileData, transfer);
    fails("extra byte after an echo", { "extra-byte@data:3" }, SerialUpdater::SendingFileData,
          transfer);
    fails("garbage instead of an echo", { "garbage@data:3" }, SerialUpdater::SendingFileData,
          transfer);
    fails("status byte bad", { "wrong-ack@status=0x01" }, SerialUpdater::SendingFileData, transfer);
    fails("status byte missing", { "echo-short@status" }, SerialUpdater::SendingFileData, transfer);
    // The image was verified; only the restart is in doubt.
    fails("restart answered wrongly", { "wrong-ack@restart" }, SerialUpdater::Finishing,
          QStringLiteral("Failed to restart instrument!"), Outcome::RestartNotConfirmed);
    // The window's own pace sends the sync once; at the prompt pace it is offered again until
    // answered, as a bootloader that is not listening yet misses the first.
    if (pacing == Pacing::Tick)
        fails("no answer to sync", { "no-answer@sync" }, SerialUpdater::Syncing,
              QStringLiteral("Instrument is not responding!"));
    else
        passes("no answer to sync", { "no-answer@sync" });
    fails("no answer to a block", { "no-answer@data:9" }, SerialUpdater::SendingFileData,
          QStringLiteral("Instrument is not responding!"));
    fails("port lost mid-transfer", { "vanish@data:7=-1" }, SerialUpdater::SendingFileData,
          QStringLiteral("The instrument's port closed. Check the cable."));
}

struct Ending
{
    UpdateResult result;
    QStringList errors;
    bool imageMatches = false;
    bool faultsSpent = false; // every injected fault hit its answer
};

Ending runWithFaults(Pacing pacing, const QStringList &faults)
{
    rq4x0sim::Options options;
    options.paced = false;
    options.eraseTimeMs = 50;
    UpdateDriver run(options);
    Ending ending;
    if (!run.started || !run.opened)
        return ending;
    run.updater.setTimingForTesting({ kTick, kStepDelay, 10ms, kDeadline, kDeadline });
    run.updater.setPacing(pacing);
    // The first 12 blocks of the real image, the last one cut short, are enough for every fault.
    QFile embedded(QStringLiteral(":/binary/rq460.bin"));
    QFile image(run.dir.filePath(QStringLiteral("image.bin")));
    if (!embedded.open(QIODevice::ReadOnly) || !image.open(QIODevice::WriteOnly))
        return ending;
    const QByteArray sent = embedded.read(kImageSize);
    image.write(sent);
    image.close();
    run.updater.setImagePathForTesting(image.fileName());
    if (!run.identify())
        return ending;
    for (const QString &text : faults) {
        const std::optional<rq4x0sim::Fault> fault = rq4x0sim::parseFault(text);
        if (!fault || !run.sim->injectFault(*fault))
            return ending;
    }
    QSignalSpy finished(&run.updater, &SerialUpdater::updateFinished);
    run.updater.prepareInstrument();
    if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000))
        return ending;
    ending.result = finished.first().first().value<UpdateResult>();
    ending.errors = run.valuesOf(QStringLiteral("errorMessage"));
    ending.imageMatches = run.sim->receivedImage() == sent;
    ending.faultsSpent = run.sim->pendingFaults().isEmpty();
    return ending;
}

void checkEnding(Pacing pacing)
{
    QFETCH(QStringList, faults);
    QFETCH(bool, succeeds);
    QFETCH(int, failedStep);
    QFETCH(QString, error);
    QFETCH(Outcome, outcome);

    const Ending ending = runWithFaults(pacing, faults);
    // A fault aimed past the image's end would leave a passing row untested.
    QVERIFY(ending.faultsSpent);
    QCOMPARE(ending.result.succeeded(), succeeds);
    if (succeeds) {
        QCOMPARE(ending.errors, QStringList());
        QVERIFY(ending.imageMatches);
        return;
    }
    QCOMPARE(ending.result.outcome, outcome);
    QCOMPARE(ending.result.failedStep, failedStep);
    QVERIFY(!ending.errors.isEmpty());
    QCOMPARE(ending.errors.constLast(), error);
}

} // namespace

class Pacings : public QObject
{
    Q_OBJECT

private slots:
    void faults_atTheTick_data() { addFaultTable(Pacing::Tick); }
    void faults_atTheTick() { checkEnding(Pacing::Tick); }
    void faults_prompt_data() { addFaultTable(Pacing::Prompt); }
    void faults_prompt() { checkEnding(Pacing::Prompt); }
    void prompt_echoAtTheLinesPaceByteByByte();
    void prompt_shortEchoEndsTheUpdateSoon();
};

// The simulator hands each byte over once the line has carried it, as a real line does; a few
// blocks, the last one short, show every echo arriving in pieces.
void Pacings::prompt_echoAtTheLinesPaceByteByByte()
{
    UpdateDriver run; // paced at the line's speed
    QVERIFY(run.started && run.opened);
    run.updater.setPacing(Pacing::Prompt);
    const QByteArray image = cutDownImage();
    QVERIFY(sendImageInstead(run.updater, run.dir.path(), image));
    QVERIFY(run.identify());
    QSignalSpy finished(&run.updater, &SerialUpdater::updateFinished);
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
    QVERIFY(finished.first().first().value<UpdateResult>().succeeded());
    QCOMPARE(run.sim->receivedImage(), image);
    QCOMPARE(run.valuesOf(QStringLiteral("errorMessage")), QStringList());
}

// Measured from the short echo leaving the simulator to the end of update mode.
void Pacings::prompt_shortEchoEndsTheUpdateSoon()
{
    rq4x0sim::Options options;
    options.paced = false;
    options.eraseTimeMs = 50;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    run.updater.setPacing(Pacing::Prompt);
    QVERIFY(run.identify());
    const std::optional<rq4x0sim::Fault> shortEcho =
            rq4x0sim::parseFault(QStringLiteral("echo-short@data:20"));
    QVERIFY(shortEcho && run.sim->injectFault(*shortEcho));
    QElapsedTimer sinceShortEcho;
    connect(&run.updater, &SerialUpdater::messageChanged, &run, [&] {
        if (run.updater.message().startsWith(QLatin1String("Sent 10240 ")))
            sinceShortEcho.start();
    });
    qint64 endedAfter = -1;
    connect(&run.updater, &SerialUpdater::updateModeOnChanged, &run, [&] {
        if (!run.updater.updateModeOn() && sinceShortEcho.isValid())
            endedAfter = sinceShortEcho.elapsed();
    });
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 30000);
    QCOMPARE(run.names().count("updateFailed"), 1);
    QVERIFY2(endedAfter >= 0 && endedAfter < 2000, qPrintable(QString::number(endedAfter)));
    QCOMPARE(run.sim->imageBytesReceived(), qint64(21 * 512));
}

QTEST_MAIN(Pacings)
#include "tst_pacing.moc"
