/*
 * Works out where the history is kept and masks passwords in what it shows of that place. The text
 * from chosenHistoryDatabase() is meant for parseHistoryLocation(), which makes it a file path or
 * the parts of a PostgreSQL URL, or gives the reason for refusing it. Refusals, and display() for
 * a URL, go through maskPasswords(), so a new message that quotes the given text has to do the
 * same.
 */
#include "history/historylocation.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace {

constexpr char kMask[] = "***";

bool isSpace(QChar c)
{
    return c.isSpace();
}

// The password of the URL whose "://" is at `schemeEnd`, masked; returns where to look next. In
// running text the URL ends at a space; a value that is one URL (`whole`) may hold spaces that
// should have been percent-encoded.
qsizetype maskUserInfo(QString &text, qsizetype schemeEnd, bool whole = false)
{
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype end = authorityStart;
    while (end < text.size() && (whole || !isSpace(text.at(end))))
        ++end;
    // The host cannot hold an "@", so the last one ends the user's part, whatever the password
    // holds that should have been percent-encoded.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    // Holds when there is no "@" (-1), and also when the backward search ran past the "://" to one
    // earlier in the text, which is not part of this URL.
    if (at < authorityStart)
        return end;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), authorityStart);
    // No colon means no password, and one after the "@" stands before the port, as in
    // "ann@db:5432".
    if (colon < 0 || colon > at)
        return end;
    text.replace(colon + 1, at - colon - 1, QLatin1String(kMask));
    return colon + 1 + qsizetype(sizeof(kMask) - 1);
}

QString refusal(const QString &database, const QString &why)
{
    QString shown = database;
    // Taken as one URL first: in "ann:my pw@db" maskPasswords() alone would stop at the space,
    // find no "@" and leave the password readable. It still runs afterwards, for a password=...
    // parameter.
    if (const qsizetype schemeEnd = shown.indexOf(QLatin1String("://")); schemeEnd >= 0)
        maskUserInfo(shown, schemeEnd, true);
    return QStringLiteral("The database URL %1 %2").arg(maskPasswords(shown), why);
}

} // namespace

QString HistoryLocation::display() const
{
    return kind == Kind::SQLite ? path : maskPasswords(_given);
}

QString HistoryLocation::serverKey() const
{
    // All four values go into one arg() call, so a "%3" inside a user name is not taken for a
    // place to fill. An unset port leaves nothing after its colon.
    return QStringLiteral("postgresql://%1@%2:%3/%4")
            .arg(user, host, port < 0 ? QString() : QString::number(port), databaseName);
}

QString defaultHistoryPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(QStringLiteral("rq4x0-updater/history.sqlite"));
}

QString chosenHistoryDatabase(const QString &given)
{
    if (!given.isEmpty())
        return given;
    return qEnvironmentVariable("RQ4X0_DATABASE");
}

std::optional<HistoryLocation> parseHistoryLocation(const QString &database, QString *error)
{
    HistoryLocation location;
    location._given = database;
    // The "://" alone tells a URL from a path, so "postgresql:db" is taken for a file's name.
    if (!database.contains(QLatin1String("://"))) {
        location.kind = HistoryLocation::Kind::SQLite;
        location.path =
                QFileInfo(database.isEmpty() ? defaultHistoryPath() : database).absoluteFilePath();
        return location;
    }

    // Strict, so that a malformed URL is refused; the tolerant mode would quietly correct some
    // mistakes.
    const QUrl url(database, QUrl::StrictMode);
    if (!url.isValid()) {
        *error = refusal(database, QStringLiteral("is not a valid URL."));
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")) {
        *error = refusal(database,
                         QStringLiteral("is of a kind this program does not know (%1): give a "
                                        "postgresql:// URL or the path of a file.")
                                 .arg(url.scheme()));
        return std::nullopt;
    }
    if (url.hasFragment()) {
        *error = refusal(database, QStringLiteral("has a part after \"#\" that means nothing."));
        return std::nullopt;
    }
    location.kind = HistoryLocation::Kind::PostgreSQL;
    location.user = url.userName(QUrl::FullyDecoded);
    location.password = url.password(QUrl::FullyDecoded);
    location.host = url.host(QUrl::FullyDecoded);
    location.port = url.port(-1);
    const QString path = url.path(QUrl::FullyDecoded);
    // "/line" gives "line". A bare "/" leaves an empty name and "/a/b" one with a slash, and both
    // are refused.
    location.databaseName = path.mid(1);
    if (!path.startsWith(QLatin1Char('/')) || location.databaseName.isEmpty()
        || location.databaseName.contains(QLatin1Char('/'))) {
        *error = refusal(database, QStringLiteral("names no database: end it with /DBNAME."));
        return std::nullopt;
    }

    const QUrlQuery query(url);
    // Runs after the URL's own parts are set, so a host or port given here replaces them, and of a
    // repeated parameter the last one counts.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("host")) {
            if (!value.startsWith(QLatin1Char('/'))) {
                *error = refusal(database,
                                 QStringLiteral("has a host parameter that is not the absolute "
                                                "path of the server's socket folder."));
                return std::nullopt;
            }
            location.host = value;
        } else if (name == QLatin1String("port")) {
            bool number = false;
            location.port = value.toInt(&number);
            if (!number || location.port < 1 || location.port > 65535) {
                *error = refusal(database,
                                 QStringLiteral("has a port parameter that is not a number from "
                                                "1 to 65535."));
                return std::nullopt;
            }
        } else {
            *error = refusal(database,
                             QStringLiteral("has a parameter this program does not know (%1): it "
                                            "takes host and port.")
                                     .arg(maskPasswords(name)));
            return std::nullopt;
        }
    }
    return location;
}

QString maskPasswords(const QString &text)
{
    QString masked = text;
    qsizetype from = 0;
    while (true) {
        const qsizetype schemeEnd = masked.indexOf(QLatin1String("://"), from);
        if (schemeEnd < 0)
            break;
        from = maskUserInfo(masked, schemeEnd);
    }
    // A libpq-style parameter, in a URL's query or a connection string.
    const QLatin1String parameter("password=");
    for (qsizetype at = masked.indexOf(parameter, 0, Qt::CaseInsensitive); at >= 0;
         at = masked.indexOf(parameter, at + 1, Qt::CaseInsensitive)) {
        const qsizetype valueStart = at + parameter.size();
        qsizetype valueEnd = valueStart;
        // The value ends at "&" or a space, so "password=x&port=5" becomes "password=***&port=5".
        // An empty value gets the mask as well.
        while (valueEnd < masked.size() && masked.at(valueEnd) != QLatin1Char('&')
               && !isSpace(masked.at(valueEnd)))
            ++valueEnd;
        masked.replace(valueStart, valueEnd - valueStart, QLatin1String(kMask));
    }
    return masked;
}
