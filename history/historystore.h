#pragma once

#include "history/historyfilter.h"
#include "history/historylocation.h"
#include "history/historyrecord.h"
#include "history/historysync.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class OutboxSender;
class SqlConnection;
class QThread;

// The history of every unit: one row per unit, keyed by its id. A unit that reaches the update
// request has its row made with outcome "begun" (begin(), committed before it returns) and
// completed at its end (finish()); a unit that never got that far has its row at the end.
//
// The rows are kept in a SQLite file on this machine, or sent on to a PostgreSQL server that a
// line of stations shares. Even then each record is committed to the local file first, which
// is the outbox: a thread of the store's own sends it to the server, so that a server that is
// down, far or refusing never delays or fails an update. What the server did not take waits in
// the outbox and goes with the next use of the store with that server, or sync().
//
// A store is used on the thread that opened it; each thread that records has a store of its
// own (they may share the file and the server).
class HistoryStore
{
public:
    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Opens `database`: a SQLite file's path, a postgresql:// URL, or empty for the default
    // file (defaultHistoryPath()). For a URL, `outboxPath` is the local file that holds every
    // record first (empty: the default file). Makes or migrates the tables, then checks that a
    // record can be written (probeWritable()). False with the reason in `error` (a whole
    // sentence, naming the database, its password masked): nothing is to be updated then.
    bool open(const QString &database, QString *error, const QString &outboxPath = QString());
    bool isOpen() const;
    void close();

    const HistoryLocation &location() const { return _location; }
    // The SQLite file written first: the database itself, or a server's outbox.
    QString localPath() const { return _localPath; }

    // Whether a record can be written now, found out by writing one small row and by the room
    // left on the disk: false with the reason in words (disk full, read-only, not a database,
    // damaged). For a server, this is the local outbox: the server is never in the way.
    bool probeWritable(QString *error);

    // The row of `record` made with outcome "begun" and committed (its ending and the outcome
    // given are not written). False with the reason, and then nothing was written.
    bool begin(const HistoryRecord &record, QString *error);
    // The row of `record` written whole with its outcome: the begun row completed, or a new row
    // for a unit that never reached the update request.
    bool finish(const HistoryRecord &record, QString *error);

    // The rows `filter` asks for, newest first: the local file's, or with a server the
    // server's own (which holds every station's). None, with the reason, when they cannot be read.
    std::optional<QList<HistoryRecord>> query(const HistoryFilter &filter, QString *error);

    // With a server: waits while what the outbox holds for it is sent, and says how it went.
    // With a SQLite file nothing waits.
    HistorySync sync();
    // Records in the outbox that the server does not have yet (0 without a server).
    std::optional<int> waiting(QString *error);

private:
    bool write(const HistoryRecord &record, QString *error);
    bool usable(QString *error) const;
    QString cannotWrite(const QString &reason) const;

    HistoryLocation _location;
    QString _localPath;
    std::unique_ptr<SqlConnection> _local;
    std::unique_ptr<SqlConnection> _server; // the server read by query(), from its first use
    QThread *_owner = nullptr; // where the store's connections were opened
    QThread *_senderThread = nullptr;
    OutboxSender *_sender = nullptr; // lives on _senderThread
};
