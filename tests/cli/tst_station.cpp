// The station in-process against simulated production lines: units plugged into slotPaths one after
// another, each found, updated once, verified and recorded, side by side.
#include "reports/reporter.h"
#include "reports/screentext.h"
#include "station/station.h"
#include "station/stationjsonlines.h"
#include "station/stationscreen.h"

#include "session/instrumentsession.h"
#include "sim/line.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSerialPort>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

// Runs a real Station in the test's own event loop against Line objects, each of which plugs
// simulated units into one link path, one after another. quickLine() and quickStation() are given
// the same path, and that is all that joins the two sides. waitUntil() keeps events flowing until
// line and station are done. Then the two accounts are compared: line.records() for what the units
// went through, and station.endings(), the reporter or the log for what the station made of it.
// Reporter and log are handed over by reference or pointer, so they are declared before the
// station and outlive it.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(SlotView)
Q_DECLARE_METATYPE(StationScreen::Mode)
Q_DECLARE_METATYPE(rq4x0sim::Fault)

using namespace rq4x0sim;
using namespace std::chrono_literals;

namespace {

// Label and index must name the same image: the station is given the index, while versions and
// recover commands are compared with the label.
const QString kImageLabel = QStringLiteral("1.0.6");
constexpr int kImageIndex = 0; // 1.0.6 in the engine's catalogue

// Empty when the resource cannot be opened. initTestCase() refuses that at the start, so the tests
// can compare contents and work out block counts without checking again.
QByteArray embeddedImage()
{
    QFile file(QStringLiteral(":/binary/rq460.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Unpaced, with a short erase: the station's own logic is what these tests look at.
Options quickUnit(const QTemporaryDir &dir, const QString &name)
{
    Options options;
    options.paced = false;
    options.eraseTimeMs = 100;
    // The link lies in the test's temporary directory, which therefore has to outlive the line
    // that uses it.
    options.linkPath = dir.filePath(name);
    return options;
}

LineOptions quickLine(const QTemporaryDir &dir, const QString &name, int units,
                      const QString &firstSerial)
{
    LineOptions line;
    line.unit = quickUnit(dir, name);
    line.unit.serialNumber = firstSerial;
    line.units = units;
    // 50 ms lie between one unit and the next, and after 1000 ms the line takes a unit for
    // abandoned. A test whose unit is rightly silent for longer has to raise abandonMs, as the
    // re-enumeration rows do.
    line.plugPauseMs = 50;
    line.abandonMs = 1000;
    return line;
}

// The engine's waits shortened where the pace is not the point: at the prompt pace every answer
// is judged as soon as it is whole, and an unpaced unit answers at once.
StationOptions quickStation(const QStringList &slotPaths)
{
    StationOptions options;
    options.firmwareIndex = kImageIndex;
    options.slotPaths = slotPaths;
    // Starts from the engine's default timing, so any wait not named here keeps its normal length.
    // The 5 ms tick comes back in the run log as receiveTickMs, where the four-slot test looks for
    // it; change both together.
    SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
    timing.receiveTick = 5ms;
    timing.echoQuietGap = 5ms;
    timing.stepDelay = 50ms;
    timing.commandRetrySleep = 5ms;
    options.timingForTesting = timing;
    return options;
}

// What the station told, with the moment of each event, for the tests to look at.
class RecordingReporter : public StationReporter
{
public:
    struct Event
    {
        QString slot;
        SessionEvent::Kind kind;
        QString text;
        qint64 atMs;
    };

    // One clock for all slots, started with the reporter: times of different slots can be
    // compared, but they do not count from the station's start.
    RecordingReporter() { clock.start(); }

    void slotChanged(const SlotView &view, const StationCounts &, double) override
    {
        // Replaces the slot's earlier view, so `views` holds the state a slot was last in and not
        // the states it went through.
        views.insert(view.path, view);
    }
    void sessionEvent(const SlotView &view, const InstrumentSession &,
                      const SessionEvent &event) override
    {
        // Recorded first, then passed on. The callback runs inside the station's own call, which
        // is how the stopping test raises its signals in the middle of an update.
        events << Event { view.path, event.kind, event.text, clock.elapsed() };
        if (onEvent)
            onEvent(event);
    }
    void unitEnded(const SlotView &view, const QJsonObject &) override
    {
        // With several units in a slot the last end overwrites the earlier ones; the busy-port
        // test reads it for a slot that has a single ending.
        endedAt.insert(view.path, clock.elapsed());
    }
    void note(const QString &text) override { notes << text; }
    void warning(const QString &text) override { warnings << text; }
    void finish(const StationCounts &, const QList<UnitEnding> &) override { ++finishes; }

    // When `slot` first had an event of `kind`; -1: never.
    qint64 firstAt(const QString &slot, SessionEvent::Kind kind) const
    {
        for (const Event &event : events)
            if (event.slot == slot && event.kind == kind)
                return event.atMs;
        return -1;
    }
    // In the order they came, and empty if there were none, so a caller has to check before it
    // takes the first.
    QStringList errorsOf(const QString &slot) const
    {
        QStringList errors;
        for (const Event &event : events)
            if (event.slot == slot && event.kind == SessionEvent::Kind::Error)
                errors << event.text;
        return errors;
    }

    std::function<void(const SessionEvent &)> onEvent; // called as each event comes
    QElapsedTimer clock;
    QList<Event> events;
    QHash<QString, SlotView> views;
    QHash<QString, qint64> endedAt;
    QStringList notes;
    QStringList warnings;
    int finishes = 0;
};

// Picks one slot's units out of the common list and keeps their order, so that entry u can be set
// beside record u of that slot's line.
QList<UnitEnding> endingsOf(const Station &station, const QString &slot)
{
    QList<UnitEnding> endings;
    for (const UnitEnding &ending : station.endings())
        if (ending.slot == slot)
            endings << ending;
    return endings;
}

// A line that is not valid JSON is kept as an empty object instead of being dropped, so the
// callers' checks of its fields fail on it. A file that cannot be opened gives an empty list.
QList<QJsonObject> logLines(const QString &path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Runs the event loop until `done` holds, as the program's own loop runs: woken by the ports'
// and timers' events, not in rounds with a sleep between them, which would add up to tens of
// milliseconds to each block's round trip.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // Nothing is run if the condition already holds; otherwise the loop would wait at least one
    // look, 20 ms, for no reason.
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The look only asks whether to leave the loop. The station's own events are handled between
    // two looks as they arrive, so these 20 ms delay the end of the wait but not the work.
    look.start(20);
    deadline.start(timeoutMs);
    loop.exec();
    // Asked once more instead of noting which timer ended the loop: a condition that came true
    // just before the deadline still counts, and a real timeout gives false.
    return done();
}

// Stops arming and waits for the updates under way to end.
bool stopAndWait(Station &station, int timeoutMs = 30000)
{
    // Callers have to check the result. After a timeout an update may still be running, and the
    // endings and counts read next could change.
    station.stopArming(QString());
    return waitUntil([&] { return station.isFinished(); }, timeoutMs);
}

// The station started, then the line: every unit of the line plugged in, dealt with and pulled,
// and the station stopped.
bool runLineThrough(Station &station, Line &line)
{
    // The chain breaks off at the first step that fails. Stopping comes last because a station
    // that no longer arms would leave the line's remaining units untouched.
    station.start();
    return line.start() && waitUntil([&] { return line.isFinished(); }, 60000)
            && stopAndWait(station);
}

} // namespace

class StationTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fourSlots_everyUnitUpdatedOnceAndRecorded();
    void unitPlan_endsAsPlannedAndTheSlotArmsAgain_data();
    void unitPlan_endsAsPlannedAndTheSlotArmsAgain();
    void busyPort_reportedWithoutDelayingTheOthers();
    void plug_foundWheneverItComes_data();
    void plug_foundWheneverItComes();
    void stopping_firstLetsTheUpdateFinishSecondInterrupts_data();
    void stopping_firstLetsTheUpdateFinishSecondInterrupts();
    void screen_showsEachSlotWithinEightyColumns_data();
    void screen_showsEachSlotWithinEightyColumns();
    void json_oneResultPerUnitWithItsSlot();
    void checks_sayWhatEachStepFound_data();
    void checks_sayWhatEachStepFound();
    void slotLine_fitsItsWidth_data();
    void slotLine_fitsItsWidth();
    void idle_otherFilesInTheSlotsFolderWakeItSeldom_data();
    void idle_otherFilesInTheSlotsFolderWakeItSeldom();
};

void StationTest::initTestCase()
{
    // By default QCoreApplication goes by the name of the executable, here the test's, while the
    // log lines are expected to give "rq4x0-update" as their program.
    QCoreApplication::setApplicationName(QStringLiteral("rq4x0-update"));
    QVERIFY(!embeddedImage().isEmpty());
}

void StationTest::fourSlots_everyUnitUpdatedOnceAndRecorded()
{
    constexpr int kSlots = 4;
    constexpr int kUnits = 25;
    QTemporaryDir dir;
    QStringList slotPaths;
    // Held by pointer, so that a Line stays at its address while the vector grows.
    std::vector<std::unique_ptr<Line>> lines;
    for (int i = 0; i < kSlots; ++i) {
        // The lines' first serial numbers lie 1000 apart, far more than the 25 units of a line, so
        // that numbers counted up from them do not meet. The check for distinct serials at the end
        // depends on this.
        const LineOptions options = quickLine(dir, QStringLiteral("slot%1").arg(i + 1), kUnits,
                                              QString::number(46100000 + i * 1000));
        slotPaths << options.unit.linkPath;
        lines.push_back(std::make_unique<Line>(options));
    }
    StationOptions options = quickStation(slotPaths);
    options.logPath = dir.filePath("station.jsonl");
    // Opened before the station gets its pointer, and declared before it so that it is still there
    // when the station goes.
    RunLog log;
    QString problem;
    QVERIFY2(log.open(options.logPath, &problem), qPrintable(problem));
    RecordingReporter reporter;
    Station station(options, reporter, &log);
    station.start();
    for (auto &line : lines) {
        QString error;
        QVERIFY2(line->start(&error), qPrintable(error));
    }
    const bool allPulled = waitUntil(
            [&] {
                return std::all_of(lines.begin(), lines.end(),
                                   [](const auto &line) { return line->isFinished(); });
            },
            240000);
    // QFAIL leaves the test at once, so the state of each slot is gathered first. Units pulled
    // against units ended, with the slot's present state, tell whether the line or the station
    // stood still.
    if (!allPulled) {
        QStringList where;
        for (int i = 0; i < kSlots; ++i)
            where << QStringLiteral("%1: %2 pulled, %3 ended, now %4")
                             .arg(i + 1)
                             .arg(lines[i]->records().size())
                             .arg(endingsOf(station, slotPaths[i]).size())
                             .arg(slotStateText(station.slotViews().at(i)));
        QFAIL(qPrintable(where.join("; ")));
    }
    QVERIFY(stopAndWait(station));

    const QByteArray image = embeddedImage();
    QSet<QString> serialsSeen;
    for (int i = 0; i < kSlots; ++i) {
        const QList<UnitRecord> records = lines[i]->records();
        QCOMPARE(records.size(), kUnits);
        const QList<UnitEnding> endings = endingsOf(station, slotPaths[i]);
        // One ending per unit, in the order they came: none missed, none twice.
        QCOMPARE(endings.size(), kUnits);
        // The unit's own account and the station's are set side by side. The serial number ties
        // them together: a unit missed in the middle would shift the later ones and show up as a
        // mismatch.
        for (int u = 0; u < kUnits; ++u) {
            const QString where = QStringLiteral("slot %1 unit %2").arg(i + 1).arg(u);
            // Exactly one: 0 would be a unit passed over, 2 a unit updated again while it was
            // still plugged in.
            QVERIFY2(records[u].imagesInstalled == 1, qPrintable(where));
            QVERIFY2(records[u].lastImage == image, qPrintable(where));
            QCOMPARE(records[u].versionAfter, kImageLabel);
            QCOMPARE(endings[u].serial, records[u].serialNumber);
            QCOMPARE(endings[u].outcome, Outcome::Success);
            serialsSeen.insert(endings[u].serial);
        }
    }
    // The set drops repeats, so 4 * 25 = 100 entries mean that no unit was met twice, in its own
    // slot or in another.
    QCOMPARE(serialsSeen.size(), kSlots * kUnits);
    QCOMPARE(station.counts().passed, kSlots * kUnits);
    QCOMPARE(station.counts().failed, 0);
    QCOMPARE(station.exitCode(), 0);

    // Each unit's beginning and end on file, with its slot and what each check found.
    const qint64 blocks = (image.size() + 511) / 512;
    int begun = 0;
    int ended = 0;
    for (const QJsonObject &line : logLines(options.logPath)) {
        // Also catches a damaged line, which logLines() returns as an empty object without a slot.
        QVERIFY(slotPaths.contains(line.value("slot").toString()));
        QCOMPARE(line.value("command").toString(), QStringLiteral("station"));
        // The run's own fields, as every command's log line has them.
        QCOMPARE(line.value("receiveTickMs").toInt(), 5);
        QCOMPARE(line.value("program").toString(), QStringLiteral("rq4x0-update"));
        QVERIFY(line.contains("programVersion"));
        QVERIFY(!line.value("host").toString().isEmpty());
        // A unit has two lines on file, one as it begins and one with its outcome. The first is
        // only counted, since the checks looked at below belong to the second.
        if (line.value("outcome") == "begun") {
            ++begun;
            continue;
        }
        ++ended;
        QCOMPARE(line.value("outcome").toString(), QStringLiteral("success"));
        QVERIFY(line.contains("byPath") && line.contains("byId"));
        const QJsonObject checks = line.value("checks").toObject();
        QCOMPARE(checks.value("blocks").toInteger(), blocks);
        QCOMPARE(checks.value("blocksEchoed").toInteger(), blocks);
        QCOMPARE(checks.value("statusByte"), QJsonValue(true));
        QCOMPARE(checks.value("restartAcknowledged"), QJsonValue(true));
        QCOMPARE(checks.value("versionAfterRestart").toString(), kImageLabel);
    }
    QCOMPARE(begun, kSlots * kUnits);
    QCOMPARE(ended, kSlots * kUnits);
}

void StationTest::unitPlan_endsAsPlannedAndTheSlotArmsAgain_data()
{
    QTest::addColumn<QString>("installed");
    // The image byte at which the unit is pulled out; -1 leaves it plugged in.
    QTest::addColumn<qint64>("pullAtByte");
    QTest::addColumn<bool>("force");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("imagesInstalled");
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<int>("reenumerateMs"); // >= 0: the port goes and comes on bootloader entry
    QTest::newRow("old version") << "1.0.4" << qint64(-1) << false << Outcome::Success << 1 << false
                                 << -1;
    QTest::newRow("re-enumerates into its bootloader")
            << "1.0.4" << qint64(-1) << false << Outcome::Success << 1 << false << 300;
    // Gone for seconds, as a slow USB re-enumeration can be: still the same plug.
    QTest::newRow("re-enumerates slowly")
            << "1.0.4" << qint64(-1) << false << Outcome::Success << 1 << false << 5000;
    // The same installed version as in the next row, so `force` alone decides between no image
    // written and one.
    QTest::newRow("already current")
            << kImageLabel << qint64(-1) << false << Outcome::AlreadyCurrent << 0 << false << -1;
    QTest::newRow("current, forced")
            << kImageLabel << qint64(-1) << true << Outcome::Success << 1 << false << -1;
    // 39 blocks of 512 bytes end at 19968, so byte 20000 lies in the 40th block. The old firmware
    // is gone by then and the new one incomplete, hence no image installed and a unit left in its
    // bootloader.
    QTest::newRow("pulled mid-update")
            << "1.0.4" << qint64(20000) << false << Outcome::UpdateFailed << 0 << true << -1;
}

void StationTest::unitPlan_endsAsPlannedAndTheSlotArmsAgain()
{
    QFETCH(QString, installed);
    QFETCH(qint64, pullAtByte);
    QFETCH(bool, force);
    QFETCH(Outcome, outcome);
    QFETCH(int, imagesInstalled);
    QFETCH(bool, inBootloader);
    QFETCH(int, reenumerateMs);

    QTemporaryDir dir;
    // Two units: the row's plan is given to the first, and the second stays an ordinary one that
    // shows whether the slot still works afterwards.
    LineOptions lineOptions = quickLine(dir, QStringLiteral("slot"), 2, QStringLiteral("46200000"));
    lineOptions.plans[0].installedVersion = installed;
    lineOptions.plans[0].pullAtImageByte = pullAtByte;
    // -1 keeps the port in place. With 5000 the line below raises the abandon time to max(1000,
    // 8000) = 8000 ms; left at 1000, the line would give the unit up while its port is still away.
    lineOptions.unit.reenumerateDelayMs = reenumerateMs;
    // The operator waits out the re-enumeration before taking the unit for abandoned.
    lineOptions.abandonMs = std::max(lineOptions.abandonMs, reenumerateMs + 3000);
    Line line(lineOptions);
    StationOptions options = quickStation({ lineOptions.unit.linkPath });
    options.force = force;
    RecordingReporter reporter;
    Station station(options, reporter);
    QVERIFY(runLineThrough(station, line));

    const QList<UnitRecord> records = line.records();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].imagesInstalled, imagesInstalled);
    QCOMPARE(records[0].pulledMidUpdate, pullAtByte >= 0);
    const QList<UnitEnding> endings = station.endings();
    QCOMPARE(endings.size(), 2);
    QCOMPARE(endings[0].serial, records[0].serialNumber);
    QCOMPARE(endings[0].outcome, outcome);
    QCOMPARE(endings[0].record.value("inBootloader").toBool(), inBootloader);
    // The command is put on record for a unit left in its bootloader, with the slot's path and the
    // image's label filled in. For other units the key has to be absent, not just empty.
    if (inBootloader)
        QCOMPARE(endings[0].record.value("recover").toString(),
                 QStringLiteral("rq4x0-update recover --port %1 --firmware %2")
                         .arg(lineOptions.unit.linkPath, kImageLabel));
    else
        QVERIFY(!endings[0].record.contains("recover"));
    // The slot armed again for the next unit, which went through as any other.
    QCOMPARE(endings[1].serial, records[1].serialNumber);
    QCOMPARE(endings[1].outcome, Outcome::Success);
    QCOMPARE(records[1].imagesInstalled, 1);
    QCOMPARE(records[1].lastImage, embeddedImage());
    // The second unit succeeded, yet the exit code is that of the first unit's outcome: a later
    // success does not cover an earlier failure.
    QCOMPARE(station.exitCode(), exitCode(outcome));
}

