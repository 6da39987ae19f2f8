#pragma once

#include "process/signalwatcher.h"
#include "records/runlog.h"
#include "station/slot.h"
#include "station/stationoptions.h"

#include "serial/portmonitor.h"
#include "session/outcome.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>

#include <memory>
#include <vector>

class InstrumentSession;
struct SessionEvent;

struct StationCounts
{
    int passed = 0; // updated and verified
    int failed = 0;
    int skipped = 0; // already current, or let go unupdated when the station stopped
    int total() const { return passed + failed + skipped; }
};

// One unit's ending, as the summary lists it.
struct UnitEnding
{
    QString slot;
    QString serial;
    Outcome outcome = Outcome::Success;
    QJsonObject record; // its log line
};
Q_DECLARE_METATYPE(UnitEnding)

// Shows a station's run: a live screen on a terminal, plain lines in a pipe, or JSON lines.
class StationReporter
{
public:
    virtual ~StationReporter() = default;
    virtual void slotChanged(const SlotView &view, const StationCounts &counts,
                             double unitsPerHour) = 0;
    virtual void sessionEvent(const SlotView &view, const InstrumentSession &session,
                              const SessionEvent &event) = 0;
    virtual void unitEnded(const SlotView &view, const QJsonObject &record) = 0;
    virtual void note(const QString &text) = 0;
    // What stopping costs, for the person who pressed Ctrl-C.
    virtual void warning(const QString &text) { note(text); }
    virtual void finish(const StationCounts &counts, const QList<UnitEnding> &endings) = 0;
    // The terminal changed its size (SIGWINCH).
    virtual void terminalResized() { }
};

// A production station: every slot armed, side by side and independently, until stopped. A
// first stop (Ctrl-C, a hang-up) arms no slot again and lets the updates under way finish; a
// second one, or SIGTERM, stops them as `update` does.
class Station : public QObject
{
    Q_OBJECT
public:
    Station(const StationOptions &options, StationReporter &reporter, RunLog *log = nullptr);
    ~Station() override;

    // Starts watching the slots; returns at once. `finished` tells the end.
    void start();
    // Catches SIGINT, SIGTERM and SIGHUP from now on, and SIGWINCH for the reporter.
    bool watchSignals();
    // start(), then the event loop until the station has stopped; the exit code.
    int exec();

    // As a first Ctrl-C: no slot arms again, the updates under way finish.
    void stopArming(const QString &why);
    // As a second Ctrl-C or SIGTERM: every session ends now.
    void stopNow(const QString &why);

    bool isFinished() const { return _finished; }
    StationCounts counts() const { return _counts; }
    QList<UnitEnding> endings() const { return _endings; }
    // The worst outcome of the run by harm; success while nothing ended.
    Outcome worstOutcome() const { return _worst; }
    int exitCode() const { return ::exitCode(_worst); }
    QList<SlotView> slotViews() const;
    double unitsPerHour() const;

signals:
    void unitEnded(const UnitEnding &ending);
    void finished(int exitCode);

private:
    Slot *addSlot(const QString &path);
    Slot *slotForSystemPort(const QString &systemPath);
    void onAppeared(const QString &path);
    void onDisappeared(const QString &path);
    void onSignal(int signalNumber);
    void onUnitEnded(Slot *slot, Outcome outcome, const QJsonObject &record);
    void writeLogLine(QJsonObject record);
    void checkFinished();

    StationOptions _options;
    StationReporter &_reporter;
    RunLog *_log = nullptr;
    PortMonitor _monitor;
    std::vector<std::unique_ptr<Slot>> _slots;
    QHash<QString, Slot *> _byWatchedPath; // the monitor's path -> its slot
    SignalWatcher _signals;
    QElapsedTimer _clock;
    QEventLoop _loop;
    StationCounts _counts;
    QList<UnitEnding> _endings;
    Outcome _worst = Outcome::Success;
    bool _arming = true;
    bool _finished = false;
};
