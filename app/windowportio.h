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
};
