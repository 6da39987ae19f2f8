#pragma once

#include <QString>

#include <chrono>

// The texts and figures of the window's course around the engine, for the C++ code that plays
// the window's part (UpdateCourse and whoever reports on it). The window keeps its own copy in
// QML; the engine's own texts stay with the engine.
namespace WindowCourse {

// The window's poll for version and serial number after a connection (its appTimer).
constexpr std::chrono::milliseconds kPollInterval { 1000 };
// Between "Yes" and the preparation, so that a query reply still arriving lands first (its
// startUpdateTimer).
constexpr std::chrono::milliseconds kConfirmDelay { 500 };
// The window counts the update steps out of this: "Step 6 of 8".
constexpr int kStepCount = 8;

// Progress texts the window shows in its progress label.
inline QString startingBootloader()
{
    return QStringLiteral("Starting bootloader...");
}
inline QString instrumentReady()
{
    return QStringLiteral("Instrument ready...");
}
inline QString updatePortNotOpen()
{
    return QStringLiteral("Instrument update port not open...");
}

// The error dialogs after the bootloader port did not open, with `recoverCommand` the way back
// from there for this port.
inline QString updatePortFailed(const QString &recoverCommand)
{
    return QStringLiteral("Failed to open an update port to instrument!\n\nReconnect the "
                          "instrument (unplug it and plug it in again), then run: %1")
            .arg(recoverCommand);
}
inline QString failedToUpdate()
{
    return QStringLiteral("Instrument failed to update!\n\nMay need to power cycle the instrument "
                          "before trying again.");
}
// After a failure from the erase on, a power cycle brings nothing back: the way is the recovery.
inline QString failedErased(const QString &recoverCommand)
{
    return QStringLiteral("Instrument failed to update!\n\nIts firmware was erased: the instrument "
                          "is waiting in its bootloader. Run: %1")
            .arg(recoverCommand);
}

} // namespace WindowCourse
