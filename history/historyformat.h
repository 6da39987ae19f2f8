#pragma once

#include "history/historyrecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// How records are shown: for a terminal, for a program, for a spreadsheet. Plain functions of
// the records; the fields' names are those of the table of columns (historycolumns.h).

// One JSON object with every field, null where it was not known; times in ISO 8601 UTC.
QJsonObject historyRecordJson(const HistoryRecord &record);

// A table within 80 columns, a header line and one line per record (its start, station,
// model, serial number, versions and outcome), each value cut to its column.
QString historyTable(const QList<HistoryRecord> &records);

// One JSON array of historyRecordJson() objects, on one line.
QByteArray historyJsonArray(const QList<HistoryRecord> &records);

// CSV (RFC 4180): a header row of the fields' names, then a row per record; a field that holds
// a comma, a quote or a line break in quotes, quotes doubled; lines end in CRLF. An unknown
// value is an empty field; the errors are one field, one per line.
QByteArray historyCsv(const QList<HistoryRecord> &records);
