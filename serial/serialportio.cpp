/*
 * Keeps the user's connection choices (list entry or manual name, line speed, text buffer) beside
 * the one port object they configure. Speed and list selection reach that object at once, while
 * the manual name is only stored until choosePort() applies it. An attached capture is told of the
 * open port and of speed changes made while it is open.
 */
#include "serial/serialportio.h"

// The identifiers themselves are in the model table.
const QByteArray SerialPortIO::VID_TAVRIX = QByteArray::number(InstrumentModels::kVendorId, 16);
const QByteArray SerialPortIO::PID_RQ410 =
        QByteArray::number(InstrumentModels::kRq410.productId, 16);
const QByteArray SerialPortIO::PID_RQ460 =
        QByteArray::number(InstrumentModels::kRq460.productId, 16);
// Parallel to _baudRateEnums: index 1 is "38400" here and Baud38400 there. setBaudRateIndex()
// checks its range against this list alone, so both must keep the same length and order.
const QStringList SerialPortIO::_baudRates = { QStringLiteral("9600 - Default"),
                                               QStringLiteral("38400") };
const QList<qint32> SerialPortIO::_baudRateEnums = { QSerialPort::Baud9600,
                                                     QSerialPort::Baud38400 };

SerialPortIO::SerialPortIO(QObject *parent) : SerialPortIO(Discovery::AtConstruction, parent) { }

SerialPortIO::SerialPortIO(Discovery discovery, QObject *parent) : QObject(parent)
{
    connect(this, &SerialPortIO::portClosed, this, &SerialPortIO::serialConnectedChanged);
    connect(this, &SerialPortIO::portOpen, this, &SerialPortIO::serialConnectedChanged);
    connect(&_serialPort, &QSerialPort::errorOccurred, this, &SerialPortIO::handlePortError);

    _serialPort.setBaudRate(_baudRateEnums.at(_baudRateIndex), QSerialPort::AllDirections);
    _serialPort.setDataBits(QSerialPort::Data8);
    _serialPort.setStopBits(QSerialPort::OneStop);
    _serialPort.setParity(QSerialPort::NoParity);
    _serialPort.setFlowControl(QSerialPort::NoFlowControl);

    // Nothing outside can be connected yet, so the signals of this first search go unheard;
    // callers read the resulting list and selection afterwards.
    if (discovery == Discovery::AtConstruction)
        findUSBSerialPort();
}

SerialPortIO::~SerialPortIO()
{
    if (_serialPort.isOpen())
        _serialPort.close();
}

void SerialPortIO::setCapture(PortCapture *capture)
{
    _serialPort.setCapture(capture);
    // A capture attached in mid-connection missed the opening, so it gets the name and speed now
    // in force.
    if (capture && _serialPort.isOpen())
        capture->opened(_serialPort.portName(), _serialPort.baudRate());
}

void SerialPortIO::setBuffer(const QString &text)
{
    if (text == _buffer)
        return;
    _buffer = text;
    emit bufferChanged();
}

void SerialPortIO::setManualPortName(const QString &portName)
{
    if (portName == _manualPortName)
        return;
    _manualPortName = portName;
    emit manualPortNameChanged();
}

void SerialPortIO::setManualEnabled(bool isEnabled)
{
    if (isEnabled == _manualEnabled)
        return;
    _manualEnabled = isEnabled;
    emit manualEnabledChanged();
}

// Emits on every valid write, also of the current index: the window relies on it.
void SerialPortIO::setBaudRateIndex(int index)
{
    if (index < 0 || index >= _baudRates.size())
        return;
    _baudRateIndex = index;
    _serialPort.setBaudRate(_baudRateEnums.at(index), QSerialPort::AllDirections);
    if (PortCapture *capture = _serialPort.capture(); capture && _serialPort.isOpen())
        capture->baudChanged(_baudRateEnums.at(index));
    emit baudRateIndexChanged();
}

void SerialPortIO::setSelectedPortIndex(int index)
{
    // With two ports listed only 0 and 1 pass; -1 is refused too, so the selection cannot be
    // cleared here.
    if (index < 0 || index >= _ports.size())
        return;
    _selectedPortIndex = index;
    // Applies in manual mode as well, until choosePort() puts the manual name back.
    _serialPort.setPort(_ports.at(index));
    emit selectedPortChanged();
    emit selectedPortIndexChanged();
}
