#include "history/sqlconnection.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace {

constexpr int kBusyTimeoutMs = 30000; // a writer waits this long for another's transaction
constexpr int kConnectTimeoutS = 3; // the client library's least is 2
constexpr int kStatementTimeoutMs = 10000; // a server that stops answering mid-statement
// A lost network on TCP: the server's silence ends the connection within seconds.
constexpr char kPostgresOptions[] =
        "application_name=rq4x0-updater;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
        "keepalives_count=3;tcp_user_timeout=10000";

QString uniqueName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("rq4x0-history-%1-%2")
            .arg(quintptr(QThread::currentThreadId()))
            .arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

QString sqlErrorText(const QSqlError &error)
{
    QString text = error.databaseText().simplified();
    if (text.isEmpty())
        text = error.driverText().simplified();
    if (text.isEmpty())
        text = QStringLiteral("an unknown database error");
    return maskPasswords(text);
}

QString queryErrorText(const QSqlQuery &query)
{
    return sqlErrorText(query.lastError());
}

bool isBusyText(const QString &text)
{
    return text.contains(QLatin1String("database is locked"))
            || text.contains(QLatin1String("database table is locked"));
}

SqlConnection::~SqlConnection()
{
    close();
}

void SqlConnection::close()
{
    if (_name.isEmpty())
        return;
    _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_name);
    _name.clear();
}

bool SqlConnection::addConnection(const char *driver, const char *package, QString *error)
{
    close();
    _name = uniqueName();
    _db = QSqlDatabase::addDatabase(QLatin1String(driver), _name);
    if (!_db.isValid()) {
        *error = QStringLiteral("Qt SQL's %1 driver is not installed (Debian package %2).")
                         .arg(QLatin1String(driver), QLatin1String(package));
        close();
        return false;
    }
    return true;
}

bool SqlConnection::openSqlite(const QString &path, QString *error)
{
    _dialect = Dialect::SQLite;
    _where = path;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("its folder %1 cannot be made").arg(folder);
        return false;
    }
    if (!addConnection("QSQLITE", "libqt6sql6-sqlite", error))
        return false;
    _db.setDatabaseName(path);
    _db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!_db.open()) {
        *error = sqlErrorText(_db.lastError());
        close();
        return false;
    }
    return true;
}

bool SqlConnection::openPostgres(const HistoryLocation &location, QString *error)
{
    _dialect = Dialect::PostgreSQL;
    _where = location.display();
    if (!addConnection("QPSQL", "libqt6sql6-psql", error))
        return false;
    if (!location.host.isEmpty())
        _db.setHostName(location.host);
    if (location.port > 0)
        _db.setPort(location.port);
    if (!location.user.isEmpty())
        _db.setUserName(location.user);
    if (!location.password.isEmpty())
        _db.setPassword(location.password);
    _db.setDatabaseName(location.databaseName);
    _db.setConnectOptions(QStringLiteral("connect_timeout=%1;%2")
                                  .arg(kConnectTimeoutS)
                                  .arg(QLatin1String(kPostgresOptions)));
    if (!_db.open()) {
        *error = sqlErrorText(_db.lastError());
        close();
        return false;
    }
    if (!exec(QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs), error)) {
        close();
        return false;
    }
    return true;
}

bool SqlConnection::exec(const QString &sql, QString *error)
{
    QSqlQuery query(_db);
    if (!query.exec(sql)) {
        *error = queryErrorText(query);
        return false;
    }
    return true;
}

bool SqlConnection::beginWrite(QString *error)
{
    if (_dialect == Dialect::SQLite)
        return exec(QStringLiteral("BEGIN IMMEDIATE"), error);
    if (!_db.transaction()) {
        *error = sqlErrorText(_db.lastError());
        return false;
    }
    return true;
}

bool SqlConnection::commit(QString *error)
{
    if (_dialect == Dialect::SQLite)
        return exec(QStringLiteral("COMMIT"), error);
    if (!_db.commit()) {
        *error = sqlErrorText(_db.lastError());
        return false;
    }
    return true;
}

void SqlConnection::rollback()
{
    QString ignored; // a failed write is already reported; the rollback only tidies up
    if (_dialect == Dialect::SQLite)
        exec(QStringLiteral("ROLLBACK"), &ignored);
    else
        _db.rollback();
}
