#pragma once

#include "serial/serialportio.h"
#include "updater/serialupdater.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// The window's course around its two objects, for C++ callers that play the window's part (the
// command-line updater, the engine's tests, the benchmark): a new connection is asked who it is,
// then for version and serial number once a second until both are known; after "Yes" the
// confirmation delay, then the preparation; on updateStarted the port is reopened at the
// bootloader's speed, and the update starts once it is open or is aborted if it never opens.
// The texts the window would show come out as signals; what to make of them is the caller's.
class UpdateCourse : public QObject
{
    Q_OBJECT
public:
    enum class Preparation { Update, Recovery };

    UpdateCourse(SerialPortIO &io, SerialUpdater &updater, QObject *parent = nullptr);

    // On (the default): a connection is identified as the window identifies it. Off: the caller
    // asks its own questions, and the course only takes over from the update request on.
    void setIdentifying(bool on) { _identifying = on; }
    // On (the default): updateStarted reopens the port for the bootloader. Off: the caller calls
    // enterBootloader() itself, or takes the bootloader entry into its own hands.
    void setEntersBootloaderOnStart(bool on) { _entersOnStart = on; }
    // Off (the default, as the window): a new connection is asked who it is, and its version and
    // serial number wait for the poll's first tick. On: they are asked as soon as the instrument
    // has said who it is (in its model's envelope), so that nothing waits for the tick where the
    // instrument answers at once.
    void setAsksAtOnce(bool on) { _asksAtOnce = on; }
    // Between "Yes" and the preparation; the window's delay by default. A caller that asked no
    // one (--yes, a station) need not wait for a second thought.
    void setConfirmDelay(std::chrono::milliseconds delay) { _confirmTimer.setInterval(delay); }

    // The user said "Yes": the preparation follows after the window's delay.
    void confirm(Preparation preparation);
    // A confirmation not yet acted on is dropped; nothing was sent for it.
    void withdraw() { _confirmTimer.stop(); }
    bool confirming() const { return _confirmTimer.isActive(); }
    // No more questions to the instrument on this connection.
    void stopPolling();
    // The port at the bootloader's line settings; bootloaderOn or bootloaderFailed follows.
    void enterBootloader();

signals:
    // What the window's progress label says at this moment.
    void progressText(const QString &text);
    // The bootloader port did not open; the update is aborted right after this signal.
    void updatePortFailed();

private:
    void onConnectedChanged();
    void pollTick();
    void prepare();
    void onBootloaderOn();
    void onBootloaderFailed();

    SerialPortIO &_io;
    SerialUpdater &_updater;
    QTimer _pollTimer; // the window's appTimer
    bool _stopPolling = true;
    QTimer _confirmTimer; // the window's startUpdateTimer
    Preparation _preparation = Preparation::Update;
    bool _identifying = true;
    bool _entersOnStart = true;
    bool _asksAtOnce = false;
    bool _askedAtOnce = false; // on this connection
};
