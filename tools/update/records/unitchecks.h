#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class InstrumentSession;

// What each check of an update found, from the engine's own account of it: a value where the
// check was made, none where the update ended before it. The station's JSON and the history
// read the same figures.
struct UnitChecks
{
    int blocksEchoedRight = 0; // blocks whose echo matched...
    int blocksTotal = 0; // ...out of the image's
    std::optional<bool> statusGood; // the bootloader's status byte after the image
    std::optional<bool> restartAcknowledged;
    // Past the status byte: the version the restarted instrument reported, empty when it did
    // not; none before.
    std::optional<QString> versionReadBack;
};

// The checks of the update that `session` ran; a stopped update leaves no account of the
// engine's, and then what it reached is the blocks the session saw echoed, nothing after them.
UnitChecks unitChecks(const InstrumentSession &session);

// As the station's record carries them: blocksEchoed, blocks, statusByte (true, false or null),
// restartAcknowledged, versionAfterRestart.
QJsonObject checksJson(const UnitChecks &checks);
