#pragma once

// A SerialUpdater on a real QSerialPort whose other end is a pseudo-terminal the test drives.
#include "support/ptypair.h"
#include "updater/serialupdater.h"

#include <QSerialPort>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

struct UpdaterOnPty
{
    explicit UpdaterOnPty(std::chrono::milliseconds tick = 20ms)
    {
        port.setPortName(pty.slavePath());
        port.setBaudRate(9600);
        opened = port.open(QIODevice::ReadWrite);
        updater.setTimingForTesting({ tick, tick, 10ms, 2000ms });
        updater.setSerial(&port);
    }

    PtyPair pty;
    QSerialPort port;
    SerialUpdater updater;
    bool opened = false;
};