void StationTest::busyPort_reportedWithoutDelayingTheOthers()
{
    QTemporaryDir dir;
    const LineOptions freeLine =
            quickLine(dir, QStringLiteral("free"), 1, QStringLiteral("46300000"));
    Line line(freeLine);
    // A working unit, so that the only thing wrong with this slot is that its port is already open
    // elsewhere.
    Simulator held(quickUnit(dir, QStringLiteral("held")));
    QVERIFY(held.start());
    // Under the same name as the station opens: the serial port module's lock file is the same.
    QSerialPort holder;
    holder.setPortName(held.portPath());
    // The port stays open to the end of the test. Were it released earlier, the station might get
    // through to the unit after all. Declared after the simulator, it is also closed before the
    // simulator goes.
    QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));

    RecordingReporter reporter;
    Station station(quickStation({ held.portPath(), freeLine.unit.linkPath }), reporter);
    station.start();
    QVERIFY(line.start());
    QVERIFY(waitUntil([&] { return line.isFinished(); }, 60000));
    // The line's end speaks only for the free slot. The busy one is still trying its port for a
    // while, so its ending is waited for separately before the station is stopped.
    QVERIFY(waitUntil([&] { return reporter.endedAt.contains(held.portPath()); }, 15000));
    QVERIFY(stopAndWait(station));

    const QList<UnitEnding> heldEndings = endingsOf(station, held.portPath());
    QCOMPARE(heldEndings.size(), 1); // reported once, and not tried again while it stays
    QCOMPARE(heldEndings[0].outcome, Outcome::ConnectionFailed);
    const QStringList errors = reporter.errorsOf(held.portPath());
    QVERIFY2(!errors.isEmpty() && errors.first().contains("is in use by another program"),
             qPrintable(errors.join('|')));
    // The last view told for this slot is still the failure: the port has not gone away, so the
    // slot has not returned to waiting.
    QCOMPARE(reporter.views.value(held.portPath()).state, SlotView::State::Failed);
    // The free slot identified its unit while the busy one was still trying its port.
    const qint64 freeIdentified =
            reporter.firstAt(freeLine.unit.linkPath, SessionEvent::Kind::Identified);
    // firstAt() gives -1 for an event that did not come, and -1 would pass the comparison below,
    // so this has to be checked first.
    QVERIFY(freeIdentified >= 0);
    QVERIFY2(freeIdentified < reporter.endedAt.value(held.portPath()),
             qPrintable(QStringLiteral("%1 ms, busy port given up at %2 ms")
                                .arg(freeIdentified)
                                .arg(reporter.endedAt.value(held.portPath()))));
    const QList<UnitEnding> freeEndings = endingsOf(station, freeLine.unit.linkPath);
    QCOMPARE(freeEndings.size(), 1);
    QCOMPARE(freeEndings[0].outcome, Outcome::Success);
    QCOMPARE(line.records()[0].imagesInstalled, 1);
    // One failed slot decides the exit code although the other slot's unit passed.
    QCOMPARE(station.exitCode(), exitCode(Outcome::ConnectionFailed));
}

