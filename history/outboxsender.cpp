#include "history/outboxsender.h"

#include "history/historycolumns.h"
#include "history/historyrows.h"
#include "history/historyschema.h"
#include "history/logging.h"
#include "history/sqlconnection.h"

#include <QSqlQuery>

#include <vector>

namespace {

constexpr int kBatchRows = 64; // records read from the outbox at a time

struct Waiting
{
    HistoryRecord record;
    int revision = 0;
};

} // namespace

OutboxSender::OutboxSender(const HistoryLocation &server, const QString &outboxPath)
    : _server(server), _outboxPath(outboxPath)
{ }

OutboxSender::~OutboxSender() = default;

void OutboxSender::poke()
{
    if (_drainPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
            this,
            [this] {
                _drainPosted = false;
                const HistorySync result = drain();
                if (!result.error.isEmpty())
                    qCInfo(lcHistory, "%d record(s) wait for %s: %s", result.waiting,
                           qPrintable(_server.display()), qPrintable(result.error));
            },
            Qt::QueuedConnection);
}

bool OutboxSender::reachServer(QString *error)
{
    if (!_outbox) {
        auto outbox = std::make_unique<SqlConnection>();
        if (!outbox->openSqlite(_outboxPath, error))
            return false;
        _outbox = std::move(outbox);
    }
    if (_connection && _connection->isOpen())
        return true;
    auto connection = std::make_unique<SqlConnection>();
    QString reason;
    if (!connection->openPostgres(_server, &reason)
        || !prepareHistorySchema(*connection, &reason)) {
        *error = QStringLiteral("The history server %1 cannot be reached: %2")
                         .arg(_server.display(), reason);
        return false;
    }
    _connection = std::move(connection);
    return true;
}

std::optional<int> OutboxSender::waitingCount(QString *error)
{
    QSqlQuery query(_outbox->database());
    query.prepare(QStringLiteral("SELECT count(*) FROM outbox WHERE server = ?"));
    query.addBindValue(_server.serverKey());
    if (!query.exec() || !query.next()) {
        *error = queryErrorText(query);
        return std::nullopt;
    }
    return query.value(0).toInt();
}

HistorySync OutboxSender::drain()
{
    HistorySync result;
    const auto finish = [&] {
        QString countError;
        if (_outbox) {
            if (const std::optional<int> count = waitingCount(&countError))
                result.waiting = *count;
            else if (result.error.isEmpty())
                result.error = countError;
        }
        return result;
    };
    if (!reachServer(&result.error))
        return finish();

    static const QString next =
            QStringLiteral("SELECT o.revision, %1 FROM outbox o JOIN unit_history h ON h.id = o.id"
                           " WHERE o.server = ? ORDER BY o.rowid LIMIT %2")
                    .arg(historyColumnList()
                                 .replace(QLatin1String(", "), QLatin1String(", h."))
                                 .prepend(QLatin1String("h.")))
                    .arg(kBatchRows);
    while (true) {
        std::vector<Waiting> batch;
        {
            QSqlQuery query(_outbox->database());
            query.setForwardOnly(true);
            query.prepare(next);
            query.addBindValue(_server.serverKey());
            if (!query.exec()) {
                result.error = queryErrorText(query);
                return finish();
            }
            while (query.next())
                batch.push_back({ recordFromRow(query, 1), query.value(0).toInt() });
        }
        if (batch.empty())
            return finish();
        for (const Waiting &waiting : batch) {
            QString reason;
            if (!writeServerRecord(*_connection, waiting.record, waiting.revision, &reason)) {
                // Whether the server kept it or not, the record stays in the outbox: sent again,
                // it changes nothing that the server already has.
                result.error = QStringLiteral("The history server %1 did not take a record: %2")
                                       .arg(_server.display(), reason);
                _connection.reset();
                return finish();
            }
            // A record written again meanwhile has a newer revision, and stays to be sent.
            QSqlQuery sent(_outbox->database());
            sent.prepare(QStringLiteral(
                    "DELETE FROM outbox WHERE id = ? AND server = ? AND revision = ?"));
            sent.addBindValue(waiting.record.id.toString(QUuid::WithoutBraces));
            sent.addBindValue(_server.serverKey());
            sent.addBindValue(waiting.revision);
            if (!sent.exec()) {
                result.error = queryErrorText(sent);
                return finish();
            }
            ++result.sent;
        }
    }
}
