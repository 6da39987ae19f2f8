// The verdicts of the wait for a restarted instrument and the arithmetic of the progress line:
// plain objects, no port.
#include "session/transferprogress.h"
#include "session/verification.h"

#include <QtTest>

using namespace std::chrono_literals;

// Checks two pieces of session logic by calling them directly with made-up answers and times, so
// no test here waits. A Comeback is told by begin what to expect, collects notes while the wait
// lasts, and ends either in judge, when version and serial number have arrived, or in
// deadlinePassed, when they have not; both return an outcome, the errors and a message.
// TransferProgress turns image size, verified bytes and elapsed milliseconds into a fraction, a
// rate and the time left, with an estimate from the block count for the time before the first
// echo.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(SerialUpdater::Pacing)

class Verification : public QObject
{
    Q_OBJECT

private slots:
    void comeback_judgesWhatAnswered_data();
    void comeback_judgesWhatAnswered();
    void comeback_deadlineSaysWhatWasSeen_data();
    void comeback_deadlineSaysWhatWasSeen();
    void comeback_beginForgetsTheWaitBefore();
    void progress_figuresFromBytesAndTime_data();
    void progress_figuresFromBytesAndTime();
    void progress_estimateBeforeTheFirstEcho_data();
    void progress_estimateBeforeTheFirstEcho();
};

void Verification::comeback_judgesWhatAnswered_data()
{
    QTest::addColumn<QString>("serialBefore");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("serial");
    // The outcome depends on two things: whether the answers match, and, if they do not, whether
    // the restart was acknowledged.
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("errors");

    const QString otherVersion =
            QStringLiteral("The instrument came back with version 1.0.4, not 1.0.6.");
    const QString otherSerial =
            QStringLiteral("The instrument came back with serial number 46009999, not 46001234.");
    QTest::newRow("as written") << "46001234" << true << "1.0.6"
                                << "46001234" << Outcome::Success << QStringList();
    // Matching answers outweigh the missing acknowledgement: this is still a success without
    // errors, and only the message mentions it.
    QTest::newRow("as written, restart unacknowledged")
            << "46001234" << false << "1.0.6"
            << "46001234" << Outcome::Success << QStringList();
    QTest::newRow("other version")
            << "46001234" << true << "1.0.4"
            << "46001234" << Outcome::NotVerified << QStringList { otherVersion };
    QTest::newRow("other serial number")
            << "46001234" << true << "1.0.6"
            << "46009999" << Outcome::NotVerified << QStringList { otherSerial };
    // Both mismatches are reported, the version first; finding one does not hide the other.
    QTest::newRow("other version and serial number")
            << "46001234" << true << "1.0.4"
            << "46009999" << Outcome::NotVerified << QStringList { otherVersion, otherSerial };
    // A recovered instrument had no serial number to compare with.
    QTest::newRow("no serial number before") << QString() << true << "1.0.6"
                                             << "46009999" << Outcome::Success << QStringList();
    // The same mismatch as in "other version", but without an acknowledged restart it becomes
    // ManualRestart, and the advice to restart by hand is added last.
    QTest::newRow("other version, restart unacknowledged")
            << "46001234" << false << "1.0.4"
            << "46001234" << Outcome::ManualRestart
            << QStringList { otherVersion, restartNotConfirmedText() };
}

void Verification::comeback_judgesWhatAnswered()
{
    QFETCH(QString, serialBefore);
    QFETCH(bool, acknowledged);
    QFETCH(QString, version);
    QFETCH(QString, serial);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, errors);

    Comeback comeback;
    comeback.begin(QStringLiteral("1.0.6"), serialBefore, acknowledged);
    // Noise on the way is no part of a verdict reached by an answer.
    comeback.noteNoise(QStringLiteral("The instrument's port closed. Check the cable."));
    const Comeback::Ending ending = comeback.judge(version, serial);
    QCOMPARE(ending.outcome, outcome);
    QCOMPARE(ending.errors, errors);
    // The message belongs to success only; a failed verdict speaks through its errors.
    QCOMPARE(ending.message.startsWith(QLatin1String("Verified: the instrument reports version")),
             outcome == Outcome::Success);
    QCOMPARE(ending.message.contains(QLatin1String("did not acknowledge")),
             outcome == Outcome::Success && !acknowledged);
}