void StationTest::plug_foundWheneverItComes_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("before the station starts") << "before";
    QTest::newRow("between listening and reading") << "between";
    QTest::newRow("after the station started") << "after";
}

void StationTest::plug_foundWheneverItComes()
{
    QFETCH(QString, when);
    QTemporaryDir dir;
    const LineOptions lineOptions =
            quickLine(dir, QStringLiteral("slot"), 1, QStringLiteral("46400000"));
    Line line(lineOptions);
    StationOptions options = quickStation({ lineOptions.unit.linkPath });
    bool plugged = false;
    // The callback plugs the unit in after the station has begun to listen for changes and before
    // it reads what is already there, the moment at which a plug could be missed or seen twice. It
    // has to be set before the station is built from the options.
    if (when == "between")
        options.betweenListeningAndReadingForTesting = [&] {
            plugged = line.start();
        };
    if (when == "before")
        plugged = line.start();
    RecordingReporter reporter;
    Station station(options, reporter);
    station.start();
    if (when == "after")
        plugged = line.start();
    // For "between" this also shows that the station did call the callback; otherwise `plugged`
    // would still be false.
    QVERIFY(plugged);
    QVERIFY(waitUntil([&] { return line.isFinished(); }, 30000));
    QVERIFY(stopAndWait(station));
    // One ending, not two: a unit noticed both by listening and by reading still counts as one
    // plug.
    QCOMPARE(station.endings().size(), 1);
    QCOMPARE(station.endings()[0].outcome, Outcome::Success);
    QCOMPARE(line.records()[0].imagesInstalled, 1);
}

