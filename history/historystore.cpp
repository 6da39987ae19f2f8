#include "history/historystore.h"

#include "history/historyrows.h"
#include "history/historyschema.h"
#include "history/logging.h"
#include "history/outboxsender.h"
#include "history/sqlconnection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>

#include <sys/statvfs.h>

Q_LOGGING_CATEGORY(lcHistory, "rq4x0.history", QtWarningMsg)

namespace {

// Below this much room a record (a row, its indexes and their pages in the journal, tens of
// KiB) may not fit: the disk counts as full before an update is begun.
constexpr qint64 kMinimumFreeBytes = 256 * 1024;
// How long opening waits for the others that open a new file at the same time, and how often it
// tries again meanwhile. Opening comes before any unit is worked on.
constexpr qint64 kOpenBusyWaitMs = 30000;
constexpr unsigned long kOpenBusyRetryMs = 10;
// How long closing waits for the sender to send what waits: its connect and statement timeouts.
// Whatever is not sent by then waits in the outbox.
constexpr unsigned long kSenderStopWaitMs = 15000;

// What the file system of `path`'s folder says against writing there, if anything.
QString roomProblem(const QString &path)
{
    struct statvfs room
    {
    };
    if (::statvfs(QFileInfo(path).absolutePath().toLocal8Bit().constData(), &room) != 0)
        return {};
    if (room.f_flag & ST_RDONLY)
        return QStringLiteral("the file system it is on is read-only");
    const qint64 freeBytes = qint64(room.f_bavail) * qint64(room.f_frsize);
    if (freeBytes < kMinimumFreeBytes)
        return QStringLiteral("the disk it is on is full (%1 KiB free)").arg(freeBytes / 1024);
    return {};
}

} // namespace

HistoryStore::HistoryStore() = default;

HistoryStore::~HistoryStore()
{
    close();
}

bool HistoryStore::isOpen() const
{
    return _local != nullptr;
}

void HistoryStore::close()
{
    _server.reset();
    _local.reset();
    if (_senderThread) {
        // What the last writes queued goes before the thread ends (one drain, then the end, in
        // that order on the sender's thread), so that a run's last record is not left for the
        // next run while the server is up.
        _sender->poke();
        QThread *thread = _senderThread;
        QMetaObject::invokeMethod(
                _sender, [thread] { thread->quit(); }, Qt::QueuedConnection);
        if (!_senderThread->wait(kSenderStopWaitMs)) {
            // Still waiting on the server: left to end with the process, its records in the
            // outbox for the next run.
            qCWarning(lcHistory,
                      "The history server %s did not answer in time; what was not "
                      "sent waits for the next run.",
                      qPrintable(_location.display()));
            QObject::connect(_senderThread, &QThread::finished, _senderThread,
                             &QObject::deleteLater);
        } else {
            delete _senderThread;
        }
        _senderThread = nullptr;
        _sender = nullptr; // deleted on its thread as it finished
    }
    _owner = nullptr;
}

QString HistoryStore::cannotWrite(const QString &reason) const
{
    return QStringLiteral("The history database %1 cannot be written: %2.").arg(_localPath, reason);
}

bool HistoryStore::open(const QString &database, QString *error, const QString &outboxPath)
{
    close();
    const std::optional<HistoryLocation> location = parseHistoryLocation(database, error);
    if (!location)
        return false;
    _location = *location;
    _localPath = _location.kind == HistoryLocation::Kind::SQLite
            ? _location.path
            : QFileInfo(outboxPath.isEmpty() ? defaultHistoryPath() : outboxPath)
                      .absoluteFilePath();

    auto local = std::make_unique<SqlConnection>();
    QString reason;
    bool prepared = local->openSqlite(_localPath, &reason);
    QElapsedTimer waited;
    waited.start();
    while (prepared && !prepareHistorySchema(*local, &reason)) {
        // Others opening a new file at the same moment: wait for the one that makes it.
        if (!isBusyText(reason) || waited.elapsed() > kOpenBusyWaitMs) {
            prepared = false;
            break;
        }
        QThread::msleep(kOpenBusyRetryMs);
    }
    if (!prepared) {
        const QString room = roomProblem(_localPath);
        *error = QStringLiteral("The history database %1 cannot be used: %2.")
                         .arg(_localPath, room.isEmpty() ? reason : room);
        return false;
    }
    _local = std::move(local);
    _owner = QThread::currentThread();
    if (!probeWritable(error)) {
        close();
        return false;
    }

    if (_location.kind == HistoryLocation::Kind::PostgreSQL) {
        _senderThread = new QThread;
        _senderThread->setObjectName(QStringLiteral("history sender"));
        _sender = new OutboxSender(_location, _localPath);
        _sender->moveToThread(_senderThread);
        QObject::connect(_senderThread, &QThread::finished, _sender, &QObject::deleteLater);
        _senderThread->start();
        // What an earlier run left waiting goes now.
        _sender->poke();
    }
    return true;
}