void Verification::comeback_deadlineSaysWhatWasSeen_data()
{
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<QStringList>("noise");
    // Whether anything answered during the wait; this decides if the model is named in the error.
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("openFailure");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("errors");

    const QString lost = QStringLiteral("The instrument's port closed. Check the cable.");
    const QString refused = QStringLiteral("Failed to connect to instrument!\nNo such file");
    QTest::newRow("nothing at all")
            << true << QStringList() << false << QString() << true << Outcome::NotVerified
            << QStringList { comebackMissedText(2s, QString(), QString()) };
    QTest::newRow("its model only")
            << true << QStringList() << true << QString() << true << Outcome::NotVerified
            << QStringList { comebackMissedText(2s, QStringLiteral("RQ-460"), QString()) };
    // The noise on the way comes first; the last failed open counts only while the port is shut.
    QTest::newRow("port never reopened")
            << true << QStringList { lost } << false << refused << false << Outcome::NotVerified
            << QStringList { lost, comebackMissedText(2s, QString(), refused) };
    // An open failure was noted, but the port is open at the deadline, so the text leaves that
    // failure out.
    QTest::newRow("port reopened after failures")
            << true << QStringList() << false << refused << true << Outcome::NotVerified
            << QStringList { comebackMissedText(2s, QString(), QString()) };
    // Compared with "nothing at all", only the acknowledgement differs: the outcome changes to
    // ManualRestart and a second error follows.
    QTest::newRow("restart unacknowledged")
            << false << QStringList() << false << QString() << true << Outcome::ManualRestart
            << QStringList { comebackMissedText(2s, QString(), QString()),
                             restartNotConfirmedText() };
}

void Verification::comeback_deadlineSaysWhatWasSeen()
{
    QFETCH(bool, acknowledged);
    QFETCH(QStringList, noise);
    QFETCH(bool, answered);
    QFETCH(QString, openFailure);
    QFETCH(bool, portOpen);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, errors);

    Comeback comeback;
    comeback.begin(QStringLiteral("1.0.6"), QStringLiteral("46001234"), acknowledged);
    for (const QString &text : noise)
        comeback.noteNoise(text);
    // Every row hands the same model to deadlinePassed, so this note alone decides whether the
    // text names it.
    if (answered)
        comeback.noteAnswered();
    if (!openFailure.isEmpty())
        comeback.noteOpenFailure(openFailure);
    // The 2 s are only passed in for the text and not waited out; the expected texts are built
    // with the same value.
    const Comeback::Ending ending = comeback.deadlinePassed(2s, QStringLiteral("RQ-460"), portOpen);
    QCOMPARE(ending.outcome, outcome);
    QCOMPARE(ending.errors, errors);
    QCOMPARE(ending.message, QString());
}

// A second wait (a session verifies once, but the object may be reused) starts clean.
void Verification::comeback_beginForgetsTheWaitBefore()
{
    Comeback comeback;
    // The first wait is filled with everything a second one could wrongly inherit: an
    // unacknowledged restart, noise, an answer and an open failure.
    comeback.begin(QStringLiteral("1.0.6"), QStringLiteral("46001234"), false);
    comeback.noteNoise(QStringLiteral("noise"));
    comeback.noteAnswered();
    comeback.noteOpenFailure(QStringLiteral("refused"));
    // The version differs from the first wait's, so judging against a leftover 1.0.6 would fail
    // below.
    comeback.begin(QStringLiteral("1.0.6S"), QStringLiteral("46001234"), true);
    QVERIFY(comeback.restartAcknowledged());
    // The port counts as shut here so that a leftover open failure would show in the text;
    // likewise a leftover answer would bring in the model, and leftover noise an extra error.
    QCOMPARE(comeback.deadlinePassed(2s, QStringLiteral("RQ-460"), false).errors,
             QStringList { comebackMissedText(2s, QString(), QString()) });
    QCOMPARE(comeback.judge(QStringLiteral("1.0.6S"), QStringLiteral("46001234")).outcome,
             Outcome::Success);
}

