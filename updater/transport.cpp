// The byte link to the instrument: the receive buffer and its tick, writes, command bytes,
// acknowledgement checks and port errors.
#include "serial/portloss.h"
#include "serial/serialportio.h"
#include "serial/tappedserialport.h"
#include "updater/framing.h"
#include "updater/judgement.h"
#include "updater/logging.h"
#include "updater/protocol.h"
#include "updater/serialupdater.h"

// Debug lines are for whoever looks into a problem: QT_LOGGING_RULES="rq4x0.*.debug=true" shows
// them.
Q_LOGGING_CATEGORY(lcUpdater, "rq4x0.updater", QtWarningMsg)

SerialUpdater::Timing SerialUpdater::defaultTiming()
{
    return { Protocol::kReceiveTick, Protocol::kStepDelay, Protocol::kCommandRetrySleep,
             Protocol::kResponseDeadline, Protocol::kEraseDeadline };
}

void SerialUpdater::setTimingForTesting(const Timing &timing)
{
    _timing = timing;
    if (_readTimer.isActive())
        _readTimer.start(_timing.receiveTick);
}

// The port object lives as long as SerialPortIO and is reopened in place, so it is attached once
// and a repeated delivery of the same port changes nothing.
void SerialUpdater::setSerial(QSerialPort *serial)
{
    if (!serial || serial == _serial)
        return;
    _readTimer.stop();
    if (_serial)
        _serial->disconnect(this);
    _serial = serial;
    connect(serial, &QSerialPort::errorOccurred, this, &SerialUpdater::handleError);
    connect(serial, &QSerialPort::readyRead, this, &SerialUpdater::handleReadyRead);
    connect(&_readTimer, &QTimer::timeout, this, &SerialUpdater::handleReadTimeout,
            Qt::UniqueConnection);
}

// The engine is the port's one reader, so what it reads is what the capture keeps as read.
PortCapture *SerialUpdater::portCapture() const
{
    const auto *tapped = dynamic_cast<const TappedSerialPort *>(_serial.data());
    return tapped ? tapped->capture() : nullptr;
}

void SerialUpdater::attachPort(SerialPortIO &io)
{
    setSerial(io.serialport());
    if (_portOwner == &io)
        return;
    if (_portOwner)
        disconnect(_portOwner, &SerialPortIO::portLost, this, &SerialUpdater::handlePortLoss);
    _portOwner = &io;
    connect(&io, &SerialPortIO::portLost, this, &SerialUpdater::handlePortLoss);
}

// The tick starts with the first received bytes and then runs on its own: later bytes never
// move it, so every byte is judged at most one tick after it arrived.
void SerialUpdater::handleReadyRead()
{
    if (!_serial)
        return;
    const QByteArray received = _serial->readAll();
    if (PortCapture *capture = portCapture())
        capture->received(received);
    _readData.append(received);
    _lastReceipt.start();
    if (!_updateModeOn && _readData.size() > Protocol::kMaxReceivedBytes) {
        // Bounded as the bytes come, not only at the tick: a line that streams faster than any
        // instrument answers would otherwise fill memory between two ticks. Cutting down to the
        // tick's own bound drops at least that much each time, so the cost stays linear.
        _readData = Framing::boundUnframed(_readData, Protocol::kMaxUnframedBytes);
    }
    if (_updateModeOn && _readData.size() > Protocol::kMaxUpdateAnswerBytes)
        _readData.truncate(Protocol::kMaxUpdateAnswerBytes);
    if (!_readTimer.isActive())
        _readTimer.start(_timing.receiveTick);
    if (!_updateModeOn) {
        // At the prompt pacing a whole reply is read as soon as it is in, not at the next tick;
        // the tick still bounds what never forms one.
        if (_pacing == Pacing::Prompt)
            scanBytesRead();
        return;
    }
    restartResponseDeadline();
    if (_currentStep == Syncing && _course == Course::Recovery) {
        takeSyncBurstAnswer();
        return;
    }
    if (_pacing == Pacing::Prompt) {
        // An answer that may stop short (a block's echo) is also judged once the line falls quiet.
        if (const StepRow *row = stepRow(_currentStep); row && row->quietGap)
            _lineQuietTimer.start(_timing.*row->quietGap);
        doUpdate();
    }
}