void StationTest::stopping_firstLetsTheUpdateFinishSecondInterrupts_data()
{
    QTest::addColumn<QList<int>>("signalsSent");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("one Ctrl-C") << QList<int> { SIGINT } << Outcome::Success;
    QTest::newRow("hang-up") << QList<int> { SIGHUP } << Outcome::Success;
    QTest::newRow("two Ctrl-C") << QList<int> { SIGINT, SIGINT } << Outcome::Interrupted;
    // A single SIGTERM interrupts at once, where Ctrl-C needs a second press and a hang-up lets
    // the update finish.
    QTest::newRow("SIGTERM") << QList<int> { SIGTERM } << Outcome::Interrupted;
}

void StationTest::stopping_firstLetsTheUpdateFinishSecondInterrupts()
{
    QFETCH(QList<int>, signalsSent);
    QFETCH(Outcome, outcome);
    QTemporaryDir dir;
    LineOptions lineOptions = quickLine(dir, QStringLiteral("slot"), 2, QStringLiteral("46500000"));
    Line line(lineOptions);
    StationOptions options = quickStation({ lineOptions.unit.linkPath });
    RecordingReporter reporter;
    Station station(options, reporter);
    QVERIFY(station.watchSignals());
    QSignalSpy finished(&station, &Station::finished);
    // As the first block's echo comes back: the update is under way and far from its end. The
    // signals reach the station through its pipe, between two steps of the engine.
    bool sent = false;
    reporter.onEvent = [&](const SessionEvent &event) {
        if (event.kind != SessionEvent::Kind::Progress || sent)
            return;
        sent = true;
        for (int signalNumber : std::as_const(signalsSent))
            ::raise(signalNumber);
    };
    station.start();
    QVERIFY(line.start());
    QVERIFY(waitUntil([&] { return !finished.isEmpty(); }, 60000));
    QCOMPARE(finished.size(), 1);

    const QList<UnitEnding> endings = station.endings();
    QCOMPARE(endings.size(), 1); // no slot armed again
    QCOMPARE(endings[0].outcome, outcome);
    QCOMPARE(finished.at(0).at(0).toInt(), exitCode(outcome));
    if (outcome == Outcome::Interrupted) {
        QVERIFY(endings[0].record.value("inBootloader").toBool());
        QVERIFY(endings[0].record.value("recover").toString().contains("recover --port"));
        // The slot's line names the command once.
        const QString said = slotStateText(reporter.views.value(lineOptions.unit.linkPath));
        QVERIFY2(said.count(QStringLiteral("recover --port")) == 1, qPrintable(said));
        // Its checks say how far it got: part of the image echoed, the rest not reached.
        const QJsonObject checks = endings[0].record.value("checks").toObject();
        QVERIFY(checks.value("blocksEchoed").toInteger() < checks.value("blocks").toInteger());
        QCOMPARE(checks.value("statusByte"), QJsonValue(QJsonValue::Null));
    } else {
        // It said what stopping now would cost, and the update went on to its end.
        QVERIFY2(reporter.warnings.size() == 1 && reporter.warnings[0].contains(" left"),
                 qPrintable(reporter.warnings.join('|')));
        QVERIFY(waitUntil([&] { return line.records().size() == 1; }, 10000));
        QCOMPARE(line.records()[0].imagesInstalled, 1);
    }
    // The next unit is plugged in, and nothing touches it.
    waitUntil([] { return false; }, 500);
    QCOMPARE(endingsOf(station, lineOptions.unit.linkPath).size(), 1);
}

