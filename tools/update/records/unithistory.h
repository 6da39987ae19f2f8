#pragma once

#include "records/historyrecord.h"

#include "history/historystore.h"

#include <QHash>
#include <QString>
#include <QUuid>

class InstrumentSession;

// The history as one run keeps it: a store opened before any port is touched, one id per unit,
// its "begun" row before the update request, its ending at the end. An ending the store cannot
// take does not break the update: the record goes to standard error as one JSON line, and
// recordsLost() tells the run's exit code.
class UnitHistory
{
public:
    explicit UnitHistory(RecordingContext context) : _context(std::move(context)) { }

    // Opens the database the user chose (--database, else RQ4X0_DATABASE, else the default
    // file) and checks that a record can be written; false with the reason.
    bool open(const QString &database, QString *error);
    HistoryStore &store() { return _store; }

    // Whether a record can be written now (a station asks before it arms a slot).
    bool probeWritable(QString *error) { return _store.probeWritable(error); }

    // The unit's row with outcome "begun", committed: false with the reason, and then the unit
    // is not to be updated (its ending is still written, or printed, at its end).
    bool begin(const InstrumentSession &session, const UnitPlace &place, QString *error);
    // The unit's row at its end; `serial`, where given, stands for a serial number the session
    // no longer knows. False with the reason, once the record went to standard error.
    bool finish(const InstrumentSession &session, const UnitPlace &place, QString *error,
                const QString &serial = QString());
    // Forgets the unit's id: the next session on that object is another unit.
    void forget(const InstrumentSession &session) { _ids.remove(&session); }

    // Some unit's record could not be kept.
    bool recordsLost() const { return _lost; }

private:
    QUuid idOf(const InstrumentSession &session);

    RecordingContext _context;
    HistoryStore _store;
    QHash<const InstrumentSession *, QUuid> _ids;
    bool _lost = false;
};
