#pragma once

#include "serial/portcapture.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class InstrumentSession;

// A capture of what went over one unit's port (--capture FILE, station --capture-dir DIR), for a
// failure to be looked at byte by byte and played again by the simulator.
namespace UnitCapture {

// This program, its version, `command`, the port as given and the model where the port's USB
// identifiers already tell it.
PortCapture::Header headerFor(const QString &command, const QString &port);

// Text from outside (a slot's name, the serial number an instrument sent) made fit for a part
// of a file name: only [A-Za-z0-9._-] stay, anything else becomes '_'; at most 40 characters;
// never a leading '.'. Nothing of it can name another folder. Empty text: "unknown".
QString namePart(const QString &text);

// "SLOT-SERIAL-20270102T101500Z", without the suffix; an empty serial number is "unknown".
QString baseName(const QString &slot, const QString &serialNumber, const QDateTime &started);

// `folder`/`base`.jsonl, or where that file is there already `base`-2.jsonl and so on: no
// capture empties another's file.
QString freePath(const QString &folder, const QString &base);

// The other files of the run, each with the option that names it ("--log", "--firmware-file",
// ...): a capture emptied over one of them would destroy it. The option whose file `path` is
// already (the same file, by device and inode), or empty.
QString sameFileAs(const QString &path, const QList<QPair<QString, QString>> &others);

// Why `folder` cannot take captures (not there, not a folder, not writable), or empty.
QString folderProblem(const QString &folder);

// The end of a unit's capture: its port closed, the `end` line with the session's outcome, the
// exit code (none where there is none) and its error texts; then the session lets go of it.
void finish(PortCapture &capture, InstrumentSession &session, std::optional<int> exitCode);

// The one warning a capture that stopped gives: "warning: The capture FILE stopped: ...".
QString stoppedWarning(const PortCapture &capture);

} // namespace UnitCapture
