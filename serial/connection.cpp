#include "serial/logging.h"
#include "serial/portloss.h"
#include "serial/serialportio.h"

#include <QTimer>

// Warnings and above unless QT_LOGGING_RULES asks for more.
Q_LOGGING_CATEGORY(lcSerialPortIO, "rq4x0.serial", QtWarningMsg)

void SerialPortIO::openPort()
{
    emit aboutToOpen();
    startChain();
    closeOpenPort();
    _tries = 0;
    if (!choosePort()) {
        qCWarning(lcSerialPortIO) << "No port to open: list entry" << _selectedPortIndex << "of"
                                  << _ports.size();
        return;
    }
    connectInstrument();
}

bool SerialPortIO::connectInstrument()
{
    applyLineSettings(_baudRateEnums.at(_baudRateIndex));
    if (openWithDataTerminalReady()) {
        emit portOpen();
        return true;
    }
    const int failedBefore = _tries++;
    if (failedBefore < _openTiming.attempts - 1) {
        scheduleInChain(_openTiming.retryInterval, [this] { connectInstrument(); });
    } else {
        // The port's error text is still the one of the failed open.
        emit showMessage(QObject::tr("Failed to connect to instrument!") + QLatin1Char('\n')
                         + _serialPort.errorString());
    }
    return false;
}

void SerialPortIO::closePort()
{
    // A pending attempt must not reopen a port the user has just given up on.
    startChain();
    if (_serialPort.isOpen()) {
        _serialPort.flush();
        closeOpenPort();
    }
    emit serialConnectedChanged();
}

// A port that hung up reports an error at every turn of the event loop until it is closed, so
// it is closed at the first one, and the loss is reported once. The connected state is left as
// the port's users have always seen it: they give the connection up themselves.
void SerialPortIO::handlePortError(QSerialPort::SerialPortError error)
{
    if (!PortLoss::isLoss(_serialPort, error))
        return;
    qCDebug(lcSerialPortIO).noquote()
            << "Port" << _serialPort.portName() << "closed by the other end";
    _serialPort.close();
    if (PortCapture *capture = _serialPort.capture())
        capture->lost();
    emit portLost();
}

void SerialPortIO::openUpdatePort()
{
    startChain();
    closeOpenPort();
    _tries = 0;
    _absentCaptured = false;
    _bootloaderWait.start();
    startBootloader();
}

bool SerialPortIO::startBootloader()
{
    // An instrument that re-enumerates into its bootloader is off the bus until its device file
    // comes back; no attempt is spent on a port that is not there yet.
    if (!PortLoss::devicePresent(_serialPort.portName())
        && _bootloaderWait.elapsed() < _openTiming.absentPortWait.count()) {
        if (PortCapture *capture = _serialPort.capture(); capture && !_absentCaptured)
            capture->absent(_serialPort.portName());
        _absentCaptured = true;
        scheduleInChain(_openTiming.retryInterval, [this] { startBootloader(); });
        return false;
    }
    applyLineSettings(kBootloaderBaud);
    if (openWithDataTerminalReady()) {
        scheduleInChain(_openTiming.bootloaderSignalDelay, [this] { emit bootloaderOn(); });
        return true;
    }
    const int failedBefore = _tries++;
    if (failedBefore < _openTiming.attempts - 1)
        scheduleInChain(_openTiming.retryInterval, [this] { startBootloader(); });
    else
        scheduleInChain(_openTiming.bootloaderSignalDelay, [this] { emit bootloaderFailed(); });
    return false;
}

void SerialPortIO::restoreQuerySettings()
{
    if (_serialPort.isOpen())
        applyLineSettings(_baudRateEnums.at(_baudRateIndex));
}

// Set before every attempt: the bootloader entry leaves the port at its own rate, and the next
// connection must not inherit it.
void SerialPortIO::applyLineSettings(qint32 baudRate)
{
    _serialPort.setBaudRate(baudRate, QSerialPort::AllDirections);
    _serialPort.setDataBits(QSerialPort::Data8);
    _serialPort.setStopBits(QSerialPort::OneStop);
    _serialPort.setParity(QSerialPort::NoParity);
    _serialPort.setFlowControl(QSerialPort::NoFlowControl);
    if (PortCapture *capture = _serialPort.capture(); capture && _serialPort.isOpen())
        capture->baudChanged(baudRate);
}

bool SerialPortIO::openWithDataTerminalReady()
{
    PortCapture *capture = _serialPort.capture();
    if (!_serialPort.open(QIODevice::ReadWrite)) {
        if (capture)
            capture->openFailed(_serialPort.portName(), _serialPort.baudRate(),
                                _serialPort.errorString());
        return false;
    }
    if (capture)
        capture->opened(_serialPort.portName(), _serialPort.baudRate());
    if (_serialPort.setDataTerminalReady(true)) {
        if (capture)
            capture->dataTerminalReady(true);
    } else {
        // A pseudo-terminal has no modem lines to switch; the line itself works, so the open
        // stands. A real adapter that refuses is worth a warning but is still usable.
        if (_serialPort.error() == QSerialPort::UnsupportedOperationError)
            qCDebug(lcSerialPortIO) << _serialPort.portName() << "has no DTR line";
        else
            qCWarning(lcSerialPortIO).noquote()
                    << "Could not switch DTR on" << _serialPort.portName() << ":"
                    << _serialPort.errorString();
        _serialPort.clearError();
    }
    return true;
}

void SerialPortIO::closeOpenPort()
{
    if (!_serialPort.isOpen())
        return;
    _serialPort.close();
    if (PortCapture *capture = _serialPort.capture())
        capture->closed();
}

// Only one chain of attempts exists at a time: a second openPort() while the first still
// retries would otherwise fail on the port the other one opened and report that failure.
void SerialPortIO::startChain()
{
    ++_openChain;
}

void SerialPortIO::scheduleInChain(std::chrono::milliseconds delay, std::function<void()> step)
{
    QTimer::singleShot(delay, this, [this, chain = _openChain, step = std::move(step)] {
        if (chain == _openChain)
            step();
    });
}
