#include "updater/serialupdater.h"

void SerialUpdater::setSerial(QSerialPort *serial)
{
    if (!serial || serial == _serial)
        return;
    _readTimer.stop();
    _serial = serial;
}

void SerialUpdater::handleReadyRead() { }
void SerialUpdater::handleReadTimeout() { }
void SerialUpdater::handleError(QSerialPort::SerialPortError error)
{
    Q_UNUSED(error)
}
void SerialUpdater::write(const QByteArray &writeData)
{
    Q_UNUSED(writeData)
}
qint64 SerialUpdater::write(int cmd, int len)
{
    Q_UNUSED(cmd)
    Q_UNUSED(len)
    return -1;
}
bool SerialUpdater::write_command(int cmd, int tries)
{
    Q_UNUSED(cmd)
    Q_UNUSED(tries)
    return false;
}
bool SerialUpdater::read_response()
{
    return false;
}
