// The station and the history in-process: every unit's row, and a slot that does not take on a
// unit while the history cannot be written (a small tmpfs filled between two units).
#include "records/unithistory.h"
#include "station/station.h"

#include "sim/line.h"
#include "support/smalldisk.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace rq4x0sim;
using namespace std::chrono_literals;

namespace {

// Keeps the slot views and notes in arrival order, so the test can judge the slot by its latest
// view and search the notes once the run is over. The other callbacks stay empty because nothing
// here reads them.
class QuietReporter : public StationReporter
{
public:
    void slotChanged(const SlotView &view, const StationCounts &, double) override
    {
        views << view;
    }
    void sessionEvent(const SlotView &, const InstrumentSession &, const SessionEvent &) override {
    }
    void unitEnded(const SlotView &, const QJsonObject &) override { }
    void note(const QString &text) override { notes << text; }
    void finish(const StationCounts &, const QList<UnitEnding> &) override { }

    QList<SlotView> views;
    QStringList notes;
};

// Polls the condition every 20 ms inside a nested event loop, so queued signals and timers go on
// being handled during the wait. The condition is tried once before the loop starts, and the
// result comes from a last call after it, so a condition that turns true just at the timeout still
// counts.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // With the loop as context object, a timeout still pending when the wait ends early dies with
    // the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start(20);
    if (!done())
        loop.exec();
    return done();
}

} // namespace

class StationHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void fullDisk_slotNotArmedAndTheUnitUntouched();
};

// Runs two simulated units through one slot. The first must be updated and recorded; the disk
// holding the history then fills, and the slot must refuse the second without sending it a byte.
void StationHistoryTest::fullDisk_slotNotArmedAndTheUnitUntouched()
{
    SmallDisk disk(2048);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    QTemporaryDir dir;
    LineOptions lineOptions;
    lineOptions.unit.paced = false;
    lineOptions.unit.eraseTimeMs = 100;
    lineOptions.unit.linkPath = dir.filePath(QStringLiteral("slot"));
    lineOptions.unit.serialNumber = QStringLiteral("46500000");
    lineOptions.units = 2;
    lineOptions.plugPauseMs = 300;
    lineOptions.abandonMs = 60000;
    Line line(lineOptions);
    bool secondUnitHeardTheHost = false;
    // Indexes count from 0, so 1 is the second unit, and an entry with direction In is something
    // that unit received.
    connect(&line, &Line::logged, this, [&](int index, const LogEntry &entry) {
        if (index == 1 && entry.direction == LogEntry::Direction::In)
            secondUnitHeardTheHost = true;
    });
    // The disk fills as the first unit is pulled, before the second is plugged in.
    connect(&line, &Line::unitPulled, this, [&](const UnitRecord &record) {
        if (record.index == 0)
            fillDisk(disk.filePath(QStringLiteral("filler")));
    });

    UnitHistory history(recordingContext(QStringLiteral("station"), QStringLiteral("st-9"),
                                         QStringLiteral("cy")));
    QString error;
    QVERIFY2(history.open(disk.filePath(QStringLiteral("history.sqlite")), &error),
             qPrintable(error));
    StationOptions options;
    options.firmwareIndex = 0;
    options.slotPaths = { lineOptions.unit.linkPath };
    SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
    timing.receiveTick = 5ms;
    timing.echoQuietGap = 5ms;
    timing.stepDelay = 50ms;
    timing.commandRetrySleep = 5ms;
    options.timingForTesting = timing;
    // The station gets only a pointer, so the history is declared before it and is destroyed after
    // it.
    options.history = &history;
    QuietReporter reporter;
    Station station(options, reporter);
    // Started ahead of the line, so the slot is already being served when the first unit appears.
    station.start();
    QVERIFY(line.start());

    // Only the newest view counts, as earlier ones belong to the first unit. The empty check must
    // come first, because constLast() needs an element.
    const auto notArmed = [&] {
        return !reporter.views.isEmpty()
                && reporter.views.constLast().state == SlotView::State::Failed
                && reporter.views.constLast().reason.startsWith(QStringLiteral("Not armed: "));
    };
    QVERIFY(waitUntil(notArmed, 60000));
    QCOMPARE(station.counts().passed, 1);
    // Given time, the slot still leaves the second unit alone.
    QTest::qWait(1000);
    QVERIFY(!secondUnitHeardTheHost);
    QVERIFY2(reporter.notes.join('\n').contains(QStringLiteral("full")),
             qPrintable(reporter.notes.join('\n')));

    station.stopArming(QString());
    QVERIFY(waitUntil([&] { return station.isFinished(); }, 30000));
    // The first unit's row was kept whole.
    QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
    const auto rows = history.store().query({}, &error);
    QVERIFY2(rows, qPrintable(error));
    // One row for two units: the refused second one leaves none.
    QCOMPARE(rows->size(), 1);
    QCOMPARE(rows->constFirst().outcome, QStringLiteral("success"));
    QCOMPARE(rows->constFirst().serial, QStringLiteral("46500000"));
    QCOMPARE(rows->constFirst().stationName, QStringLiteral("st-9"));
    // Slots are numbered from 1 in the history, so the path at index 0 of slotPaths is slot 1.
    QCOMPARE(rows->constFirst().slot, std::optional<int>(1));
    QVERIFY(!history.recordsLost());
}

QTEST_MAIN(StationHistoryTest)
#include "tst_stationhistory.moc"
