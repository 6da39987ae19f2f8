/*
 * Builds the SQL for unit_history from the table of columns and runs it on the local file or the
 * server. The local write counts the revision up and can queue it in the outbox within the same
 * transaction; the server write takes its revision from the caller. Values are bound and read back
 * in the order of historyColumns(), so the SQL's column list must keep that order.
 */
#include "history/historyrows.h"

#include "history/historycolumns.h"
#include "history/sqlconnection.h"

#include <QSqlQuery>
#include <QStringList>

namespace {

QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1String(", "));
}

// Every column but the key set from the incoming row.
QString updateList(const char *incoming)
{
    // With excluded as the incoming row, the model column gives model = excluded.model.
    QStringList sets;
    for (const HistoryColumn &column : historyColumns()) {
        if (qstrcmp(column.sql, "id") != 0)
            sets << QStringLiteral("%1 = %2.%1")
                            .arg(QLatin1String(column.sql), QLatin1String(incoming));
    }
    return sets.join(QLatin1String(", "));
}

// Binds by position, so it must run before binding any value whose mark follows the columns'
// marks.
void bindRecord(QSqlQuery &query, const HistoryRecord &record)
{
    for (const HistoryColumn &column : historyColumns())
        query.addBindValue(column.get(record));
}

} // namespace

HistoryRecord recordFromRow(const QSqlQuery &query, int first)
{
    HistoryRecord record;
    // A query may select other columns ahead of the record's own; they are skipped by starting at
    // first.
    int at = first;
    for (const HistoryColumn &column : historyColumns())
        column.set(record, query.value(at++));
    return record;
}

bool writeLocalRecord(SqlConnection &local, const HistoryRecord &record, const QString &serverKey,
                      QString *error)
{
    static const QString upsert =
            QStringLiteral("INSERT INTO unit_history (%1, revision) VALUES (%2, 1) "
                           "ON CONFLICT (id) DO UPDATE SET %3, "
                           "revision = unit_history.revision + 1")
                    .arg(historyColumnList(), placeholders(int(historyColumns().size())),
                         updateList("excluded"));
    if (!local.beginWrite(error))
        return false;
    // Takes the error text from the query, then ends the transaction, so a failure to queue also
    // undoes the row.
    const auto fail = [&](const QSqlQuery &query) {
        *error = queryErrorText(query);
        local.rollback();
        return false;
    };
    {
        QSqlQuery write(local.database());
        write.prepare(upsert);
        bindRecord(write, record);
        if (!write.exec())
            return fail(write);
    }
    if (!serverKey.isEmpty()) {
        QSqlQuery queue(local.database());
        // Reads back the revision the upsert has just stored: a new record queues 1, and its next
        // write makes the row 2 and moves the same outbox row to 2. SQLite needs the WHERE to tell
        // this ON CONFLICT from a join's ON.
        queue.prepare(QStringLiteral(
                "INSERT INTO outbox (id, server, revision) SELECT id, ?, revision "
                "FROM unit_history WHERE id = ? "
                "ON CONFLICT (id, server) DO UPDATE SET revision = excluded.revision"));
        queue.addBindValue(serverKey);
        // This must match the stored id's text, or the SELECT finds no row and nothing is queued,
        // without an error.
        queue.addBindValue(record.id.toString(QUuid::WithoutBraces));
        if (!queue.exec())
            return fail(queue);
    }
    if (!local.commit(error)) {
        local.rollback();
        return false;
    }
    return true;
}

bool writeServerRecord(SqlConnection &server, const HistoryRecord &record, int revision,
                       QString *error)
{
    // With revision 3 stored, an incoming 2 fails the WHERE: the row stays and the call still
    // returns true.
    static const QString upsert =
            QStringLiteral("INSERT INTO unit_history (%1, revision) VALUES (%2, ?) "
                           "ON CONFLICT (id) DO UPDATE SET %3, revision = EXCLUDED.revision "
                           "WHERE unit_history.revision < EXCLUDED.revision")
                    .arg(historyColumnList(), placeholders(int(historyColumns().size())),
                         updateList("EXCLUDED"));
    QSqlQuery write(server.database());
    write.prepare(upsert);
    bindRecord(write, record);
    write.addBindValue(revision);
    if (!write.exec()) {
        *error = queryErrorText(write);
        return false;
    }
    return true;
}

std::optional<QList<HistoryRecord>> readRecords(SqlConnection &connection,
                                                const HistoryFilter &filter, QString *error)
{
    QStringList conditions;
    QVariantList values;
    // Adds each condition together with its value, so marks and bound values stay in step.
    const auto ask = [&](const char *condition, const QVariant &value) {
        conditions << QLatin1String(condition);
        values << value;
    };
    if (!filter.serial.isEmpty())
        ask("instrument_serial = ?", filter.serial);
    if (!filter.model.isEmpty())
        ask("model = ?", filter.model);
    if (!filter.stationName.isEmpty())
        ask("station_name = ?", filter.stationName);
    if (!filter.outcome.isEmpty())
        ask("outcome = ?", filter.outcome);
    // Both time bounds are inclusive; a row with no start time meets neither.
    if (filter.since.isValid())
        ask("started_ms >= ?", qint64(filter.since.toMSecsSinceEpoch()));
    if (filter.until.isValid())
        ask("started_ms <= ?", qint64(filter.until.toMSecsSinceEpoch()));

    QString sql = QStringLiteral("SELECT %1 FROM unit_history").arg(historyColumnList());
    if (!conditions.isEmpty())
        sql += QLatin1String(" WHERE ") + conditions.join(QLatin1String(" AND "));
    // The id settles the order of units started in the same millisecond.
    sql += QLatin1String(" ORDER BY started_ms DESC, id DESC");
    // A limit of 0 or less reads every matching row.
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);

    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *error = queryErrorText(query);
        return std::nullopt;
    }
    QList<HistoryRecord> records;
    while (query.next())
        records << recordFromRow(query, 0);
    return records;
}
