// How the work on one instrument ends, in-process against the simulator: a stop in each phase,
// the version read back after the restart, a recovery where a firmware answers, and the endings
// that write nothing.
#include "sessionfixture.h"

#include "session/recoveryprobe.h"
#include "session/verification.h"

namespace {

// Where the stop comes.
enum class StopIn {
    Identifying,
    Ready,
    Confirming,
    UpdateRequested,
    Transfer,
    RestartSent, // the image is in and the restart went out; its acknowledgement is still to come
    Verifying
};

// Who answers on the port after the restart.
enum class ComesBack {
    TheSameInstrument,
    AnotherSerialNumber, // another instrument, with the version just written
    TheOldVersion, // the same serial number, still on the version before
    Nothing, // the port opens, but nothing answers
    OnlyWho, // it tells its model, never its version and serial number
};

const QString kInstalled = QStringLiteral("1.0.6"); // the image of index 0
const QString kSerial = QStringLiteral("46001234"); // the simulator's RQ-460

} // namespace

Q_DECLARE_METATYPE(StopIn)
Q_DECLARE_METATYPE(SerialUpdater::Pacing)
Q_DECLARE_METATYPE(ComesBack)

class SessionEnds : public QObject
{
    Q_OBJECT

private slots:
    void stop_endsAsThePhaseLeavesIt_data();
    void stop_endsAsThePhaseLeavesIt();
    void stop_rightAfterAFailureKnowsTheFirmwareErased_data();
    void stop_rightAfterAFailureKnowsTheFirmwareErased();
    void verification_endsAsTheInstrumentComesBack_data();
    void verification_endsAsTheInstrumentComesBack();
    void verification_asksABootloaderWhereNothingAnswers_data();
    void verification_asksABootloaderWhereNothingAnswers();
    void recovery_writesOnlyWhereNoFirmwareAnswers_data();
    void recovery_writesOnlyWhereNoFirmwareAnswers();
    void conclude_endsWithoutWriting_data();
    void conclude_endsWithoutWriting();
};

void SessionEnds::stop_endsAsThePhaseLeavesIt_data()
{
    QTest::addColumn<StopIn>("stopIn");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<SerialUpdater::Pacing>("pacing");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("updateBegun");
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<bool>("requestSent");
    QTest::addColumn<QStringList>("lastErrors"); // the session's last errors; empty: none
    QTest::addColumn<bool>("keepsState"); // the bootloader keeps its exchange when the host lets go

    const QString interrupted =
            QStringLiteral("Interrupted: the instrument is left in its bootloader. Run: {recover}");
    const QList<QPair<const char *, SerialUpdater::Pacing>> paces {
        { "prompt", SerialUpdater::Pacing::Prompt }, { "tick", SerialUpdater::Pacing::Tick }
    };
    for (const auto &[pace, pacing] : paces) {
        const auto row = [pace = pace](const char *tag) -> QTestData & {
            return QTest::addRow("%s, %s", tag, pace);
        };
        // Before the update request nothing has changed in the instrument.
        row("identifying") << StopIn::Identifying << QString() << pacing << Outcome::Stopped
                           << false << false << false << QStringList() << false;
        row("ready") << StopIn::Ready << QString() << pacing << Outcome::Stopped << false << false
                     << false << QStringList() << false;
        // The window's delay after "Yes": the withdrawn confirmation sends nothing later either.
        row("confirming") << StopIn::Confirming << QString() << pacing << Outcome::Stopped << false
                          << false << false << QStringList() << false;
        // From the update request on, it sits in its bootloader.
        row("update requested") << StopIn::UpdateRequested << QString() << pacing
                                << Outcome::Interrupted << true << true << true
                                << QStringList { interrupted } << false;
        const QStringList restartSent { QStringLiteral("Stopped after the image was written and "
                                                       "verified, before the instrument confirmed "
                                                       "its restart."),
                                        restartNotConfirmedText() };
        for (const bool keepsState : { false, true }) {
            const char *kept = keepsState ? ", keeps its state" : "";
            // A late echo holds the transfer while the stop comes.
            QTest::addRow("transfer%s, %s", kept, pace)
                    << StopIn::Transfer << QStringLiteral("late@data:3=3000") << pacing
                    << Outcome::Interrupted << true << true << true << QStringList { interrupted }
                    << keepsState;
            // The image is in and checked, and the restart went out: the instrument restarts
            // into it whether or not its acknowledgement is heard. Nothing puts it in its
            // bootloader.
            QTest::addRow("restart sent%s, %s", kept, pace)
                    << StopIn::RestartSent << QStringLiteral("late@restart=1500") << pacing
                    << Outcome::ManualRestart << true << false << true << restartSent << keepsState;
        }
        // The image is in and the instrument restarted: not in its bootloader, only unproved.
        row("verifying") << StopIn::Verifying << QString() << pacing << Outcome::NotVerified << true
                         << false << true
                         << QStringList { QStringLiteral(
                                    "Stopped before the restarted instrument reported its "
                                    "version.") }
                         << false;
    }
}

