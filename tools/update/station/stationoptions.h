#pragma once

#include "firmware/package.h"
#include "records/unithistory.h"

#include "session/portidentity.h"
#include "updater/serialupdater.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// What one `station` run was asked to do, resolved to the engine's indices by the caller.
struct StationOptions
{
    int firmwareIndex = -1; // into SerialUpdater::_binaryFiles
    // The fixture's slots: by-path or by-id links, device names or any path. Empty: every port
    // the port list labels RQ-410 or RQ-460 is a slot, named by its by-path link where it has one.
    QStringList slotPaths;
    int baudRateIndex = 0; // into SerialPortIO::_baudRates
    bool force = false; // also update an instrument that already runs the version asked for
    bool json = false;
    QString logPath; // one JSON line per unit as its update begins and as it ends; empty: none
    // A capture of each unit's port in this folder, SLOT-SERIAL-TIME.jsonl; empty: none.
    QString captureFolder;
    SerialUpdater::Pacing pace = SerialUpdater::Pacing::Prompt;
    // Where each unit's row is kept; none: no history (--no-history). Shared by every slot.
    UnitHistory *history = nullptr;
    // A package instead of the built-in image firmwareIndex: each unit is checked against it
    // (model, version) once identified, and one of another model is not updated.
    std::optional<FirmwarePackage> package;
    bool allowDowngrade = false;

    // For the tool's own tests: the engine's waits, and how long a restarted unit has to answer.
    std::optional<SerialUpdater::Timing> timingForTesting;
    std::optional<std::chrono::milliseconds> comebackDeadlineForTesting;
    // For the tool's own tests: runs while the port monitor listens but has not looked yet.
    std::function<void()> betweenListeningAndReadingForTesting;
    // For the tool's own tests: where the stable links are looked for.
    QString byPathFolder = kByPathFolder;
    QString byIdFolder = kByIdFolder;
};
