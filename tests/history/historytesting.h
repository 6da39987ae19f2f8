#pragma once

// What the history's tests share: records to write, a database file of the test's own, a small
// file system of its own when the test runs as root, and a disk filled to the last byte.
#include "history/historyrecord.h"
#include "history/sqlconnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <unistd.h>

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

// A tmpfs of `kibibytes` mounted on a folder of its own, unmounted at the end; only root may
// mount one, and skipReason() says why there is none otherwise.
class SmallDisk
{
public:
    explicit SmallDisk(int kibibytes)
    {
        if (::geteuid() != 0) {
            _skipReason = "mounting a small tmpfs to fill needs root; run the test as root";
            return;
        }
        const int status =
                QProcess::execute("mount",
                                  { "-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kibibytes),
                                    "tmpfs", _dir.path() });
        if (status != 0)
            _skipReason = "mount refused a tmpfs here (no CAP_SYS_ADMIN in this container?)";
        else
            _mounted = true;
    }
    ~SmallDisk()
    {
        if (_mounted)
            QProcess::execute("umount", { "-l", _dir.path() });
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return _mounted; }
    QString skipReason() const { return _skipReason; }
    QString filePath(const QString &name) const { return _dir.filePath(name); }
    bool remount(const char *mode)
    {
        return QProcess::execute("mount",
                                 { "-o", QStringLiteral("remount,%1").arg(mode), _dir.path() })
                == 0;
    }

private:
    QTemporaryDir _dir;
    bool _mounted = false;
    QString _skipReason;
};

// Fills the disk that holds `path` to its last byte with the file `path`.
inline void fillDisk(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }
    // The last page's tail, byte by byte.
    while (filler.write("x", 1) == 1 && filler.flush()) { }
}

} // namespace historytesting