void SerialUpdater::handleLineQuiet()
{
    const StepRow *row = _updateModeOn ? stepRow(_currentStep) : nullptr;
    if (!row || !row->quietGap || _readData.isEmpty())
        return;
    if (!lineQuietFor(*row)) {
        // Bytes came since the timer was started; wait out the gap from the last of them.
        _lineQuietTimer.start(_timing.*row->quietGap
                              - std::chrono::milliseconds(_lastReceipt.elapsed()));
        return;
    }
    doUpdate();
}

void SerialUpdater::handleReadTimeout()
{
    if (_readData.isEmpty())
        return;
    if (_updateModeOn) {
        doUpdate();
        return;
    }
    scanBytesRead();
    // What never formed a reply does not wait for ever.
    _readData = Framing::boundUnframed(_readData, Protocol::kMaxUnframedBytes);
}

void SerialUpdater::write(const QByteArray &writeData)
{
    if (writeData.isEmpty() || !_serial)
        return;
    const qint64 written = _serial->write(writeData);
    if (written == -1) {
        qCDebug(lcUpdater).noquote()
                << QStringLiteral("Failed to write the data to port %1, error: %2")
                           .arg(_serial->portName(), _serial->errorString());
    } else if (written != writeData.size()) {
        qCDebug(lcUpdater).noquote()
                << QStringLiteral("Failed to write all the data to port %1, error: %2")
                           .arg(_serial->portName(), _serial->errorString());
    }
}

qint64 SerialUpdater::write(int cmd, int len)
{
    if (!_serial)
        return -1;
    const char command = char(cmd & 0xff);
    return _serial->write(&command, qBound(0, len, 1));
}

// The step that sends the byte paces its attempts (attemptCommand()).
bool SerialUpdater::write_command(int cmd, int tries)
{
    return tries >= 1 && write(cmd, 1) == 1;
}

// The step's acknowledgement, first in the buffer: taken out of it.
bool SerialUpdater::read_response(const StepRow &row)
{
    if (Judgement::judgeAck(row.answer, _readData) != Judgement::Ack::Good)
        return false;
    _readData.remove(0, 1);
    return true;
}

void SerialUpdater::handleError(QSerialPort::SerialPortError error)
{
    // A lost port is its owner's to close and report (it may have done so already); only a read
    // error on a live line is this side's to show.
    if (!_serial || !_serial->isOpen() || error != QSerialPort::ReadError
        || PortLoss::isLoss(*_serial, error))
        return;
    qCDebug(lcUpdater).noquote()
            << QStringLiteral(
                       "An I/O error occurred while reading the data from port %1, error: %2")
                       .arg(_serial->portName(), _serial->errorString());
    setErrorMessage(_serial->errorString());
}

void SerialUpdater::handlePortLoss()
{
    if (_updateModeOn && _currentStep == Preparing) {
        // The instrument restarts into its bootloader after the update request; a USB instrument
        // leaves the bus and comes back, and the bootloader port is opened anew.
        return;
    }
    const StepRow *row = _updateModeOn ? stepRow(_currentStep) : nullptr;
    const QString lost = tr("The instrument's port closed. Check the cable.");
    if (row && row->imageIn) {
        // The image is in and the restart sent: an instrument that restarts may leave the bus as
        // it goes. An acknowledgement that came first still counts.
        if (!_readData.isEmpty())
            doUpdate();
        if (_currentStep == row->step) {
            failStep(UpdateResult::Reason::NoAnswer, noAnswerText(*row));
            doUpdate();
        }
    } else if (row) {
        failStep(UpdateResult::Reason::PortLost, lost);
        doUpdate();
    } else {
        setErrorMessage(lost);
    }
    emit portLost();
}