void StationTest::screen_showsEachSlotWithinEightyColumns_data()
{
    QTest::addColumn<StationScreen::Mode>("mode");
    QTest::newRow("live screen") << StationScreen::Mode::Live;
    QTest::newRow("lines in a pipe") << StationScreen::Mode::Lines;
}

void StationTest::screen_showsEachSlotWithinEightyColumns()
{
    QFETCH(StationScreen::Mode, mode);
    QTemporaryDir dir;
    LineOptions lineOptions = quickLine(dir, QStringLiteral("slot"), 2, QStringLiteral("46600000"));
    // The first unit is updated and the second already has the image, which gives the "passed 1"
    // and "skipped 1" looked for below.
    lineOptions.plans[1].installedVersion = kImageLabel;
    Line line(lineOptions);
    QFile output(dir.filePath("screen.txt"));
    QVERIFY(output.open(QIODevice::ReadWrite));
    // The stream gets its own duplicate of the descriptor, so fclose() closes that one and leaves
    // QFile's alone.
    FILE *stream = ::fdopen(::dup(output.handle()), "w+");
    QVERIFY(stream);
    {
        // The inner block ends station and screen before the stream is closed, so neither can
        // write to a closed stream. The station, declared last, goes first, as it reports to the
        // screen.
        StationScreen screen(mode, stream);
        Station station(quickStation({ lineOptions.unit.linkPath }), screen);
        station.start();
        QVERIFY(line.start());
        QVERIFY(waitUntil([&] { return line.isFinished(); }, 60000));
        QVERIFY(stopAndWait(station));
        // A note longer than the screen is broken at blanks on the live screen; a pipe takes
        // it whole.
        if (mode == StationScreen::Mode::Live)
            screen.note(QStringLiteral("SIGINT: no slot is armed again; the update under way "
                                       "finishes, about 15s left. Press Ctrl-C again to stop them "
                                       "now (the instruments are then left in their bootloader)."));
        screen.finish(station.counts(), station.endings());
    }
    // Writes out what is still buffered. The duplicate shares its file position with `output`,
    // which now stands at the end, so the file is closed and opened again to be read from its
    // beginning.
    std::fclose(stream);
    output.close();
    QVERIFY(output.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(output.readAll());

    // What is left once the cursor moves are taken out: what a reader sees, line by line.
    static const QRegularExpression kCursorMoves(QStringLiteral("\\r?\\x1b\\[\\d*[AJ]"));
    QString shown = text;
    // Each cursor move becomes a line feed, so that a redrawn row is measured by itself and not
    // added to the length of the one before it.
    shown.replace(kCursorMoves, QStringLiteral("\n"));
    for (const QString &row : shown.split('\n'))
        QVERIFY2(row.size() <= 80, qPrintable(row));
    QCOMPARE(text.contains(QChar(0x1b)), mode == StationScreen::Mode::Live);
    if (mode == StationScreen::Mode::Live)
        QVERIFY2(shown.contains(QStringLiteral("Press Ctrl-C again")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("done, version 1.0.6: remove the instrument")),
             qPrintable(shown));
    QVERIFY(shown.contains(QStringLiteral("already 1.0.6, not updated: remove the instrument")));
    if (mode == StationScreen::Mode::Live)
        QVERIFY(shown.contains(QStringLiteral("passed 1  failed 0  skipped 1")));
    else
        QVERIFY(shown.contains(QStringLiteral("slot: waiting for an instrument")));
    // In a pipe each ending is said once, on the unit's own line.
    if (mode == StationScreen::Mode::Lines) {
        // Counted only here: the live screen may draw the same row again and again, and there a
        // count would say nothing.
        QCOMPARE(shown.count(QStringLiteral("done, version 1.0.6: remove the instrument")), 1);
        QCOMPARE(shown.count(QStringLiteral("already 1.0.6, not updated: remove the instrument")),
                 1);
    }
    QVERIFY(shown.contains(
            QStringLiteral("Station stopped: 2 units, passed 1, failed 0, skipped 1.")));
}

void StationTest::json_oneResultPerUnitWithItsSlot()
{
    QTemporaryDir dir;
    LineOptions lineOptions = quickLine(dir, QStringLiteral("slot"), 2, QStringLiteral("46700000"));
    // The first unit is cut off part-way and fails, the second runs through, so one file holds a
    // result of each kind.
    lineOptions.plans[0].pullAtImageByte = 20000;
    Line line(lineOptions);
    const QString path = dir.filePath("events.jsonl");
    FILE *stream = std::fopen(QFile::encodeName(path).constData(), "w");
    QVERIFY(stream);
    {
        StationJsonLines json(stream);
        Station station(quickStation({ lineOptions.unit.linkPath }), json);
        station.start();
        QVERIFY(line.start());
        QVERIFY(waitUntil([&] { return line.isFinished(); }, 60000));
        QVERIFY(stopAndWait(station));
        // Called after the stop, when counts and endings no longer change; the summary it writes
        // is expected as the last object.
        json.finish(station.counts(), station.endings());
    }
    std::fclose(stream);

    const QList<QJsonObject> objects = logLines(path);
    QVERIFY(!objects.isEmpty());
    QList<QJsonObject> results;
    QStringList states;
    for (const QJsonObject &object : objects) {
        // Every object is one whole line of its own, with its time.
        QVERIFY(object.contains("event") && object.contains("t") && object.contains("time"));
        const QString event = object.value("event").toString();
        if (event == "result")
            results << object;
        else if (event == "slot")
            states << object.value("state").toString();
        // Summary and note are left out because they may speak for the station as a whole; any
        // other event has to name its slot.
        if (event != "summary" && event != "note")
            QCOMPARE(object.value("slot").toString(), lineOptions.unit.linkPath);
    }
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].value("serial").toString(), line.records()[0].serialNumber);
    QCOMPARE(results[0].value("outcome").toString(), QStringLiteral("update-failed"));
    QVERIFY(results[0].value("inBootloader").toBool());
    // Cut off part-way through the image: fewer blocks echoed than there are, no status byte.
    const QJsonObject checks = results[0].value("checks").toObject();
    QVERIFY(checks.value("blocksEchoed").toInteger() < checks.value("blocks").toInteger());
    QCOMPARE(checks.value("statusByte"), QJsonValue(QJsonValue::Null));
    QCOMPARE(results[1].value("serial").toString(), line.records()[1].serialNumber);
    QCOMPARE(results[1].value("outcome").toString(), QStringLiteral("success"));
    // Only that these states occurred is checked, not their order or how often.
    QVERIFY(states.contains("failed") && states.contains("passed") && states.contains("waiting"));
    const QJsonObject summary = objects.constLast();
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value("units").toInt(), 2);
    QCOMPARE(summary.value("passed").toInt(), 1);
    QCOMPARE(summary.value("failed").toInt(), 1);
}

