// The window's course in C++ (UpdateCourse) on a port object and an engine of its own, against
// the simulator: the identification, the confirmation delay, the refusals as data, and the
// bootloader port that never opens.
#include "session/coursetexts.h"
#include "session/updatecourse.h"
#include "sim/simulator.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(UpdateCourse::Preparation)
Q_DECLARE_METATYPE(UpdateResult::Reason)

namespace {

// A port object, an engine and the course between them, on an unpaced instrument.
struct CourseOnInstrument
{
    explicit CourseOnInstrument(rq4x0sim::Options options = {})
    {
        options.linkPath = dir.filePath(QStringLiteral("ttyRQ"));
        options.paced = false;
        options.eraseTimeMs = 50;
        sim = std::make_unique<rq4x0sim::Simulator>(options);
        QString problem;
        started = sim->start(&problem);
        if (!started)
            qWarning() << "simulator:" << problem;
        io.setManualEnabled(true);
        io.setManualPortName(sim->portPath());
        SerialPortIO::OpenTiming open;
        open.attempts = 3;
        open.retryInterval = 100ms;
        open.absentPortWait = 500ms;
        io.setOpenTimingForTesting(open);
        updater.setSerial(io.serialport());
        SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
        timing.responseDeadline = 1500ms;
        updater.setTimingForTesting(timing);
        updater.setPacing(SerialUpdater::Pacing::Prompt);
        QObject::connect(&course, &UpdateCourse::progressText, &course,
                         [this](const QString &text) { texts << text; });
        QObject::connect(&course, &UpdateCourse::updatePortFailed, &course,
                         [this] { texts << QStringLiteral("<updatePortFailed>"); });
        QObject::connect(&updater, &SerialUpdater::updateFinished, &course,
                         [this](const UpdateResult &result) {
                             finished << result;
                             texts << QStringLiteral("<updateFinished>");
                         });
        QObject::connect(&updater, &SerialUpdater::updateRefused, &course,
                         [this](const UpdateResult &result) { refused << result; });
    }

    // The host's queries and requests as the instrument heard them.
    QList<rq4x0sim::LogEntry> heard() const
    {
        QList<rq4x0sim::LogEntry> in;
        for (const rq4x0sim::LogEntry &entry : sim->log())
            if (entry.direction == rq4x0sim::LogEntry::Direction::In)
                in << entry;
        return in;
    }
    bool heardAny(const QByteArray &bytes) const
    {
        const QList<rq4x0sim::LogEntry> in = heard();
        return std::any_of(in.begin(), in.end(),
                           [&](const rq4x0sim::LogEntry &e) { return e.bytes.contains(bytes); });
    }

    QTemporaryDir dir;
    std::unique_ptr<rq4x0sim::Simulator> sim;
    bool started = false;
    SerialPortIO io;
    SerialUpdater updater;
    UpdateCourse course { io, updater };
    QStringList texts;
    QList<UpdateResult> finished;
    QList<UpdateResult> refused;
};

} // namespace

class Course : public QObject
{
    Q_OBJECT

private slots:
    void identify_whoThenThePollUntilBothAreKnown_data();
    void identify_whoThenThePollUntilBothAreKnown();
    void confirm_preparesAfterTheDelayOrIsRefused_data();
    void confirm_preparesAfterTheDelayOrIsRefused();
    void withdraw_sendsNothing();
    void bootloaderPortNeverOpens_abortsWithTheWindowsTexts();
};

// As the window does, version and serial number wait for the poll's first tick; asked at once,
// all three questions go out as the port opens. Either way each is asked once.
void Course::identify_whoThenThePollUntilBothAreKnown_data()
{
    QTest::addColumn<bool>("asksAtOnce");
    QTest::newRow("as the window") << false;
    QTest::newRow("asked at once") << true;
}

