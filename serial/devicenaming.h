#pragma once

#include <QString>

// How the system names its serial devices, which decides which ports are worth listing.
enum class DeviceNaming {
    // macOS: every port shows up twice, as a call-up device "cu.*" that opens at once and a
    // dial-in device "tty.*" whose open waits for the modem's carrier. Only the first is useful.
    CallUpAndDialIn,
    // Linux and others: one node per port, and it already behaves as a call-up device.
    CallUpOnly,
};

// The naming of the system this program was built for.
DeviceNaming hostDeviceNaming();

// Whether `portName` (the short device name, not a path) is a call-up device under `naming`.
bool isCallUpDevice(const QString &portName, DeviceNaming naming);
