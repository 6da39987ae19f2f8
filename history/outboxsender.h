#pragma once

#include "history/historylocation.h"
#include "history/historysync.h"

#include <QObject>

#include <atomic>
#include <memory>

class SqlConnection;

// Sends what waits in a local outbox to its server, on a thread of its own, so that a server
// that is slow, down or refusing never holds up the thread that records an update. It has its
// own connections to the outbox and to the server, opened and closed on its thread.
class OutboxSender : public QObject
{
public:
    OutboxSender(const HistoryLocation &server, const QString &outboxPath);
    ~OutboxSender() override;

    // From any thread: a drain soon on the sender's thread. Calls that come while one waits to
    // run are one.
    void poke();

    // On the sender's thread: every record waiting for the server sent, oldest first, each
    // taken out of the outbox once the server has it; the first failure stops it, and the rest
    // wait for the next drain.
    HistorySync drain();

private:
    bool reachServer(QString *error);
    std::optional<int> waitingCount(QString *error);

    HistoryLocation _server;
    QString _outboxPath;
    std::unique_ptr<SqlConnection> _outbox;
    std::unique_ptr<SqlConnection> _connection;
    std::atomic<bool> _drainPosted { false };
};