void StationTest::checks_sayWhatEachStepFound_data()
{
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("allEchoed");
    // A JSON value and not a bool, because there are three answers: true, false for a step that
    // went wrong, and null for one that was not reached.
    QTest::addColumn<QJsonValue>("statusByte");
    QTest::addColumn<QJsonValue>("restartAcknowledged");
    QTest::addColumn<QJsonValue>("versionAfterRestart");
    const QJsonValue unknown(QJsonValue::Null);
    QTest::newRow("every step answered")
            << QList<Fault> {} << Outcome::Success << true << QJsonValue(true) << QJsonValue(true)
            << QJsonValue(kImageLabel);
    // The unit restarts all the same and is met running the new image; its silence is on
    // record, not taken for a failure.
    QTest::newRow("restart unanswered")
            << QList<Fault> { Fault(Fault::Kind::NoAnswer, Step::Restart) } << Outcome::Success
            << true << QJsonValue(true) << QJsonValue(false) << QJsonValue(kImageLabel);
    QTest::newRow("restart answered wrongly")
            << QList<Fault> { Fault(Fault::Kind::WrongAck, Step::Restart) } << Outcome::Success
            << true << QJsonValue(true) << QJsonValue(false) << QJsonValue(kImageLabel);
    // Every block echoed, then a status byte other than 0x00: the check that failed is the status
    // byte's, and nothing after it was reached.
    QTest::newRow("status byte not zero")
            << QList<Fault> { Fault(Fault::Kind::WrongAck, Step::Status) } << Outcome::UpdateFailed
            << true << QJsonValue(false) << unknown << unknown;
    // A last echo without its status byte is one byte short of what the engine waits for, so the
    // last block counts as not echoed and the status byte as not reached.
    QTest::newRow("status byte missing")
            << QList<Fault> { Fault(Fault::Kind::EchoShort, Step::Status) } << Outcome::UpdateFailed
            << false << unknown << unknown << unknown;
}

