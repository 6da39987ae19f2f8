// Which of two endings decides the exit code of a run over several instruments: the state that
// leaves an instrument worse off, whatever its number.
#include "session/outcome.h"

#include <QtTest>

Q_DECLARE_METATYPE(Outcome)

class OutcomeOrder : public QObject
{
    Q_OBJECT

private slots:
    void worse_isTheMoreHarmfulState_data();
    void worse_isTheMoreHarmfulState();
};

void OutcomeOrder::worse_isTheMoreHarmfulState_data()
{
    QTest::addColumn<Outcome>("milder");
    QTest::addColumn<Outcome>("harsher");

    // In its bootloader, against restarted with another version.
    QTest::newRow("update failed over not verified")
            << Outcome::NotVerified << Outcome::UpdateFailed;
    QTest::newRow("no bootloader port over not verified")
            << Outcome::NotVerified << Outcome::NoBootloaderPort;
    QTest::newRow("interrupted over not verified") << Outcome::NotVerified << Outcome::Interrupted;
    // Among the instruments left in their bootloader, a failure outranks the stop the operator
    // asked for, and a failure that may have erased the flash outranks one before the erase.
    QTest::newRow("update failed over interrupted")
            << Outcome::Interrupted << Outcome::UpdateFailed;
    QTest::newRow("no bootloader port over interrupted")
            << Outcome::Interrupted << Outcome::NoBootloaderPort;
    QTest::newRow("update failed over no bootloader port")
            << Outcome::NoBootloaderPort << Outcome::UpdateFailed;
    // Restarted with another version, against a restart not confirmed.
    QTest::newRow("not verified over restart by hand")
            << Outcome::ManualRestart << Outcome::NotVerified;
    // Any instrument touched, against one never reached.
    QTest::newRow("restart by hand over not recognised")
            << Outcome::NotRecognised << Outcome::ManualRestart;
    QTest::newRow("restart by hand over connection failed")
            << Outcome::ConnectionFailed << Outcome::ManualRestart;
    QTest::newRow("update failed over connection failed")
            << Outcome::ConnectionFailed << Outcome::UpdateFailed;
    QTest::newRow("not recognised over no answer") << Outcome::NoAnswer << Outcome::NotRecognised;
    QTest::newRow("no answer over connection failed")
            << Outcome::ConnectionFailed << Outcome::NoAnswer;
    // A port with a fault to mend, against ports where nothing was done on purpose.
    QTest::newRow("connection failed over declined")
            << Outcome::Declined << Outcome::ConnectionFailed;
    QTest::newRow("connection failed over stopped")
            << Outcome::Stopped << Outcome::ConnectionFailed;
    QTest::newRow("no answer over firmware running")
            << Outcome::FirmwareRunning << Outcome::NoAnswer;
    QTest::newRow("declined over success") << Outcome::Success << Outcome::Declined;
    QTest::newRow("stopped over already current") << Outcome::AlreadyCurrent << Outcome::Stopped;
    QTest::newRow("update failed over success") << Outcome::Success << Outcome::UpdateFailed;
}

void OutcomeOrder::worse_isTheMoreHarmfulState()
{
    QFETCH(Outcome, milder);
    QFETCH(Outcome, harsher);
    // The order the ports were given in must not matter.
    QCOMPARE(worse(milder, harsher), harsher);
    QCOMPARE(worse(harsher, milder), harsher);
    QCOMPARE(exitCode(worse(milder, harsher)), exitCode(harsher));
}

QTEST_GUILESS_MAIN(OutcomeOrder)
#include "tst_outcome.moc"
