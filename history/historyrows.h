#pragma once

#include "history/historyfilter.h"
#include "history/historyrecord.h"

#include <QList>

#include <optional>

class SqlConnection;
class QSqlQuery;

// The statements that write and read history rows, made from the table of columns, for the
// local file and the server alike.

// `record` written to the local file in one committed transaction, its revision counted up,
// and for a server (`serverKey` not empty) queued in the outbox at that revision.
bool writeLocalRecord(SqlConnection &local, const HistoryRecord &record, const QString &serverKey,
                      QString *error);

// `record` at `revision` written to the server: a row made, or the row of that id replaced
// where it holds an older revision. A record sent twice, or a revision older than the one
// there, changes nothing, so a resend after a lost answer never makes a second row.
bool writeServerRecord(SqlConnection &server, const HistoryRecord &record, int revision,
                       QString *error);

// The rows `filter` asks for, newest first.
std::optional<QList<HistoryRecord>> readRecords(SqlConnection &connection,
                                                const HistoryFilter &filter, QString *error);

// The record in the columns of `query` from `first` on, in the table's order.
HistoryRecord recordFromRow(const QSqlQuery &query, int first);
