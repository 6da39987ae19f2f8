#pragma once

#include <QString>

struct Request;

// The `station` command: its slots checked, its log opened, its screen or JSON chosen, then the
// station runs until it is stopped. Returns the exit code.
int runStationCommand(const Request &request);

// What the station says as it starts: the version it installs, and its slots (none given: every
// instrument's port is one).
QString stationAnnouncement(const QString &image, qsizetype slotCount);
