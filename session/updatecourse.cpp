#include "session/updatecourse.h"

#include "session/coursetexts.h"

UpdateCourse::UpdateCourse(SerialPortIO &io, SerialUpdater &updater, QObject *parent)
    : QObject(parent), _io(io), _updater(updater)
{
    _pollTimer.setInterval(WindowCourse::kPollInterval);
    connect(&_pollTimer, &QTimer::timeout, this, &UpdateCourse::pollTick);
    _confirmTimer.setSingleShot(true);
    _confirmTimer.setInterval(WindowCourse::kConfirmDelay);
    connect(&_confirmTimer, &QTimer::timeout, this, &UpdateCourse::prepare);

    connect(&_io, &SerialPortIO::portOpen, this, [this] {
        if (!_identifying)
            return;
        _updater.queryWho();
    });
    // The questions go in the envelope of the model that answered: they wait for the answer to
    // who it is, but not for the poll's next tick.
    // Queued: the reply that named the model is read to its end first, so that its envelope is
    // the one the questions go in.
    connect(
            &_updater, &SerialUpdater::titleChanged, this,
            [this] {
                if (!_asksAtOnce || !_identifying || _askedAtOnce || _updater.title().isEmpty())
                    return;
                // Once a connection: later replies name the model too, and the poll asks again.
                _askedAtOnce = true;
                pollTick();
            },
            Qt::QueuedConnection);
    connect(&_io, &SerialPortIO::serialConnectedChanged, this, &UpdateCourse::onConnectedChanged);
    connect(&_updater, &SerialUpdater::updateStarted, this, [this] {
        if (_entersOnStart)
            enterBootloader();
    });
    connect(&_io, &SerialPortIO::bootloaderOn, this, &UpdateCourse::onBootloaderOn);
    connect(&_io, &SerialPortIO::bootloaderFailed, this, &UpdateCourse::onBootloaderFailed);
    // The port's owner tells a lost line; the engine judges what it meant for the update.
    _updater.attachPort(_io);
}

void UpdateCourse::onConnectedChanged()
{
    if (!_identifying)
        return;
    if (_io.connected()) {
        _updater.setTavrixConnected(true);
        _updater.setPercent(QStringLiteral("0"));
        _updater.setMessage(QString());
        _stopPolling = false;
        _askedAtOnce = false;
        _pollTimer.start();
    } else {
        _updater.setTavrixConnected(false);
        stopPolling();
    }
}

void UpdateCourse::stopPolling()
{
    _stopPolling = true;
    _pollTimer.stop();
}

// Ask for whatever is still missing, once a second, and stop on the first tick after both were
// there. Quiet from the confirmation on: no reply may be in flight when the bootloader takes
// over the line.
void UpdateCourse::pollTick()
{
    if (!_io.connected() || _updater.updateModeOn() || confirming())
        return;
    if (_stopPolling) {
        _pollTimer.stop();
        return;
    }
    if (_updater.embver().isEmpty()) {
        _updater.queryEmbVer();
        _stopPolling = false;
    }
    if (_updater.tavrixSerialNum().isEmpty()) {
        _updater.querySerialNum();
        _stopPolling = false;
    }
    if (!_updater.tavrixSerialNum().isEmpty() && !_updater.embver().isEmpty())
        _stopPolling = true;
}

void UpdateCourse::confirm(Preparation preparation)
{
    _preparation = preparation;
    _confirmTimer.start();
}

// The window skips the preparation when the port closed during the delay; here the engine's own
// check refuses it, so that the caller learns of it from updateRefused.
void UpdateCourse::prepare()
{
    if (_preparation == Preparation::Recovery)
        _updater.prepareRecovery();
    else
        _updater.prepareInstrument();
}

void UpdateCourse::enterBootloader()
{
    // An update that ended before its bootloader entry (the port lost, a stop) opens no port.
    if (!_updater.updateModeOn())
        return;
    emit progressText(WindowCourse::startingBootloader());
    _io.openUpdatePort();
}

void UpdateCourse::onBootloaderOn()
{
    // A bootloader port opened for anything but an update (a probe) is its opener's business.
    if (!_updater.updateModeOn())
        return;
    emit progressText(WindowCourse::instrumentReady());
    _updater.startUpdate();
}

void UpdateCourse::onBootloaderFailed()
{
    if (!_updater.updateModeOn())
        return;
    emit progressText(WindowCourse::updatePortNotOpen());
    emit updatePortFailed();
    _updater.abortUpdate();
}