void SessionEnds::stop_endsAsThePhaseLeavesIt()
{
    QFETCH(StopIn, stopIn);
    QFETCH(QString, fault);
    QFETCH(SerialUpdater::Pacing, pacing);
    QFETCH(Outcome, outcome);
    QFETCH(bool, updateBegun);
    QFETCH(bool, inBootloader);
    QFETCH(bool, requestSent);
    QFETCH(QStringList, lastErrors);
    QFETCH(bool, keepsState);

    rq4x0sim::Options options;
    options.bootloaderKeepsState = keepsState;
    SessionOnInstrument run(options, 0, pacing);
    QVERIFY(run.sim());
    QVERIFY(run.inject(fault));
    InstrumentSession &session = *run.session;
    using Phase = InstrumentSession::Phase;

    if (stopIn == StopIn::Identifying) {
        session.connectAndIdentify();
        QCOMPARE(session.phase(), Phase::Identifying);
        session.stop();
    } else {
        QVERIFY(run.connectAndIdentify());
    }
    if (stopIn == StopIn::Ready)
        session.stop();
    // The later stops come from the event loop, right after the session said where it is.
    QObject::connect(&session, &InstrumentSession::happened, &session, [&](const SessionEvent &e) {
        const bool now = (stopIn == StopIn::UpdateRequested && e.kind == SessionEvent::Kind::Step
                          && session.step() == SerialUpdater::Preparing)
                || (stopIn == StopIn::Transfer && e.kind == SessionEvent::Kind::Step
                    && session.step() == SerialUpdater::SendingFileData)
                || (stopIn == StopIn::RestartSent && e.kind == SessionEvent::Kind::Step
                    && session.step() == SerialUpdater::Finishing)
                || (stopIn == StopIn::Verifying && session.phase() == Phase::Verifying);
        // The restart byte is given the moment it takes to reach the instrument, as a person
        // who stops once "step 8 of 8" shows gives it.
        if (now)
            QTimer::singleShot(stopIn == StopIn::RestartSent ? 300 : 0, &session,
                               &InstrumentSession::stop);
    });
    if (!session.isFinished()) {
        session.beginUpdate();
        if (stopIn == StopIn::Confirming) {
            QCOMPARE(session.phase(), Phase::Confirming);
            session.stop();
        }
    }
    QVERIFY(run.finished());
    QCOMPARE(session.outcome(), outcome);
    QCOMPARE(session.updateBegun(), updateBegun);
    QCOMPARE(session.inBootloader(), inBootloader);
    lastErrors.replaceInStrings(QStringLiteral("{recover}"), session.recoverCommand());
    QCOMPARE(session.errors().mid(session.errors().size() - lastErrors.size()), lastErrors);
    // Once the restart went out the version it had is gone, and no other was read back.
    if (stopIn == StopIn::RestartSent)
        QCOMPARE(session.installedVersion(), QString());

    // Whatever the stop cut short stays cut short: no late preparation, no more words.
    const QStringList errorsAtEnd = session.errors();
    const int eventsAtEnd = int(run.events.size());
    QTest::qWait(int(WindowCourse::kConfirmDelay.count()) + 1000);
    QCOMPARE(run.updateRequestSent(), requestSent);
    // The simulator's late acknowledgement waits for a reader on the line: the next one to look
    // (info, say) lets it out, and the restart that follows it.
    QSerialPort next(run.linkPath());
    if (stopIn == StopIn::RestartSent)
        QVERIFY(next.open(QIODevice::ReadWrite));
    QTRY_COMPARE_WITH_TIMEOUT(run.sim()->mode(),
                              inBootloader ? rq4x0sim::Simulator::Mode::Bootloader
                                           : rq4x0sim::Simulator::Mode::Firmware,
                              5000);
    if (stopIn == StopIn::RestartSent)
        QCOMPARE(run.sim()->installedVersion(), kInstalled);
    QCOMPARE(session.errors(), errorsAtEnd);
    QCOMPARE(int(run.events.size()), eventsAtEnd);
    QCOMPARE(run.events.constLast().kind, SessionEvent::Kind::Result);
}

