/*
 * Writes a unit's history in two steps, its beginning and its ending, tied together by one id. The
 * id is made when a session is first seen and kept under the session object's address, so both
 * calls must be given the same object. Opening the store comes first.
 */
#include "records/unithistory.h"

#include "history/historyformat.h"
#include "history/historylocation.h"

#include <QJsonDocument>

#include <cstdio>

bool UnitHistory::open(const QString &database, QString *error)
{
    return _store.open(chosenHistoryDatabase(database), error);
}

QUuid UnitHistory::idOf(const InstrumentSession &session)
{
    auto found = _ids.find(&session);
    if (found == _ids.end())
        found = _ids.insert(&session, QUuid::createUuid());
    return found.value();
}

bool UnitHistory::begin(const InstrumentSession &session, const UnitPlace &place, QString *error)
{
    return _store.begin(historyRecord(session, idOf(session), _context, place), error);
}

bool UnitHistory::finish(const InstrumentSession &session, const UnitPlace &place, QString *error,
                         const QString &serial)
{
    HistoryRecord record = historyRecord(session, idOf(session), _context, place);
    // The record already carries the id. Dropping it here, whether or not the store takes the
    // record, gives a later session on this object a new one.
    _ids.remove(&session);
    if (record.serial.isEmpty())
        record.serial = serial;
    if (_store.finish(record, error))
        return true;
    // Not reset by a later success: one lost record marks the whole run.
    _lost = true;
    // The one copy left of it: whoever reads standard error keeps it.
    const QByteArray line = QJsonDocument(historyRecordJson(record)).toJson(QJsonDocument::Compact);
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    return false;
}
