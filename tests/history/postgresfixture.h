#pragma once

// The PostgreSQL server of the tests: the one scripts/test starts for the whole run (its socket
// folder and port in RQ4X0_TEST_PG_SOCKET_DIR and RQ4X0_TEST_PG_PORT), where each test makes a
// database of its own; or a server of the test's own, for a test that stops and starts it
// (scripts/test-postgres, in a folder of the test's).
#include "history/historylocation.h"
#include "history/sqlconnection.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <optional>

#include <unistd.h>

namespace postgresfixture {

// The role that the server takes only with its password (made by scripts/test-postgres).
inline const QString kLockedRole = "rq4x0_locked";
inline const QString kLockedPassword = "rq4x0 right password";
constexpr int kPrivatePort = 55432; // scripts/test-postgres's

struct Server
{
    QString socketDir;
    int port = 0;

    // A URL for `database` on this server, as the superuser unless told.
    QString url(const QString &database, const QString &userInfo = "postgres") const
    {
        // Joined, not arg()'d: the encoded folder's "%2F" would be taken for a place marker.
        return "postgresql://" + userInfo + "@/" + database
                + "?host=" + QString::fromLatin1(QUrl::toPercentEncoding(socketDir))
                + "&port=" + QString::number(port);
    }
};

// The run's server, or none (and why) when the test was started without scripts/test.
inline std::optional<Server> runServer(QString *why)
{
    const QString dir = qEnvironmentVariable("RQ4X0_TEST_PG_SOCKET_DIR");
    const int port = qEnvironmentVariableIntValue("RQ4X0_TEST_PG_PORT");
    if (dir.isEmpty() || port == 0) {
        *why = "RQ4X0_TEST_PG_SOCKET_DIR and RQ4X0_TEST_PG_PORT are not set: scripts/test starts "
               "the tests' PostgreSQL server and sets them";
        return std::nullopt;
    }
    return Server { dir, port };
}

// A connection of the test's own to `database` on `server`.
inline bool connectAs(SqlConnection &connection, const Server &server, const QString &database,
                      QString *error)
{
    QString parseError;
    const auto location = parseHistoryLocation(server.url(database), &parseError);
    if (!location) {
        *error = parseError;
        return false;
    }
    return connection.openPostgres(*location, error);
}

// A new, empty database on `server`, owned by `owner`; its name, or empty with the reason.
inline QString createDatabase(const Server &server, QString *error,
                              const QString &owner = "postgres")
{
    SqlConnection admin;
    if (!connectAs(admin, server, "postgres", error))
        return {};
    const QString name = "rq4x0_test_" + QUuid::createUuid().toString(QUuid::Id128);
    if (!admin.exec(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, owner), error))
        return {};
    return name;
}

// A server of the test's own, started and stopped at will; stopped with the object.
class OwnServer
{
public:
    OwnServer() = default;
    ~OwnServer() { run("stop"); }
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;

    bool start(QString *error) { return run("start", error); }
    bool stop(QString *error = nullptr) { return run("stop", error); }
    // Stopped at once, as a crash or a pulled cable leaves it: open connections just end.
    bool kill(QString *error)
    {
        QProcess pgctl;
        const bool asPostgres = ::geteuid() == 0;
        QStringList arguments { "-D", _dir.filePath("data"), "-m", "immediate", "-w", "stop" };
        if (asPostgres)
            pgctl.start("runuser", QStringList { "-u", "postgres", "--", kPgCtl } + arguments);
        else
            pgctl.start(kPgCtl, arguments);
        return finished(pgctl, error);
    }
    Server server() const { return { _dir.path(), kPrivatePort }; }

private:
    static constexpr char kPgCtl[] = "/usr/lib/postgresql/15/bin/pg_ctl";

    bool finished(QProcess &process, QString *error)
    {
        if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0)
            return true;
        if (error)
            *error = QString::fromLocal8Bit(process.readAllStandardError()
                                            + process.readAllStandardOutput());
        return false;
    }
    bool run(const char *action, QString *error = nullptr)
    {
        QProcess script;
        script.start(RQ4X0_SOURCE_DIR "/scripts/test-postgres",
                     { QLatin1String(action), _dir.path() });
        return finished(script, error);
    }

    QTemporaryDir _dir;
};

} // namespace postgresfixture