void SessionEnds::stop_rightAfterAFailureKnowsTheFirmwareErased_data()
{
    QTest::addColumn<QString>("fault");
    // A corrupt echo ends the update at once; the engine's result follows a step delay later.
    QTest::newRow("echo corrupted") << QStringLiteral("echo-corrupt@data:3");
    // A wrong answer is cancelled at the next tick, the update still on until then.
    QTest::newRow("length answered wrongly") << QStringLiteral("wrong-ack@length");
}

// A stop in the moment between a failure after the erase and the engine's report of it: the
// instrument is still known to have lost its firmware, with no version to its name.
void SessionEnds::stop_rightAfterAFailureKnowsTheFirmwareErased()
{
    QFETCH(QString, fault);

    SessionOnInstrument run;
    QVERIFY(run.sim());
    QVERIFY(run.inject(fault));
    InstrumentSession &session = *run.session;
    QVERIFY(run.connectAndIdentify());
    QObject::connect(&session, &InstrumentSession::happened, &session, [&](const SessionEvent &e) {
        if (e.kind == SessionEvent::Kind::Error && !session.isFinished())
            QTimer::singleShot(0, &session, &InstrumentSession::stop);
    });
    session.beginUpdate();
    QVERIFY(run.finished());
    QCOMPARE(session.outcome(), Outcome::Interrupted);
    QVERIFY(session.inBootloader());
    QVERIFY(session.firmwareErased());
    QCOMPARE(session.installedVersion(), QString());
    QCOMPARE(run.sim()->mode(), rq4x0sim::Simulator::Mode::Bootloader);
}

void SessionEnds::verification_endsAsTheInstrumentComesBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<ComesBack>("comesBack");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("verdict"); // the last progress text; empty: none of "Verified"

    const QString unacknowledged = QStringLiteral("Failed to restart instrument!");
    const QString otherSerial =
            QStringLiteral("The instrument came back with serial number 46009999, not 46001234.");

    QTest::newRow("the version read back")
            << QString() << ComesBack::TheSameInstrument << Outcome::Success << QStringList()
            << QStringLiteral("Verified: the instrument reports version 1.0.6.");
    QTest::newRow("restart unacknowledged, then the new version answers")
            << QStringLiteral("no-answer@restart") << ComesBack::TheSameInstrument
            << Outcome::Success << QStringList { unacknowledged }
            << QStringLiteral("Verified: the instrument reports version 1.0.6, though it did not "
                              "acknowledge its restart.");
    QTest::newRow("another serial number")
            << QString() << ComesBack::AnotherSerialNumber << Outcome::NotVerified
            << QStringList { otherSerial } << QString();
    QTest::newRow("the old version")
            << QString() << ComesBack::TheOldVersion << Outcome::NotVerified
            << QStringList { QStringLiteral(
                       "The instrument came back with version 1.0.4, not 1.0.6.") }
            << QString();
    QTest::newRow("silent after the restart")
            << QString() << ComesBack::Nothing << Outcome::NotVerified
            << QStringList { comebackMissedText(SessionOnInstrument::kComeback, QString(),
                                                QString()) }
            << QString();
    QTest::newRow("tells its model, not its version")
            << QString() << ComesBack::OnlyWho << Outcome::NotVerified
            << QStringList { comebackMissedText(SessionOnInstrument::kComeback,
                                                QStringLiteral("RQ-460"), QString()) }
            << QString();
    // Without the acknowledged restart, an unproved update leads to a restart by hand.
    QTest::newRow("restart unacknowledged, another serial number")
            << QStringLiteral("no-answer@restart") << ComesBack::AnotherSerialNumber
            << Outcome::ManualRestart
            << QStringList { unacknowledged, otherSerial, restartNotConfirmedText() } << QString();
}

