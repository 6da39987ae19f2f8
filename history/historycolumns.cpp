/*
 * Holds the table that links a history record's fields to their SQL names, JSON names, kinds and
 * the pair of functions that convert them. Most pairs come from templates that take the field as a
 * member pointer, and macros fill them into the rows. Getters give an invalid QVariant for an
 * unknown value and setters turn a null one back into the field's empty state, so the two halves
 * of a pair must change together.
 */
#include "history/historycolumns.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

using Kind = HistoryColumn::Kind;

// As the field is a template argument, an instantiation is an ordinary function whose address fits
// HistoryColumn::get. An empty text becomes NULL, so a field known to be empty and an unknown one
// are stored alike.
template<QString HistoryRecord::*field> QVariant getText(const HistoryRecord &record)
{
    const QString &text = record.*field;
    return text.isEmpty() ? QVariant() : QVariant(text);
}

template<QString HistoryRecord::*field> void setText(HistoryRecord &record, const QVariant &value)
{
    record.*field = value.isNull() ? QString() : value.toString();
}

// Presence decides, not the value: a slot of 0 or a false flag is kept, and only an unset optional
// becomes NULL.
template<typename T, std::optional<T> HistoryRecord::*field>
QVariant getOptional(const HistoryRecord &record)
{
    const std::optional<T> &number = record.*field;
    return number ? QVariant::fromValue(*number) : QVariant();
}

template<typename T, std::optional<T> HistoryRecord::*field>
void setOptional(HistoryRecord &record, const QVariant &value)
{
    if (value.isNull())
        record.*field = std::nullopt;
    else
        record.*field = value.value<T>();
}

// Stores the moment and not the time zone: one second past the start of 1970 UTC is 1000, whatever
// zone the QDateTime was in, and setTime() gives it back in UTC.
template<QDateTime HistoryRecord::*field> QVariant getTime(const HistoryRecord &record)
{
    const QDateTime &time = record.*field;
    return time.isValid() ? QVariant(qint64(time.toMSecsSinceEpoch())) : QVariant();
}

template<QDateTime HistoryRecord::*field> void setTime(HistoryRecord &record, const QVariant &value)
{
    record.*field = value.isNull() ? QDateTime()
                                   : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

QVariant getId(const HistoryRecord &record)
{
    return record.id.isNull() ? QVariant() : QVariant(record.id.toString(QUuid::WithoutBraces));
}

void setId(HistoryRecord &record, const QVariant &value)
{
    record.id = value.isNull() ? QUuid() : QUuid::fromString(value.toString());
}

QVariant getErrors(const HistoryRecord &record)
{
    // An empty list becomes NULL and not "[]"; setErrors() reads either as no errors.
    if (record.errors.isEmpty())
        return {};
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(record.errors))
                                     .toJson(QJsonDocument::Compact));
}

void setErrors(HistoryRecord &record, const QVariant &value)
{
    // Cleared first because the texts are appended below, and a record used before would keep its
    // old ones.
    record.errors.clear();
    if (value.isNull())
        return;
    // Text that does not parse as a JSON array gives an empty array here, so the list stays empty
    // and nothing is reported.
    const QJsonArray texts = QJsonDocument::fromJson(value.toString().toUtf8()).array();
    for (const QJsonValue &text : texts)
        record.errors << text.toString();
}

#define TEXT(sql, json, field)                                                                     \
    {                                                                                              \
        sql, json, Kind::Text, getText<&HistoryRecord::field>, setText<&HistoryRecord::field>      \
    }
// The type must be the very one inside the field's std::optional; with another the member pointer
// does not fit the template and the row does not compile.
#define OPTIONAL(sql, json, kind, type, field)                                                     \
    {                                                                                              \
        sql, json, kind, getOptional<type, &HistoryRecord::field>,                                 \
                setOptional<type, &HistoryRecord::field>                                           \
    }
#define TIME(sql, json, field)                                                                     \
    {                                                                                              \
        sql, json, Kind::Time, getTime<&HistoryRecord::field>, setTime<&HistoryRecord::field>      \
    }

} // namespace

const std::vector<HistoryColumn> &historyColumns()
{
    // The order of the rows is the order of historyColumnList() and of the CSV's columns. Values
    // that go with that list must follow it too, and moving a row changes both outputs.
    static const std::vector<HistoryColumn> columns {
        { "id", "id", Kind::Uuid, getId, setId },
        TIME("started_ms", "started", started),
        TIME("ended_ms", "ended", ended),
        OPTIONAL("seconds", "seconds", Kind::Real, double, seconds),
        TEXT("host", "host", host),
        TEXT("station_name", "stationName", stationName),
        TEXT("operator_name", "operator", operatorName),
        TEXT("command", "command", command),
        OPTIONAL("slot", "slot", Kind::Integer, int, slot),
        TEXT("port", "port", port),
        TEXT("by_path", "byPath", byPath),
        TEXT("by_id", "byId", byId),
        TEXT("usb_serial", "usbSerial", usbSerial),
        TEXT("model", "model", model),
        TEXT("instrument_serial", "serial", serial),
        TEXT("version_before", "versionBefore", versionBefore),
        TEXT("version_after", "versionAfter", versionAfter),
        TEXT("firmware_label", "firmware", firmwareLabel),
        TEXT("firmware_source", "firmwareSource", firmwareSource),
        TEXT("firmware_file", "firmwareFile", firmwareFile),
        TEXT("firmware_sha256", "firmwareSha256", firmwareSha256),
        TEXT("signer_key_id", "signerKeyId", signerKeyId),
        TEXT("pace", "pace", pace),
        TEXT("outcome", "outcome", outcome),
        OPTIONAL("exit_code", "exitCode", Kind::Integer, int, exitCode),
        OPTIONAL("in_bootloader", "inBootloader", Kind::Boolean, bool, inBootloader),
        OPTIONAL("blocks_echoed_right", "blocksEchoedRight", Kind::Integer, int, blocksEchoedRight),
        OPTIONAL("blocks_total", "blocksTotal", Kind::Integer, int, blocksTotal),
        OPTIONAL("status_byte", "statusByte", Kind::Integer, int, statusByte),
        OPTIONAL("restart_acknowledged", "restartAcknowledged", Kind::Boolean, bool,
                 restartAcknowledged),
        TEXT("version_read_back", "versionReadBack", versionReadBack),
        { "errors", "errors", Kind::TextList, getErrors, setErrors },
        TEXT("program_version", "programVersion", programVersion),
    };
    return columns;
}

QString historyColumnList()
{
    QStringList names;
    for (const HistoryColumn &column : historyColumns())
        names << QLatin1String(column.sql);
    return names.join(QLatin1String(", "));
}
