#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Which device a --port names. One port can be spelt many ways (a link and the device it points
// to, "ttyS0" and "/dev/ttyS0", "/dev/../dev/ttyS0", a /dev/serial/by-id path), and two sessions
// on one device would both open it and spoil each other's update.

// The path the serial port module opens for `port`: a bare device name lives in /dev.
QString portSystemLocation(const QString &port);

// The first two entries of `ports` that resolve to the same device (after following links), in
// the order given; nothing when every port is its own. A port that does not exist yet is
// compared by its path.
std::optional<std::pair<QString, QString>> firstSameDevice(const QStringList &ports);

// The model the port's USB vendor and product identifiers name (an RQ-410 or RQ-460 port tells
// it before anything is sent), or an empty string: another adapter, a pseudo-terminal, a port
// that is not there.
QString usbModelOf(const QString &port);

// Where the system keeps a stable link for each USB serial device, named after its maker,
// product and serial number.
inline const QString kByIdFolder = QStringLiteral("/dev/serial/by-id");

// Where the system keeps a link for each USB serial device named after the USB port it is plugged
// into: the same for every instrument plugged into one fixture slot.
inline const QString kByPathFolder = QStringLiteral("/dev/serial/by-path");

// The link in `folder` that leads to `systemLocation`, or an empty string.
QString byIdPath(const QString &systemLocation, const QString &folder = kByIdFolder);