void SessionEnds::verification_endsAsTheInstrumentComesBack()
{
    QFETCH(QString, fault);
    QFETCH(ComesBack, comesBack);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, errors);
    QFETCH(QString, verdict);

    SessionOnInstrument run;
    QVERIFY(run.sim());
    QVERIFY(run.inject(fault));
    InstrumentSession &session = *run.session;
    // The restarted instrument is met as the session starts to wait for it.
    bool metAfterRestart = false;
    QObject::connect(&session, &InstrumentSession::happened, &session, [&](const SessionEvent &) {
        if (metAfterRestart || session.phase() != InstrumentSession::Phase::Verifying)
            return;
        metAfterRestart = true;
        rq4x0sim::Options other;
        switch (comesBack) {
        case ComesBack::TheSameInstrument:
            break;
        case ComesBack::AnotherSerialNumber:
            other.serialNumber = QStringLiteral("46009999");
            other.installedVersion = kInstalled;
            run.startInstrument(other);
            break;
        case ComesBack::TheOldVersion:
            other.serialNumber = kSerial;
            run.startInstrument(other);
            break;
        case ComesBack::Nothing:
            run.inject(QStringLiteral("no-answer@who*0;no-answer@version*0;no-answer@serial*0"));
            break;
        case ComesBack::OnlyWho:
            run.inject(QStringLiteral("no-answer@version*0;no-answer@serial*0"));
            break;
        }
    });

    QVERIFY(run.connectAndIdentify());
    QCOMPARE(session.serialNumber(), kSerial);
    session.beginUpdate();
    QVERIFY(run.finished());
    QVERIFY(metAfterRestart);
    QCOMPARE(session.outcome(), outcome);
    QCOMPARE(session.errors(), errors);
    QCOMPARE(session.verified(), outcome == Outcome::Success);
    QCOMPARE(session.inBootloader(), false);
    const QStringList messages = run.texts(SessionEvent::Kind::Message);
    if (verdict.isEmpty())
        QVERIFY(!messages.constLast().startsWith(QLatin1String("Verified")));
    else
        QCOMPARE(messages.constLast(), verdict);
}

void SessionEnds::verification_asksABootloaderWhereNothingAnswers_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<SerialUpdater::Pacing>("pacing");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("inBootloader");
    for (const auto &[pace, pacing] : QList<QPair<const char *, SerialUpdater::Pacing>> {
                 { "prompt", SerialUpdater::Pacing::Prompt },
                 { "tick", SerialUpdater::Pacing::Tick } }) {
        // The port vanishes as the restart is sent and comes back: the bootloader never got to
        // restart into the image, and answers the sync it is asked with.
        QTest::addRow("back in its bootloader, %s", pace)
                << "vanish@restart=500" << pacing << Outcome::UpdateFailed << true;
        // A firmware that keeps silent is no bootloader, and is left to the wait's end.
        QTest::addRow("a silent firmware, %s", pace)
                << "no-answer@who*0;no-answer@version*0;no-answer@serial*0" << pacing
                << Outcome::NotVerified << false;
    }
}

// Nothing answers the restarted instrument's identification: it is asked at the bootloader's
// speed whether its bootloader waits there, as info asks, within the same wait.
void SessionEnds::verification_asksABootloaderWhereNothingAnswers()
{
    QFETCH(QString, fault);
    QFETCH(SerialUpdater::Pacing, pacing);
    QFETCH(Outcome, outcome);
    QFETCH(bool, inBootloader);

    constexpr auto kWait = 10s;
    SessionOnInstrument run({}, 0, pacing);
    QVERIFY(run.sim());
    InstrumentSession &session = *run.session;
    session.setVerification(true, kWait);
    // The faults are for the instrument that comes back, not for its identification before.
    bool injected = false;
    QObject::connect(&session, &InstrumentSession::happened, &session, [&](const SessionEvent &) {
        if (!injected && session.step() == SerialUpdater::Finishing) {
            injected = true;
            run.inject(fault);
        }
    });
    QVERIFY(run.connectAndIdentify());
    session.beginUpdate();
    QElapsedTimer clock;
    QObject::connect(&session, &InstrumentSession::happened, &session, [&](const SessionEvent &) {
        if (!clock.isValid() && session.phase() == InstrumentSession::Phase::Verifying)
            clock.start();
    });
    QVERIFY(run.finished(60000));
    QVERIFY(injected);
    QCOMPARE(session.outcome(), outcome);
    QCOMPARE(session.inBootloader(), inBootloader);
    // The wait's bound holds either way.
    QVERIFY2(clock.elapsed() < std::chrono::milliseconds(kWait).count() + 2000,
             qPrintable(QString::number(clock.elapsed())));
    if (inBootloader) {
        QCOMPARE(session.errors().constLast(),
                 QStringLiteral("No firmware answers on %1, but a bootloader does: the instrument "
                                "is waiting in its bootloader. Run: %2")
                         .arg(run.linkPath(), session.recoverCommand()));
        QCOMPARE(session.installedVersion(), QString());
        QCOMPARE(run.sim()->mode(), rq4x0sim::Simulator::Mode::Bootloader);
    } else {
        QCOMPARE(run.sim()->mode(), rq4x0sim::Simulator::Mode::Firmware);
    }
}