void StationTest::checks_sayWhatEachStepFound()
{
    QFETCH(QList<Fault>, faults);
    QFETCH(Outcome, outcome);
    QFETCH(bool, allEchoed);
    QFETCH(QJsonValue, statusByte);
    QFETCH(QJsonValue, restartAcknowledged);
    QFETCH(QJsonValue, versionAfterRestart);

    QTemporaryDir dir;
    LineOptions lineOptions = quickLine(dir, QStringLiteral("slot"), 1, QStringLiteral("46800000"));
    lineOptions.plans[0].faults = faults;
    Line line(lineOptions);
    RecordingReporter reporter;
    Station station(quickStation({ lineOptions.unit.linkPath }), reporter);
    QVERIFY(runLineThrough(station, line));

    const QList<UnitEnding> endings = station.endings();
    QCOMPARE(endings.size(), 1);
    QCOMPARE(endings[0].outcome, outcome);
    const QJsonObject checks = endings[0].record.value("checks").toObject();
    // Rounds up to whole blocks: 1024 bytes give 2, 1025 give (1025 + 511) / 512 = 3, the last
    // block being partly filled.
    const qint64 blocks = (embeddedImage().size() + 511) / 512;
    QCOMPARE(checks.value("blocks").toInteger(), blocks);
    QCOMPARE(checks.value("blocksEchoed").toInteger() == blocks, allEchoed);
    // value() gives Undefined for a missing key, which does not equal Null, so a step that was not
    // reached still has to have its entry in the record.
    QCOMPARE(checks.value("statusByte"), statusByte);
    QCOMPARE(checks.value("restartAcknowledged"), restartAcknowledged);
    QCOMPARE(checks.value("versionAfterRestart"), versionAfterRestart);
}

