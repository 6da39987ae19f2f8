#include "history/historyschema.h"

#include "history/sqlconnection.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace {

using Dialect = SqlConnection::Dialect;

// Two stations that meet an empty server at once make its tables one after the other.
constexpr qint64 kSchemaLockKey = 0x52513478; // any number, the same in every run

// One step of the schema, in each dialect's words. Once released, a migration is never
// changed: a change to the tables is a new migration at the end of the list.
struct Migration
{
    int version;
    std::vector<const char *> sqlite;
    std::vector<const char *> postgres;
};

const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> list {
        { 1,
          {
                  "CREATE TABLE unit_history ("
                  " id TEXT PRIMARY KEY NOT NULL, started_ms INTEGER, ended_ms INTEGER,"
                  " seconds REAL, host TEXT, station_name TEXT, operator_name TEXT,"
                  " command TEXT, slot INTEGER, port TEXT, by_path TEXT, by_id TEXT,"
                  " usb_serial TEXT, model TEXT, instrument_serial TEXT, version_before TEXT,"
                  " version_after TEXT, firmware_label TEXT, firmware_source TEXT,"
                  " firmware_file TEXT, firmware_sha256 TEXT, signer_key_id TEXT, pace TEXT,"
                  " outcome TEXT NOT NULL, exit_code INTEGER, in_bootloader INTEGER,"
                  " blocks_echoed_right INTEGER, blocks_total INTEGER, status_byte INTEGER,"
                  " restart_acknowledged INTEGER, version_read_back TEXT, errors TEXT,"
                  " program_version TEXT, revision INTEGER NOT NULL DEFAULT 1)",
                  "CREATE INDEX unit_history_serial ON unit_history (instrument_serial, "
                  "started_ms)",
                  "CREATE INDEX unit_history_started ON unit_history (started_ms)",
                  "CREATE INDEX unit_history_station ON unit_history (station_name, started_ms)",
                  // What waits to be sent to a server: the record's id and revision.
                  "CREATE TABLE outbox (id TEXT NOT NULL, server TEXT NOT NULL,"
                  " revision INTEGER NOT NULL, PRIMARY KEY (id, server))",
                  // The one row that the check of a writable database rewrites.
                  "CREATE TABLE write_check (id INTEGER PRIMARY KEY CHECK (id = 1),"
                  " written_ms INTEGER NOT NULL)",
          },
          {
                  "CREATE TABLE unit_history ("
                  " id UUID PRIMARY KEY NOT NULL, started_ms BIGINT, ended_ms BIGINT,"
                  " seconds DOUBLE PRECISION, host TEXT, station_name TEXT, operator_name TEXT,"
                  " command TEXT, slot INTEGER, port TEXT, by_path TEXT, by_id TEXT,"
                  " usb_serial TEXT, model TEXT, instrument_serial TEXT, version_before TEXT,"
                  " version_after TEXT, firmware_label TEXT, firmware_source TEXT,"
                  " firmware_file TEXT, firmware_sha256 TEXT, signer_key_id TEXT, pace TEXT,"
                  " outcome TEXT NOT NULL, exit_code INTEGER, in_bootloader BOOLEAN,"
                  " blocks_echoed_right INTEGER, blocks_total INTEGER, status_byte INTEGER,"
                  " restart_acknowledged BOOLEAN, version_read_back TEXT, errors TEXT,"
                  " program_version TEXT, revision INTEGER NOT NULL DEFAULT 1)",
                  "CREATE INDEX unit_history_serial ON unit_history (instrument_serial, "
                  "started_ms)",
                  "CREATE INDEX unit_history_started ON unit_history (started_ms)",
                  "CREATE INDEX unit_history_station ON unit_history (station_name, started_ms)",
          } },
    };
    return list;
}

// The version recorded in the database, 0 for one that has no history tables yet; none, with
// the reason, where the database cannot be read. Reads only.
std::optional<int> recordedVersion(SqlConnection &connection, QString *error)
{
    QSqlQuery query(connection.database());
    const QString exists = connection.dialect() == Dialect::SQLite
            ? QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                             "name = 'schema_version'")
            : QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE tablename = "
                             "'schema_version' AND schemaname = current_schema()");
    if (!query.exec(exists) || !query.next()) {
        *error = queryErrorText(query);
        return std::nullopt;
    }
    if (query.value(0).toInt() == 0)
        return 0;
    if (!query.exec(QStringLiteral("SELECT max(version) FROM schema_version")) || !query.next()) {
        *error = queryErrorText(query);
        return std::nullopt;
    }
    return query.value(0).isNull() ? 0 : query.value(0).toInt();
}

QString newerRefusal(int version)
{
    return QStringLiteral("it is of schema version %1, newer than this program knows (%2); it is "
                          "left as it is: use the newer program that made it")
            .arg(version)
            .arg(historySchemaVersion());
}

bool migrate(SqlConnection &connection, QString *error)
{
    if (!connection.beginWrite(error))
        return false;
    const auto fail = [&connection] {
        connection.rollback();
        return false;
    };
    if (connection.dialect() == Dialect::PostgreSQL
        && !connection.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey),
                            error))
        return fail();
    if (!connection.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version ("
                                        "version INTEGER NOT NULL)"),
                         error))
        return fail();
    // Read again inside the transaction: another writer may have done it in the meantime.
    const std::optional<int> current = recordedVersion(connection, error);
    if (!current)
        return fail();
    if (*current > historySchemaVersion()) {
        *error = newerRefusal(*current);
        return fail();
    }
    for (const Migration &migration : migrations()) {
        if (migration.version <= *current)
            continue;
        const auto &statements =
                connection.dialect() == Dialect::SQLite ? migration.sqlite : migration.postgres;
        for (const char *statement : statements) {
            if (!connection.exec(QLatin1String(statement), error))
                return fail();
        }
        if (!connection.exec(QStringLiteral("DELETE FROM schema_version"), error)
            || !connection.exec(
                    QStringLiteral("INSERT INTO schema_version VALUES (%1)").arg(migration.version),
                    error))
            return fail();
    }
    if (!connection.commit(error))
        return fail();
    return true;
}

} // namespace

int historySchemaVersion()
{
    return migrations().back().version;
}

bool prepareHistorySchema(SqlConnection &connection, QString *error)
{
    // Before anything is written: a newer program's database is not to be touched, not even
    // by the journal mode.
    const std::optional<int> version = recordedVersion(connection, error);
    if (!version)
        return false;
    if (*version > historySchemaVersion()) {
        *error = newerRefusal(*version);
        return false;
    }
    if (connection.dialect() == Dialect::SQLite) {
        QSqlQuery query(connection.database());
        // Asked first: the mode stays with the file, and only the first opening switches it.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode")) || !query.next()) {
            *error = queryErrorText(query);
            return false;
        }
        const bool wal =
                query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        query.finish();
        if (!wal && (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next())) {
            *error = queryErrorText(query);
            return false;
        }
        if (!wal
            && query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            *error = QStringLiteral("it cannot keep a write-ahead journal there (journal mode %1)")
                             .arg(query.value(0).toString());
            return false;
        }
        query.finish();
        if (!connection.exec(QStringLiteral("PRAGMA synchronous = FULL"), error))
            return false;
    }
    if (*version == historySchemaVersion())
        return true;
    return migrate(connection, error);
}
