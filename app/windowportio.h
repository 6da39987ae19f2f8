#pragma once

#include "serial/serialportio.h"

// The window's port: its list of the system's ports is read once the window has shown its
// first frame (Startup::wireWindow asks for it), so that the scan of every serial device does not
// hold up the window's first appearance.
class WindowPortIO : public SerialPortIO
{
    Q_OBJECT
public:
    explicit WindowPortIO(QObject *parent = nullptr)
        : SerialPortIO(Discovery::OnRequest, parent) { }

signals:
    // The window is about to connect, with the port and line speed the user chose already set.
    void aboutToOpen();

public slots:
    // The window's OK: SerialPortIO::openPort(), told first. The window's first question goes out
    // among the first receivers of portOpen, before any C++ receiver hears of the open, so
    // whatever must see the whole connection (the capture) gets ready here.
    void openPort()
    {
        emit aboutToOpen();
        SerialPortIO::openPort();
    }
};
