/*
 * Renders history records as JSON, as CSV and as a table for a terminal. JSON and CSV walk the
 * shared column table, and jsonValue() settles how most values look in both, so a new row there
 * shows up in each of them. The terminal table has its own short list of columns and passes its
 * texts through cell(), which replaces control characters and sets the width.
 */
#include "history/historyformat.h"

#include "history/historycolumns.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

using Kind = HistoryColumn::Kind;

constexpr int kTableWidth = 80; // columns

QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QJsonValue jsonValue(const HistoryColumn &column, const HistoryRecord &record)
{
    // The list is taken from the record itself, as the column's getter gives it as one JSON text,
    // or NULL when empty; here an empty list stays []. A second TextList column would also get the
    // errors, so it needs its own case.
    if (column.kind == Kind::TextList)
        return QJsonArray::fromStringList(record.errors);
    const QVariant value = column.get(record);
    if (value.isNull())
        return QJsonValue::Null;
    switch (column.kind) {
    case Kind::Time:
        return isoTime(value.toLongLong());
    case Kind::Integer:
        return value.toInt();
    case Kind::Real:
        return value.toDouble();
    case Kind::Boolean:
        return value.toBool();
    default:
        return value.toString();
    }
}

// A value from a shared database made fit for one cell of a terminal's line: no line breaks or
// controls that would move the cursor or colour the screen.
QString cell(const QString &text, int width)
{
    QString shown;
    for (const QChar c : text) {
        // Line breaks and tabs are control characters too, so they must be tested first to become
        // spaces and not U+FFFD, the replacement character.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            shown += QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            shown += QChar(0xFFFD);
        else
            shown += c;
    }
    // The ellipsis takes one place of the width: 12 characters in a column of 11 show as the first
    // 10 and the ellipsis.
    if (shown.size() > width)
        shown = shown.left(width - 1) + QChar(0x2026);
    return shown.leftJustified(width);
}

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Doubled before the outer quotes go on, which would otherwise be doubled too: a"b becomes
    // "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QJsonObject historyRecordJson(const HistoryRecord &record)
{
    QJsonObject object;
    // QJsonObject sorts its keys, so the column table's order is lost here; the CSV keeps it.
    for (const HistoryColumn &column : historyColumns())
        object.insert(QLatin1String(column.json), jsonValue(column, record));
    return object;
}

QString historyTable(const QList<HistoryRecord> &records)
{
    struct TableColumn
    {
        const char *title;
        int width;
        QString (*text)(const HistoryRecord &);
    };
    static const TableColumn columns[] {
        { "Started (UTC)", 16,
          [](const HistoryRecord &r) {
              return r.started.isValid()
                      ? r.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                      : QString();
          } },
        { "Station", 10,
          [](const HistoryRecord &r) {
              return r.stationName;
          } },
        { "Model", 6,
          [](const HistoryRecord &r) {
              return r.model;
          } },
        { "Serial", 11,
          [](const HistoryRecord &r) {
              return r.serial;
          } },
        { "Version", 14,
          [](const HistoryRecord &r) {
              if (r.versionBefore.isEmpty() && r.versionAfter.isEmpty())
                  return QString();
              const QString before =
                      r.versionBefore.isEmpty() ? QStringLiteral("?") : r.versionBefore;
              // A version that did not change is shown once. A change from 1.0.6 to 1.0.7 gives
              // "1.0.6 > 1.0.7", 13 characters of the column's 14.
              if (r.versionAfter.isEmpty() || r.versionAfter == r.versionBefore)
                  return before;
              return before + QStringLiteral(" > ") + r.versionAfter;
          } },
        { "Outcome", 0,
          [](const HistoryRecord &r) {
              return r.outcome;
          } },
    };
    // The fixed columns with a space after each take 17 + 11 + 7 + 12 + 15 = 62, which leaves 18
    // of 80 for the outcome; its width of 0 marks it as the column that takes the rest.
    int used = 0;
    for (const TableColumn &column : columns)
        used += column.width + (column.width ? 1 : 0);
    const int lastWidth = kTableWidth - used;

    const auto line = [&](auto textOf) {
        QString text;
        for (const TableColumn &column : columns) {
            const int width = column.width ? column.width : lastWidth;
            text += cell(textOf(column), width);
            if (column.width)
                text += QLatin1Char(' ');
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text + QLatin1Char('\n');
    };
    QString table = line([](const TableColumn &column) { return QLatin1String(column.title); });
    for (const HistoryRecord &record : records)
        table += line([&](const TableColumn &column) { return column.text(record); });
    return table;
}

QByteArray historyJsonArray(const QList<HistoryRecord> &records)
{
    QJsonArray array;
    for (const HistoryRecord &record : records)
        array.append(historyRecordJson(record));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray historyCsv(const QList<HistoryRecord> &records)
{
    const auto &columns = historyColumns();
    QStringList header;
    for (const HistoryColumn &column : columns)
        header << QLatin1String(column.json);
    QString csv = header.join(QLatin1Char(',')) + QLatin1String("\r\n");
    for (const HistoryRecord &record : records) {
        QStringList fields;
        for (const HistoryColumn &column : columns) {
            if (column.kind == Kind::TextList) {
                // Two or more errors put a line break into the text, so csvField() quotes it and
                // it stays one field.
                fields << csvField(record.errors.join(QLatin1Char('\n')));
                continue;
            }
            const QJsonValue value = jsonValue(column, record);
            // Null comes first so that an unknown value is an empty field. Booleans need their own
            // branch because QJsonValue::toString() gives an empty text for anything that is not a
            // string.
            if (value.isNull())
                fields << QString();
            else if (value.isBool())
                fields << (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            else if (value.isDouble())
                fields << QString::number(value.toDouble());
            else
                fields << csvField(value.toString());
        }
        csv += fields.join(QLatin1Char(',')) + QLatin1String("\r\n");
    }
    return csv.toUtf8();
}
