#pragma once

#include "firmware/package.h"

#include <QString>

#include <optional>

struct Request;

// The `station` command: its slots checked, its log opened, its screen or JSON chosen, then the
// station runs until it is stopped. Returns the exit code.
// `package`: the --firmware-file's package, checked already as a file.
int runStationCommand(const Request &request, const std::optional<FirmwarePackage> &package);

// What the station says as it starts: the version it installs, and its slots (none given: every
// instrument's port is one).
QString stationAnnouncement(const QString &image, qsizetype slotCount);
