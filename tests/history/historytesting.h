#pragma once

// What the history's tests share: records to write, and a look at a database with a connection
// of the test's own.
#include "history/historyrecord.h"
#include "history/sqlconnection.h"

#include "support/smalldisk.h"

#include <QSqlQuery>
#include <QVariant>

namespace historytesting {

// A unit's record as a station fills it at the end of a good update.
inline HistoryRecord updatedUnit(const QString &serial, const QString &station = "station-3")
{
    HistoryRecord record;
    record.id = QUuid::createUuid();
    record.started = QDateTime::currentDateTimeUtc().addSecs(-50);
    record.ended = QDateTime::currentDateTimeUtc();
    record.seconds = 50.2;
    record.host = "bench-pc";
    record.stationName = station;
    record.operatorName = "ana";
    record.command = "station";
    record.slot = 4;
    record.port = "/dev/ttyUSB3";
    record.byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0";
    record.byId = "/dev/serial/by-id/usb-Tavrix_RQ-460_46-00172-if00-port0";
    record.usbSerial = "A10KX3";
    record.model = "RQ-460";
    record.serial = serial;
    record.versionBefore = "1.0.5";
    record.versionAfter = "1.0.6";
    record.firmwareLabel = "1.0.6";
    record.firmwareSource = "built-in";
    record.firmwareSha256 = QString(64, QLatin1Char('a'));
    record.pace = "prompt";
    record.outcome = "success";
    record.exitCode = 0;
    record.inBootloader = false;
    record.blocksEchoedRight = 412;
    record.blocksTotal = 412;
    record.statusByte = 0;
    record.restartAcknowledged = true;
    record.versionReadBack = "1.0.6";
    record.programVersion = "1.1.0";
    return record;
}

// One value read with a connection of the test's own, as another process would see it.
inline QVariant readOne(SqlConnection &connection, const QString &sql)
{
    QSqlQuery query(connection.database());
    if (!query.exec(sql) || !query.next())
        return QStringLiteral("query failed: %1").arg(queryErrorText(query));
    return query.value(0);
}

} // namespace historytesting