void StationTest::slotLine_fitsItsWidth_data()
{
    QTest::addColumn<SlotView>("view");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");

    SlotView view;
    view.name = QStringLiteral("pci-0000:00:14.0-usb-0:1.2:1.0");
    view.path = QStringLiteral("/dev/serial/by-path/") + view.name;
    view.serial = QStringLiteral("46001234");
    QTest::newRow("waiting, long by-path name")
            << view << 80 << QStringLiteral("…0-usb-0:1.2:1.0 46001234  waiting for an instrument");

    SlotView updating = view;
    updating.state = SlotView::State::Updating;
    updating.fraction = 0.42;
    updating.bytesPerSecond = 5000;
    updating.secondsLeft = 17;
    QTest::newRow("updating") << updating << 80
                              << QStringLiteral("…0-usb-0:1.2:1.0 46001234  updating 42% ")
                    + Report::rate(5000) + QStringLiteral(" ") + Report::duration(17)
                    + QStringLiteral(" left");

    SlotView failed = view;
    failed.name = QStringLiteral("slot1");
    failed.state = SlotView::State::Failed;
    failed.reason = QStringLiteral("Instrument failed to update! Its firmware was erased: the "
                                   "instrument is waiting in its bootloader.");
    failed.nextStep = QStringLiteral("rq4x0-update recover --port /tmp/slot1 --firmware 1.0.6");
    QTest::newRow("failed, cut at 80")
            << failed << 80
            << QStringLiteral("slot1            46001234  FAILED: Instrument failed to update! "
                              "Its firmware wa…");
    QTest::newRow("failed, narrow terminal")
            << failed << 40 << QStringLiteral("slot1            46001234  FAILED: Inst…");

    SlotView passed = view;
    passed.name = QStringLiteral("ttyACM0");
    passed.state = SlotView::State::Passed;
    passed.version = kImageLabel;
    // Measured in screen columns: each of these characters takes two.
    SlotView wide = view;
    wide.name = QStringLiteral("slot1");
    wide.serial = QStringLiteral("中文序列号12-1");
    QTest::newRow("CJK serial number")
            << wide << 80 << QStringLiteral("slot1            中文序列… waiting for an instrument");

    QTest::newRow("passed") << passed << 80
                            << QStringLiteral("ttyACM0          46001234  done, version 1.0.6: "
                                              "remove the instrument");
}

void StationTest::slotLine_fitsItsWidth()
{
    QFETCH(SlotView, view);
    QFETCH(int, width);
    QFETCH(QString, expected);
    const QString line = slotLine(view, width);
    QCOMPARE(line, expected);
    QVERIFY(line.size() <= width);
    QVERIFY(ScreenText::width(line) <= width);
}

void StationTest::idle_otherFilesInTheSlotsFolderWakeItSeldom_data()
{
    QTest::addColumn<bool>("unitPlugged");
    // Done with its unit, waiting for it to be removed: only that unit's own entries concern it.
    QTest::newRow("unit plugged") << true;
    // Waiting for a unit: the folder's other names are glanced at, a few times a second at most.
    QTest::newRow("slot empty") << false;
}

// A station whose slots are in a busy folder (/tmp, where builds keep their temporary files)
// sleeps through the other files' comings and goings: its thread is not woken at each of them.
void StationTest::idle_otherFilesInTheSlotsFolderWakeItSeldom()
{
    QFETCH(bool, unitPlugged);
    QTemporaryDir dir;
    Options unit = quickUnit(dir, QStringLiteral("slot"));
    unit.installedVersion = kImageLabel;
    Simulator instrument(unit);
    if (unitPlugged)
        QVERIFY(instrument.start());
    RecordingReporter reporter;
    Station station(quickStation({ unit.linkPath }), reporter);
    station.start();
    if (unitPlugged)
        QVERIFY(waitUntil([&] { return station.endings().size() == 1; }, 20000));
    else
        waitUntil([] { return false; }, 200); // armed

    // Other files made and removed there for two seconds, as fast as a busy build makes them.
    constexpr auto kChurn = 2s;
    std::atomic<int> changes { 0 };
    std::atomic<bool> churned { false };
    std::thread churn([&] {
        const auto end = std::chrono::steady_clock::now() + kChurn;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            const QByteArray other =
                    QFile::encodeName(dir.filePath(QStringLiteral("other%1").arg(i % 50)));
            ::close(::open(other.constData(), O_CREAT | O_WRONLY, 0600));
            ::unlink(other.constData());
            ++changes;
            std::this_thread::sleep_for(1ms);
        }
        churned = true;
    });
    // The loop alone, with one slow timer of its own: the other wake-ups of this thread are the
    // station's.
    QEventLoop loop;
    QTimer over;
    QObject::connect(&over, &QTimer::timeout, &loop, [&] {
        if (churned)
            loop.quit();
    });
    rusage before {};
    ::getrusage(RUSAGE_THREAD, &before);
    over.start(1000);
    loop.exec();
    rusage after {};
    ::getrusage(RUSAGE_THREAD, &after);
    churn.join();
    const long wakeUps = after.ru_nvcsw - before.ru_nvcsw;
    QVERIFY2(
            wakeUps * 4 < changes,
            qPrintable(QStringLiteral("%1 wake-ups for %2 other files").arg(wakeUps).arg(changes)));
    // And its own path is still heard.
    if (unitPlugged) {
        instrument.stop();
        QTRY_COMPARE(reporter.views.value(unit.linkPath).state, SlotView::State::Waiting);
    } else {
        QVERIFY(instrument.start());
        QTRY_COMPARE(station.endings().size(), 1);
    }
    QVERIFY(stopAndWait(station));
}

// Provides a QCoreApplication, whose event handling the station's timers and ports depend on, and
// needs no display.
QTEST_GUILESS_MAIN(StationTest)
#include "tst_station.moc"
