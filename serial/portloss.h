#pragma once

#include <QSerialPort>

// Tells a line that has gone (an instrument unplugged, a USB device re-enumerating, the far end of
// a pseudo-terminal closing) from an ordinary port error. Such a port reports a read error at
// every turn of the event loop, with whatever system text was left over, until it is closed.
namespace PortLoss {

// What the system says about the device behind an open port.
struct Condition
{
    bool hungUp = false; // the descriptor reports a hang-up or an error condition
    bool deviceGone = false; // the device file no longer exists
};

// Whether `error`, on a port in `condition`, means the line is gone.
bool isLoss(QSerialPort::SerialPortError error, const Condition &condition);

// The device file behind a port name, as the toolkit resolves it: a path ("/…", "./…", "../…")
// stands as it is, a bare name ("ttyUSB0") is a device under /dev.
QString deviceLocation(const QString &portName);
// Whether that device file exists now (a USB device that re-enumerates is gone for a while).
bool devicePresent(const QString &portName);

// Asks the system about the open port's descriptor and device file, without reading from it.
Condition probe(const QSerialPort &port);

inline bool isLoss(const QSerialPort &port, QSerialPort::SerialPortError error)
{
    return port.isOpen() && isLoss(error, probe(port));
}

} // namespace PortLoss
