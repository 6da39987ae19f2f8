#pragma once

#include <QString>

#include <chrono>

// Before `recover` writes anything, the port is asked who is there at the query speed, as for an
// update. An instrument in its bootloader cannot answer; a running firmware answers within a
// second or two, and is then no case for recovery: `update` talks to it properly.

// How long the port is listened to for a firmware's answer.
constexpr std::chrono::milliseconds kFirmwareProbe { 3000 };

// The refusal for a port where a firmware answered; `version` and `serial` may be empty.
QString firmwareRunningText(const QString &port, const QString &model, const QString &version,
                            const QString &serial);

// What the probe concluded when nothing answered.
QString noFirmwareText();