void Verification::progress_figuresFromBytesAndTime_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("verified");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("secondsLeft"); // negative: not known

    // With no bytes verified the rate is 0, so no time left can be derived from it.
    QTest::newRow("nothing echoed yet")
            << qint64(146656) << qint64(0) << qint64(1000) << 0.0 << 0.0 << -1.0;
    // A negative elapsed time stands for a clock that has not started: the fraction is still
    // known, but rate and time left are not.
    QTest::newRow("clock not started")
            << qint64(146656) << qint64(512) << qint64(-1) << 512.0 / 146656.0 << 0.0 << -1.0;
    // 1024 of 4096 bytes make 0.25; 1024 bytes in 2 s make 512 a second; the remaining 3072 bytes
    // then take 6 s.
    QTest::newRow("a quarter in 2 s")
            << qint64(4096) << qint64(1024) << qint64(2000) << 0.25 << 512.0 << 6.0;
    // Nothing remains, so the time left is a known 0 and not an unknown one.
    QTest::newRow("all in") << qint64(4096) << qint64(4096) << qint64(4000) << 1.0 << 1024.0 << 0.0;
    // An image size of zero must give a fraction of 0 instead of a division by zero.
    QTest::newRow("no image") << qint64(0) << qint64(0) << qint64(1000) << 0.0 << 0.0 << -1.0;
}

void Verification::progress_figuresFromBytesAndTime()
{
    QFETCH(qint64, size);
    QFETCH(qint64, verified);
    QFETCH(qint64, elapsedMs);
    QFETCH(double, fraction);
    QFETCH(double, rate);
    QFETCH(double, secondsLeft);

    TransferProgress progress;
    progress.setImageSize(size);
    progress.setBytesVerified(verified);
    QCOMPARE(progress.fraction(), fraction);
    QCOMPARE(progress.bytesPerSecondAfter(elapsedMs), rate);
    const std::optional<double> left = progress.secondsLeftAfter(elapsedMs);
    // The table's negative value means that the optional must be empty; 0 still counts as a known
    // time.
    QCOMPARE(left.has_value(), secondsLeft >= 0.0);
    if (left)
        QCOMPARE(*left, secondsLeft);
}

void Verification::progress_estimateBeforeTheFirstEcho_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<SerialUpdater::Pacing>("pacing");
    QTest::addColumn<double>("seconds");

    // 287 blocks, the last one short.
    QTest::newRow("tick") << qint64(146656) << SerialUpdater::Pacing::Tick << 287 * 0.5;
    // A block and its echo, 10 bits a byte at 115200 baud.
    QTest::newRow("prompt") << qint64(146656) << SerialUpdater::Pacing::Prompt
                            << 287 * 2.0 * 512.0 * 10.0 / 115200.0;
    // A partial block counts as a whole one, so a single byte costs a full 500 ms tick.
    QTest::newRow("one byte") << qint64(1) << SerialUpdater::Pacing::Tick << 0.5;
}

// Block count times seconds per block: 146656 / 512 is 286.4, rounded up to 287. At 0.5 s each
// that is 143.5 s with Tick; with Prompt, 1024 bytes of 10 bits at 115200 baud take about 0.089 s,
// together about 25.5 s.
void Verification::progress_estimateBeforeTheFirstEcho()
{
    QFETCH(qint64, size);
    QFETCH(SerialUpdater::Pacing, pacing);
    QFETCH(double, seconds);

    TransferProgress progress;
    progress.setImageSize(size);
    QVERIFY(!progress.clockStarted());
    // The 500 ms passed here is the tick length behind the 0.5 s in the Tick rows; the Prompt
    // row's expected value does not contain it.
    QCOMPARE(progress.estimatedSecondsLeft(TransferProgress::secondsPerBlock(pacing, 500ms)),
             seconds);
}

QTEST_GUILESS_MAIN(Verification)
#include "tst_verification.moc"