void Course::identify_whoThenThePollUntilBothAreKnown()
{
    QFETCH(bool, asksAtOnce);
    CourseOnInstrument run;
    QVERIFY(run.started);
    run.course.setAsksAtOnce(asksAtOnce);
    run.io.openPort();
    QVERIFY(run.io.connected());
    QTRY_VERIFY_WITH_TIMEOUT(run.updater.identified(), 10000);
    QCOMPARE(run.updater.tavrixConnected(), true);
    QCOMPARE(run.updater.embver(), QStringLiteral("1.0.4"));
    QCOMPARE(run.updater.tavrixSerialNum(), QStringLiteral("46001234"));
    // Once both are known, the poll stops: nothing more is asked.
    QTest::qWait(int(3 * WindowCourse::kPollInterval.count()));
    const QList<rq4x0sim::LogEntry> in = run.heard();
    QByteArray all;
    for (const rq4x0sim::LogEntry &entry : in)
        all += entry.bytes;
    QCOMPARE(all,
             QByteArray("<WHO><RQ460><VER>?</VER></RQ460>\n<RQ460><SERIALNUM>?</SERIALNUM></RQ460>"
                        "\n"));
    // The poll's first questions come a poll interval after the connection, not at once
    // (a shared machine makes them later, never earlier); asked at once, they come with the
    // first, far within the interval.
    auto versionAsked = std::find_if(in.begin(), in.end(), [](const rq4x0sim::LogEntry &e) {
        return e.bytes.contains("<VER>");
    });
    QVERIFY(versionAsked != in.end());
    const qint64 gapMs = (versionAsked->timeUs - in.at(0).timeUs) / 1000;
    if (asksAtOnce)
        QVERIFY2(gapMs < WindowCourse::kPollInterval.count() / 2,
                 qPrintable(QString::number(gapMs)));
    else
        QVERIFY2(gapMs >= WindowCourse::kPollInterval.count() - 200,
                 qPrintable(QString::number(gapMs)));
}

void Course::confirm_preparesAfterTheDelayOrIsRefused_data()
{
    QTest::addColumn<UpdateCourse::Preparation>("preparation");
    QTest::addColumn<bool>("identifyFirst");
    QTest::addColumn<bool>("closeDuringDelay");
    QTest::addColumn<UpdateResult::Reason>("refusal"); // None: it goes through to the end
    QTest::addColumn<bool>("delayed"); // false: the confirmation delay set to nothing

    QTest::newRow("update") << UpdateCourse::Preparation::Update << true << false
                            << UpdateResult::Reason::None << true;
    QTest::newRow("update, no delay") << UpdateCourse::Preparation::Update << true << false
                                      << UpdateResult::Reason::None << false;
    QTest::newRow("update before identification")
            << UpdateCourse::Preparation::Update << false << false
            << UpdateResult::Reason::NotIdentified << true;
    QTest::newRow("update before identification, no delay")
            << UpdateCourse::Preparation::Update << false << false
            << UpdateResult::Reason::NotIdentified << false;
    QTest::newRow("update, port closed during the delay")
            << UpdateCourse::Preparation::Update << true << true << UpdateResult::Reason::PortClosed
            << true;
    QTest::newRow("recovery where a firmware answers")
            << UpdateCourse::Preparation::Recovery << true << false
            << UpdateResult::Reason::FirmwareAnswers << true;
}

