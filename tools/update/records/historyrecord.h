#pragma once

#include "history/historyrecord.h"

#include <QString>
#include <QUuid>

#include <optional>

class InstrumentSession;

// Who records and where: the same for every unit of a run.
struct RecordingContext
{
    QString command; // "update", "recover", "station"
    QString host;
    QString stationName; // --station-name, else the host
    QString operatorName; // --operator, else the login name
};

// Where a unit was plugged in, as far as its slot knows: none for a port named on the command
// line.
struct UnitPlace
{
    std::optional<int> slot; // from 1
    QString byPath;
    QString byId;
    QString usbSerial;
};

// The context of this run: `stationName` and `operatorName` as given, or the host's name and
// the login name.
RecordingContext recordingContext(const QString &command, const QString &stationName,
                                  const QString &operatorName);

// The history's row of the unit that `session` works on, keyed `id`, with what is known now:
// as its update begins, or at its end (its outcome, exit code, checks and errors, once the
// session has finished).
HistoryRecord historyRecord(const InstrumentSession &session, const QUuid &id,
                            const RecordingContext &context, const UnitPlace &place);