void SessionEnds::recovery_writesOnlyWhereNoFirmwareAnswers_data()
{
    QTest::addColumn<bool>("startInBootloader");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("a firmware answers") << false << Outcome::FirmwareRunning;
    QTest::newRow("waiting in its bootloader") << true << Outcome::Success;
}

void SessionEnds::recovery_writesOnlyWhereNoFirmwareAnswers()
{
    QFETCH(bool, startInBootloader);
    QFETCH(Outcome, outcome);

    rq4x0sim::Options options;
    options.startInBootloader = startInBootloader;
    SessionOnInstrument run(options);
    QVERIFY(run.sim());
    InstrumentSession &session = *run.session;
    session.setRecovery(true);
    if (run.connectAndIdentify()) {
        QCOMPARE(run.texts(SessionEvent::Kind::NoFirmware), QStringList { noFirmwareText() });
        session.beginUpdate();
    }
    QVERIFY(run.finished());
    QCOMPARE(session.outcome(), outcome);
    QFile image(SerialUpdater::_binaryFilesURL.at(0));
    QVERIFY(image.open(QIODevice::ReadOnly));
    if (startInBootloader) {
        QCOMPARE(session.errors(), QStringList());
        QCOMPARE(run.sim()->receivedImage(), image.readAll());
        QCOMPARE(session.installedVersion(), kInstalled);
        QVERIFY(session.verified());
    } else {
        QCOMPARE(session.errors(),
                 QStringList { firmwareRunningText(run.linkPath(), QStringLiteral("RQ-460"),
                                                   QStringLiteral("1.0.4"), kSerial) });
        QCOMPARE(session.updateBegun(), false);
        QCOMPARE(session.inBootloader(), false);
        QCOMPARE(run.sim()->receivedImage(), QByteArray());
        QCOMPARE(run.sim()->mode(), rq4x0sim::Simulator::Mode::Firmware);
    }
    // A recovery never sends the update request: it finds the bootloader or nothing.
    QCOMPARE(run.updateRequestSent(), false);
}

void SessionEnds::conclude_endsWithoutWriting_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("why");

    QTest::newRow("identified for info") << Outcome::Success << QString();
    QTest::newRow("already current")
            << Outcome::AlreadyCurrent
            << QStringLiteral("Already at version 1.0.6; not updated (--force updates anyway).");
    QTest::newRow("declined") << Outcome::Declined << QString();
}

void SessionEnds::conclude_endsWithoutWriting()
{
    QFETCH(Outcome, outcome);
    QFETCH(QString, why);

    rq4x0sim::Options options;
    options.installedVersion = kInstalled;
    SessionOnInstrument run(options);
    QVERIFY(run.sim());
    InstrumentSession &session = *run.session;
    QVERIFY(run.connectAndIdentify());
    QCOMPARE(session.installedVersion(), kInstalled);
    session.conclude(outcome, why);
    QVERIFY(session.isFinished());
    QCOMPARE(session.outcome(), outcome);
    if (!why.isEmpty())
        QCOMPARE(run.texts(SessionEvent::Kind::Message).constLast(), why);
    // A finished session starts nothing.
    session.beginUpdate();
    QTest::qWait(int(WindowCourse::kConfirmDelay.count()) + 500);
    QCOMPARE(session.outcome(), outcome);
    QCOMPARE(session.updateBegun(), false);
    QCOMPARE(session.errors(), QStringList());
    QCOMPARE(run.updateRequestSent(), false);
    QCOMPARE(run.sim()->mode(), rq4x0sim::Simulator::Mode::Firmware);
}

QTEST_GUILESS_MAIN(SessionEnds)
#include "tst_sessionends.moc"