bool HistoryStore::usable(QString *error) const
{
    if (!_local) {
        *error = QStringLiteral("The history is not open.");
        return false;
    }
    if (QThread::currentThread() != _owner) {
        *error = QStringLiteral("The history store was used on a thread other than its own.");
        return false;
    }
    return true;
}

bool HistoryStore::probeWritable(QString *error)
{
    if (!usable(error))
        return false;
    if (const QString room = roomProblem(_localPath); !room.isEmpty()) {
        *error = cannotWrite(room);
        return false;
    }
    QString reason;
    if (!_local->beginWrite(&reason)) {
        *error = cannotWrite(reason);
        return false;
    }
    QSqlQuery check(_local->database());
    check.prepare(QStringLiteral("INSERT OR REPLACE INTO write_check (id, written_ms) "
                                 "VALUES (1, ?)"));
    check.addBindValue(QDateTime::currentMSecsSinceEpoch());
    const bool written = check.exec();
    reason = written ? QString() : queryErrorText(check);
    check.finish();
    if (!written || !_local->commit(&reason)) {
        _local->rollback();
        const QString room = roomProblem(_localPath);
        *error = cannotWrite(room.isEmpty() ? reason : room);
        return false;
    }
    return true;
}

bool HistoryStore::write(const HistoryRecord &record, QString *error)
{
    if (!usable(error))
        return false;
    if (record.id.isNull()) {
        *error = QStringLiteral("A history record has no id.");
        return false;
    }
    const QString serverKey =
            _location.kind == HistoryLocation::Kind::PostgreSQL ? _location.serverKey() : QString();
    QString reason;
    if (!writeLocalRecord(*_local, record, serverKey, &reason)) {
        const QString room = roomProblem(_localPath);
        *error = cannotWrite(room.isEmpty() ? reason : QStringLiteral("%1 (%2)").arg(room, reason));
        return false;
    }
    if (_sender)
        _sender->poke();
    return true;
}

bool HistoryStore::begin(const HistoryRecord &record, QString *error)
{
    HistoryRecord begun = record;
    begun.outcome = QLatin1String(kBegunOutcome);
    begun.ended = QDateTime();
    begun.seconds.reset();
    begun.exitCode.reset();
    return write(begun, error);
}

bool HistoryStore::finish(const HistoryRecord &record, QString *error)
{
    if (record.outcome.isEmpty() || record.outcome == QLatin1String(kBegunOutcome)) {
        *error = QStringLiteral("A unit's ending is written with the outcome it ended with.");
        return false;
    }
    return write(record, error);
}

std::optional<QList<HistoryRecord>> HistoryStore::query(const HistoryFilter &filter, QString *error)
{
    if (!usable(error))
        return std::nullopt;
    if (_location.kind == HistoryLocation::Kind::SQLite) {
        QString reason;
        auto records = readRecords(*_local, filter, &reason);
        if (!records)
            *error = QStringLiteral("The history database %1 cannot be read: %2.")
                             .arg(_localPath, reason);
        return records;
    }
    QString reason;
    if (!_server || !_server->isOpen()) {
        auto server = std::make_unique<SqlConnection>();
        if (!server->openPostgres(_location, &reason) || !prepareHistorySchema(*server, &reason)) {
            *error = QStringLiteral("The history server %1 cannot be read: %2.")
                             .arg(_location.display(), reason);
            return std::nullopt;
        }
        _server = std::move(server);
    }
    auto records = readRecords(*_server, filter, &reason);
    if (!records) {
        *error = QStringLiteral("The history server %1 cannot be read: %2.")
                         .arg(_location.display(), reason);
        _server.reset();
    }
    return records;
}

HistorySync HistoryStore::sync()
{
    HistorySync result;
    if (!usable(&result.error) || !_sender)
        return result;
    OutboxSender *sender = _sender;
    QMetaObject::invokeMethod(
            sender, [sender] { return sender->drain(); }, Qt::BlockingQueuedConnection, &result);
    return result;
}

std::optional<int> HistoryStore::waiting(QString *error)
{
    if (!usable(error))
        return std::nullopt;
    if (_location.kind == HistoryLocation::Kind::SQLite)
        return 0;
    QSqlQuery query(_local->database());
    query.prepare(QStringLiteral("SELECT count(*) FROM outbox WHERE server = ?"));
    query.addBindValue(_location.serverKey());
    if (!query.exec() || !query.next()) {
        *error = QStringLiteral("The history database %1 cannot be read: %2.")
                         .arg(_localPath, queryErrorText(query));
        return std::nullopt;
    }
    return query.value(0).toInt();
}
