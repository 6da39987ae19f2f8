#pragma once

#include "serial/portcapture.h"

#include <QSerialPort>

// The program's serial port, whose writes a capture sees: every writer of the port (the engine's
// steps, the session's probe) goes through writeData(), so none can be missed. What is read is
// handed to the capture by the port's one reader, the engine, since the port's own read buffer
// is filled without a call that could be tapped.
class TappedSerialPort : public QSerialPort
{
public:
    using QSerialPort::QSerialPort;

    // Not owned; nullptr stops the capture.
    void setCapture(PortCapture *capture) { _capture = capture; }
    PortCapture *capture() const { return _capture; }

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 taken = QSerialPort::writeData(data, size);
        if (_capture && taken > 0)
            _capture->wrote(QByteArray(data, int(taken)));
        return taken;
    }

private:
    PortCapture *_capture = nullptr;
};
