#include "records/runlog.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSysInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

RunLog::~RunLog()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool RunLog::open(const QString &path, QString *error)
{
    _path = path;
    _fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                 0644);
    if (_fd < 0) {
        *error = QStringLiteral("Cannot open the log %1: %2").arg(path, systemError());
        return false;
    }
    return true;
}

bool RunLog::append(const QJsonObject &record, QString *error)
{
    if (_fd < 0) {
        *error = QStringLiteral("The log is not open.");
        return false;
    }
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    ssize_t written = -1;
    do {
        written = ::write(_fd, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(line.size())) {
        *error = written < 0
                ? QStringLiteral("Cannot write the log %1: %2").arg(_path, systemError())
                : QStringLiteral("The log %1 took only part of a line.").arg(_path);
        return false;
    }
    return true;
}

bool appendRunRecord(RunLog &log, QJsonObject record, const QString &command,
                     const std::optional<SerialUpdater::Timing> &timing, QString *error)
{
    record.insert("command", command);
    record.insert("host", QSysInfo::machineHostName());
    record.insert("program", QCoreApplication::applicationName());
    record.insert("programVersion", QCoreApplication::applicationVersion());
    record.insert("receiveTickMs",
                  qint64(timing.value_or(SerialUpdater::defaultTiming()).receiveTick.count()));
    return log.append(record, error);
}