void Course::confirm_preparesAfterTheDelayOrIsRefused()
{
    QFETCH(UpdateCourse::Preparation, preparation);
    QFETCH(bool, identifyFirst);
    QFETCH(bool, closeDuringDelay);
    QFETCH(UpdateResult::Reason, refusal);
    QFETCH(bool, delayed);

    CourseOnInstrument run;
    QVERIFY(run.started);
    if (!delayed)
        run.course.setConfirmDelay(0ms);
    run.io.openPort();
    if (identifyFirst)
        QTRY_VERIFY_WITH_TIMEOUT(run.updater.identified(), 10000);
    QSignalSpy modeChanges(&run.updater, &SerialUpdater::updateModeOnChanged);
    QElapsedTimer clock;
    clock.start();
    run.course.confirm(preparation);
    QVERIFY(run.course.confirming());
    if (closeDuringDelay)
        run.io.closePort();
    QTRY_VERIFY_WITH_TIMEOUT(!run.refused.isEmpty() || !run.finished.isEmpty(), 60000);

    if (refusal == UpdateResult::Reason::None) {
        QVERIFY(run.refused.isEmpty());
        QVERIFY(!modeChanges.isEmpty());
        QVERIFY(run.finished.constFirst().succeeded());
        QCOMPARE(run.texts,
                 QStringList({ WindowCourse::startingBootloader(), WindowCourse::instrumentReady(),
                               QStringLiteral("<updateFinished>") }));
        QCOMPARE(run.sim->installedVersion(), QStringLiteral("1.0.6"));
        return;
    }
    // The delay is waited out in full; without it the refusal comes at once.
    if (delayed)
        QVERIFY2(clock.elapsed() >= WindowCourse::kConfirmDelay.count() - 50,
                 qPrintable(QString::number(clock.elapsed())));
    else
        QVERIFY2(clock.elapsed() < WindowCourse::kConfirmDelay.count() - 100,
                 qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(run.refused.size(), 1);
    QCOMPARE(run.refused.constFirst().outcome, UpdateResult::Outcome::Refused);
    QCOMPARE(run.refused.constFirst().reason, refusal);
    QCOMPARE(run.refused.constFirst().error, run.updater.errorMessage());
    // Nothing was sent for a refused preparation, and nothing follows it.
    QTest::qWait(1000);
    QCOMPARE(modeChanges.count(), 0);
    QCOMPARE(run.finished.size(), 0);
    QCOMPARE(run.texts, QStringList());
    QVERIFY(!run.heardAny("<PROGRAM>"));
    QCOMPARE(run.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
}

void Course::withdraw_sendsNothing()
{
    CourseOnInstrument run;
    QVERIFY(run.started);
    run.io.openPort();
    QTRY_VERIFY_WITH_TIMEOUT(run.updater.identified(), 10000);
    run.course.confirm(UpdateCourse::Preparation::Update);
    run.course.withdraw();
    QVERIFY(!run.course.confirming());
    QTest::qWait(int(WindowCourse::kConfirmDelay.count()) + 1000);
    QCOMPARE(run.updater.updateModeOn(), false);
    QCOMPARE(run.updater.message(), QString());
    QVERIFY(run.refused.isEmpty());
    QVERIFY(!run.heardAny("<PROGRAM>"));
}

// An instrument that re-enumerates into its bootloader and stays away longer than its port is
// waited for.
void Course::bootloaderPortNeverOpens_abortsWithTheWindowsTexts()
{
    rq4x0sim::Options options;
    options.reenumerateDelayMs = 30000;
    CourseOnInstrument run(options);
    QVERIFY(run.started);
    run.io.openPort();
    QTRY_VERIFY_WITH_TIMEOUT(run.updater.identified(), 10000);
    run.course.confirm(UpdateCourse::Preparation::Update);
    QTRY_VERIFY_WITH_TIMEOUT(!run.finished.isEmpty(), 20000);
    QCOMPARE(run.finished.constFirst().outcome, UpdateResult::Outcome::NoBootloaderPort);
    // The texts come before the abort, so that a caller can tell why before it hears the end.
    QCOMPARE(run.texts,
             QStringList({ WindowCourse::startingBootloader(), WindowCourse::updatePortNotOpen(),
                           QStringLiteral("<updatePortFailed>"),
                           QStringLiteral("<updateFinished>") }));
    QCOMPARE(run.updater.updateModeOn(), false);
    QCOMPARE(run.updater.currentStep(), SerialUpdater::NotUpdating);
}

QTEST_GUILESS_MAIN(Course)
#include "tst_updatecourse.moc"
