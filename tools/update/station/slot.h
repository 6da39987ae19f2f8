#pragma once

#include "station/stationoptions.h"

#include "session/outcome.h"
#include "session/sessionevent.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class InstrumentSession;
class PortCapture;

// What a slot shows: on the screen one line, in a pipe one line per change.
struct SlotView
{
    enum class State {
        Waiting, // armed: no instrument yet
        Identifying,
        Updating,
        Verifying,
        Passed, // updated and verified; waiting for the instrument to be removed
        Skipped, // already at the version asked for; waiting for removal
        Failed, // waiting for removal
        Off, // no longer armed (the station is stopping)
    };
    QString name; // the path's last part
    QString path;
    State state = State::Waiting;
    QString serial; // the unit's, once identified
    QString version; // as identified, or as read back after the update
    double fraction = 0.0; // of the image echoed back
    double bytesPerSecond = 0.0;
    std::optional<double> secondsLeft;
    QString reason; // Failed: why, on one line
    QString nextStep; // Failed: what to do (the recover command where one is needed)
};

// The state's name in the station's JSON and its plain lines ("waiting", "updating", ...).
QString stateName(SlotView::State state);

// One fixture position: armed, it waits for its path to appear; then one session identifies the
// unit there and updates it unless it is current; then it shows the result and arms again only
// once the path is gone, so that no plug is updated twice. While a session works, the path going
// and coming is the unit's own re-enumeration (into its bootloader and back), which the session
// follows by itself.
class Slot : public QObject
{
    Q_OBJECT
public:
    Slot(const QString &path, const StationOptions &options, QObject *parent = nullptr);
    ~Slot() override;

    QString path() const { return _path; }
    QString name() const;

    // The monitor's word about the path.
    void setPresent(bool present);
    bool isPresent() const { return _present; }

    // Arming stops: a unit that is only being identified is let go (nothing was sent to it), an
    // update under way goes on to its end.
    void stopArming();
    // Ends the session now, whatever it is doing (an update under way leaves its unit in the
    // bootloader, and the session says how to recover it).
    void stopNow();

    bool isWorking() const { return _session != nullptr; }
    bool updateUnderWay() const;
    double secondsLeft() const; // of the update under way
    SlotView view() const;

signals:
    void changed();
    void sessionEvent(const InstrumentSession &session, const SessionEvent &event);
    // The update request is about to go out: the record of its beginning.
    void updateBegins(const QJsonObject &record);
    // One unit's work ended with `outcome`; `record` is its log line.
    void unitEnded(Outcome outcome, const QJsonObject &record);
    // The history could not keep a record, or cannot be written: why, for the operator.
    void historyProblem(const QString &text);
    // A unit's capture could not be written, or stopped: once a unit, for the operator.
    void captureProblem(const QString &text);

private:
    // Where the slot is between one plug and the next.
    enum class State {
        Waiting, // armed, with no unit taken yet
        Identifying, // a session asks who the unit is, and decides whether to update it
        Rechecking, // a session only tells whether the unit there is the one just handled
        Updating,
        Verifying, // the restarted unit is asked for its version
        Passed, // the unit's ending is on show until it is removed
        Skipped,
        Failed,
        Off, // no longer armed, nothing on show
    };
    // What the screen says the slot is doing: the one place where the view's state is made.
    static SlotView::State shownAs(State state);

    // `recheck`: only to tell whether the unit there is the one just handled.
    void startUnit(bool recheck);
    void onSessionEvent(const SessionEvent &event);
    void onIdentified();
    void endUnit();
    // The unit's capture: begun before its port is first opened, named by its serial number once
    // that is known, ended with its outcome. Never in the way of the update.
    void startCapture();
    void nameCapture(const InstrumentSession &session);
    void warnIfCaptureStopped();
    // `keep`: the capture of a unit, ended with its outcome; otherwise removed.
    void endCapture(InstrumentSession &session, bool keep);
    void arm();
    QJsonObject slotFields() const;
    UnitPlace place() const;
    void refreshView();

    QString _path;
    StationOptions _options;
    State _state = State::Waiting;
    bool _present = false;
    bool _armed = true;
    // Before the session: the session lets go of it before either goes.
    std::unique_ptr<PortCapture> _capture;
    QDateTime _captureStarted;
    bool _captureNamed = false; // moved to its name with the unit's serial number
    bool _captureWarned = false;
    std::unique_ptr<InstrumentSession> _session;
    bool _begunLogged = false;
    // The path went away while the session worked: what is there at its end may be another unit.
    bool _goneDuringWork = false;
    // The serial number of the unit handled last, while it may still be the one plugged in.
    QString _lastSerial;
    // Where the device behind the path was found when it appeared, for the record.
    QString _byPath;
    QString _byId;
    QString _usbSerial;
    SlotView _view; // what the slot shows but its state, which view() adds from _state
};
