// One instrument's course (connect, identify, update, end), driven directly as the command-line
// updater drives it, against the simulator: how it ends, and what the person is told.
#include "session/instrumentsession.h"
#include "session/verification.h"
#include "sim/fault.h"
#include "sim/simulator.h"
#include "support/faultcases.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

// Feeds a table of simulated line faults to a real InstrumentSession and compares how it ends with
// what the row expects. The data function supplies the fault text, the re-enumeration delay and
// the expected ending. The test function starts a simulator, injects the faults, connects the
// session to the simulator's port and waits for Ready or an early end, and it begins the update
// only in rows that get that far. Faults go in before the session connects, so they can strike
// during identification as well as during the update.
Q_DECLARE_METATYPE(Outcome)

namespace {
// How long the restarted instrument is given to report its version again.
constexpr std::chrono::milliseconds kComeback { 3000 };
} // namespace

class Session : public QObject
{
    Q_OBJECT

private slots:
    void course_endsAsTheLineBehaves_data();
    void course_endsAsTheLineBehaves();
};

void Session::course_endsAsTheLineBehaves_data()
{
    QTest::addColumn<QString>("fault"); // in the simulator's command-line form; several with ';'
    QTest::addColumn<int>("reenumerateMs");
    // False where the session has to end before it reaches Ready; beginUpdate is then not called
    // at all.
    QTest::addColumn<bool>("identifiesFirst");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<bool>("inBootloader");

    // The rows the window's tests run too, with the session's part of their texts.
    for (const FaultCase &row : faultCases())
        QTest::newRow(row.tag) << row.fault << row.reenumerateMs << true << row.outcome
                               << row.engineTexts + row.sessionEndings << row.inBootloader;

    QTest::newRow("lost while identifying")
            << "vanish@serial=-1" << -1 << false << Outcome::ConnectionFailed
            << QStringList { FaultTexts::portLost() } << false;
    // The list is compared in order: the missing acknowledgement, the missed comeback, then the
    // advice to restart by hand. The comeback text is built from kComeback, so the session must be
    // given that same time.
    QTest::newRow("restart not acknowledged, not back after it")
            << "vanish@restart=-1" << -1 << true << Outcome::ManualRestart
            << QStringList { FaultTexts::restartUnacknowledged(),
                             comebackMissedText(kComeback, QString(), QString()),
                             QStringLiteral("image written and verified, restart not confirmed: "
                                            "restart the instrument by hand, then check its "
                                            "version") }
            << false;
}

void Session::course_endsAsTheLineBehaves()
{
    QFETCH(QString, fault);
    QFETCH(int, reenumerateMs);
    QFETCH(bool, identifiesFirst);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, errors);
    QFETCH(bool, inBootloader);

    // Declared before the simulator and so destroyed after it: the directory of the link path
    // outlasts the simulator that uses it.
    QTemporaryDir dir;
    rq4x0sim::Options options;
    options.linkPath = dir.filePath(QStringLiteral("ttyRQ"));
    options.paced = false;
    options.eraseTimeMs = 50;
    options.reenumerateDelayMs = reenumerateMs;
    rq4x0sim::Simulator sim(options);
    QString problem;
    QVERIFY2(sim.start(&problem), qPrintable(problem));
    // Skipping empty parts lets a row with an empty fault run undisturbed; "a;b" would inject two
    // faults.
    for (const QString &text : fault.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const std::optional<rq4x0sim::Fault> parsed = rq4x0sim::parseFault(text, &problem);
        QVERIFY2(parsed, qPrintable(problem));
        QVERIFY(sim.injectFault(*parsed));
    }

    SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
    timing.responseDeadline = 1500ms;
    InstrumentSession session(sim.portPath(), 0, 0, timing);
    session.setPacing(SerialUpdater::Pacing::Prompt);
    session.setVerification(true, kComeback);
    session.connectAndIdentify();
    // Waiting for either state lets a failed identification end the wait at once instead of
    // running into the timeout; the comparison after it tells the two apart.
    QTRY_VERIFY_WITH_TIMEOUT(
            session.phase() == InstrumentSession::Phase::Ready || session.isFinished(), 15000);
    QCOMPARE(session.phase() == InstrumentSession::Phase::Ready, identifiesFirst);
    if (identifiesFirst) {
        QCOMPARE(session.model(), QStringLiteral("RQ-460"));
        session.beginUpdate();
    }
    QTRY_VERIFY_WITH_TIMEOUT(session.isFinished(), 60000);
    QCOMPARE(session.outcome(), outcome);
    // The rows are built before a session exists, so they carry a placeholder for its recovery
    // command.
    errors.replaceInStrings(QStringLiteral("{recover}"), session.recoverCommand());
    QCOMPARE(session.errors(), errors);
    QCOMPARE(session.inBootloader(), inBootloader);
    if (outcome == Outcome::Success) {
        QFile image(QStringLiteral(":/binary/rq460.bin"));
        QVERIFY(image.open(QIODevice::ReadOnly));
        QCOMPARE(sim.receivedImage(), image.readAll());
        QCOMPARE(session.bytesVerified(), image.size());
    }
    // Nothing more is said once the course has ended.
    const QStringList atEnd = session.errors();
    // qWait keeps the event loop running, so a late timer or port event still gets its chance to
    // add an error.
    QTest::qWait(1000);
    QCOMPARE(session.errors(), atEnd);
}

QTEST_GUILESS_MAIN(Session)
#include "tst_session.moc"
