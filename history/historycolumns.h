#pragma once

#include "history/historyrecord.h"

#include <QStringList>
#include <QVariant>

#include <vector>

// The columns of a history row, each with its name in SQL and in JSON and how a record's field
// becomes a value and back. The store, the queries and the formatters all read this one table,
// so a new field is one row here (and a migration).
struct HistoryColumn
{
    enum class Kind {
        Text,
        Integer,
        Real,
        Boolean,
        Time, // milliseconds since 1970 UTC in the database, ISO 8601 in JSON and CSV
        Uuid,
        TextList, // a JSON array of texts in the database
    };
    const char *sql;
    const char *json;
    Kind kind;
    // The field as a database value: an invalid QVariant for NULL.
    QVariant (*get)(const HistoryRecord &record);
    // The field from a database value; a NULL leaves the field unknown.
    void (*set)(HistoryRecord &record, const QVariant &value);
};

const std::vector<HistoryColumn> &historyColumns();

// The column names, comma-separated, in the table's order.
QString historyColumnList();
