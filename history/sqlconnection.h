#pragma once

#include "history/historylocation.h"

#include <QSqlDatabase>
#include <QString>

class QSqlError;
class QSqlQuery;

// One Qt SQL connection under a name of its own, opened on the thread that uses it and used on
// that thread only (Qt SQL's rule): a store has its own, and its sender thread has its own.
// Closed and removed with the object.
class SqlConnection
{
public:
    using Dialect = HistoryLocation::Kind;

    SqlConnection() = default;
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // The SQLite file at `path`, its folder made if need be, with a write-ahead journal, full
    // synchronisation and a busy timeout, so that many writers wait their turn instead of
    // failing. Nothing is written to the file here but the journal mode.
    bool openSqlite(const QString &path, QString *error);
    // The server's database, with a short connect timeout; false at once, with the reason, if it
    // cannot be reached.
    bool openPostgres(const HistoryLocation &location, QString *error);

    bool isOpen() const { return _db.isOpen(); }
    Dialect dialect() const { return _dialect; }
    QSqlDatabase &database() { return _db; }
    QString where() const { return _where; } // the path or the masked URL
    void close();

    // A write transaction: SQLite's BEGIN IMMEDIATE takes the write lock at once (waiting out
    // the busy timeout), so that two writers never meet half-way with one of them refused.
    bool beginWrite(QString *error);
    bool commit(QString *error);
    void rollback();

    // `sql` run, false with the reason in `error`.
    bool exec(const QString &sql, QString *error);

private:
    bool addConnection(const char *driver, const char *package, QString *error);

    QString _name;
    QString _where;
    QSqlDatabase _db;
    Dialect _dialect = Dialect::SQLite;
};

// A database error as one line of words, with any password masked.
QString sqlErrorText(const QSqlError &error);
// The error of `query`, or of the connection where the query has none.
QString queryErrorText(const QSqlQuery &query);
// Whether `text` is SQLite's word that another connection holds the lock ("database is locked",
// "database table is locked"). While a new file is switched to its write-ahead journal, the other
// connections opening it at that moment are told so at once, without the busy timeout's wait.
bool isBusyText(const QString &text);
