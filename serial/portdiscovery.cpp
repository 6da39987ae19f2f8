#include "serial/serialportio.h"

bool SerialPortIO::findUSBSerialPort()
{
    return false;
}

void SerialPortIO::append4X0(const QSerialPortInfo &serialPortInfo, const QString &name)
{
    Q_UNUSED(serialPortInfo)
    Q_UNUSED(name)
}

void SerialPortIO::appendPortInfo(const QSerialPortInfo &serialPortInfo)
{
    Q_UNUSED(serialPortInfo)
}

void SerialPortIO::updateSelectedPort() { }
