#pragma once

#include <QString>

#include <optional>

// Where the history is kept: a SQLite file on this machine, or a PostgreSQL database that a line
// of stations shares (reached with a URL, and fed through a SQLite file on this machine).
struct HistoryLocation
{
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;

    QString path; // the SQLite file, made absolute

    // The server's database, percent-decoding done. An empty host is the client library's
    // default socket; a host that starts with "/" is the folder of the server's socket.
    QString user;
    QString password; // never shown: see display()
    QString host;
    int port = -1; // -1: the default
    QString databaseName;

    // The location as a person may see it, in any message or log line: the path, or the URL
    // with its password masked.
    QString display() const;

    // What names the server's database in the outbox: user, host, port and database, without
    // the password.
    QString serverKey() const;

private:
    friend std::optional<HistoryLocation> parseHistoryLocation(const QString &, QString *);
    QString _given;
};

// $XDG_DATA_HOME/rq4x0-updater/history.sqlite (~/.local/share/... when XDG_DATA_HOME is unset).
QString defaultHistoryPath();

// The database the user chose: `given` (the command line's value) where there is one, else the
// environment's RQ4X0_DATABASE, else empty (the default file).
QString chosenHistoryDatabase(const QString &given);

// A file's path, or a URL `postgresql://[user[:password]@][host][:port]/dbname` with the
// parameters `host` (the server socket's folder) and `port`; empty for the default file.
// None, with the reason in `error` (the password masked), for a URL that is not one of those.
std::optional<HistoryLocation> parseHistoryLocation(const QString &database, QString *error);

// `text` with the password of any URL in it, and any password=... parameter, replaced by "***".
QString maskPasswords(const QString &text);
