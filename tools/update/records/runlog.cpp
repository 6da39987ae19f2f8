/*
 * Appends JSON objects as lines to a log file that several processes may share. Opening refuses a
 * path that is not a regular file and a disk with too little room; appending takes an exclusive
 * lock, writes the line and cuts a partial one off again. A log has to be opened before anything
 * is appended, and the descriptor stays open until the object is destroyed. Failures come back as
 * false with a text in `error`, which is written without a null check, so callers must pass a
 * string.
 */
#include "records/runlog.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Below this much room the next line may not fit: the log counts as full when it is opened.
constexpr qint64 kMinimumFreeBytes = 16 * 1024;

// The default argument is evaluated at the call, so it reads errno as it stands there. A caller
// that makes other system calls first has to save errno and pass it in.
QString systemError(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a path that is not a regular file is, in words.
QString kindOf(mode_t mode, int fd)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    // A terminal can be told from other character devices through an open descriptor only; with
    // -1, after a failed open, the answer is plainly "a device".
    if (S_ISCHR(mode))
        return fd >= 0 && ::isatty(fd) ? QStringLiteral("a terminal or serial port")
                                       : QStringLiteral("a device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    return QStringLiteral("not a regular file");
}

QString notAFile(const QString &path, const QString &kind)
{
    return QStringLiteral("The log %1 is %2, not a regular file: give the path of a file.")
            .arg(path, kind);
}

// Holds the file's lock, which every run of this program takes to append, while it lives.
class AppendLock
{
public:
    explicit AppendLock(int fd) : _fd(fd)
    {
        // flock() waits until the other holder lets go; a signal can end that wait early with
        // EINTR, and then it is taken up again.
        while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~AppendLock() { ::flock(_fd, LOCK_UN); }

private:
    // Borrowed: the destructor releases the lock but does not close the descriptor.
    int _fd;
};

} // namespace

RunLog::~RunLog()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool RunLog::open(const QString &path, QString *error)
{
    _path = path;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so that a FIFO without a reader is refused instead of waited on; no
    // controlling terminal taken from a port named by mistake.
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        // Saved at once, because the stat() below may overwrite errno before the message is built.
        const int openError = errno;
        struct stat status
        {
        };
        // A FIFO without a reader or a folder already fails in open(). Looking at the path lets
        // the message name what it is, instead of giving the bare system error.
        if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
            *error = notAFile(path, kindOf(status.st_mode, -1));
            return false;
        }
        *error = QStringLiteral("Cannot open the log %1: %2").arg(path, systemError(openError));
        return false;
    }
    struct stat status
    {
    };
    // A device, or a FIFO that has a reader, can be opened, so the type is checked again. This
    // asks the descriptor, not the path, and so judges the very file that was opened.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = notAFile(path, kindOf(status.st_mode, fd));
        ::close(fd);
        return false;
    }
    struct statvfs room
    {
    };
    if (::fstatvfs(fd, &room) == 0) {
        // The blocks open to ordinary users, times their size. With 4096-byte blocks, 3 free
        // blocks are 12288 bytes and are refused as 12 KiB free; 4 blocks are exactly the 16384
        // needed and pass.
        const qint64 freeBytes = qint64(room.f_bavail) * qint64(room.f_frsize);
        if (freeBytes < kMinimumFreeBytes) {
            *error = QStringLiteral("Cannot write the log %1: the disk it is on is full (%2 KiB "
                                    "free).")
                             .arg(path)
                             .arg(freeBytes / 1024);
            ::close(fd);
            return false;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Stored after the last check, so a refused path leaves the descriptor as it was and is not
    // reported as open.
    _fd = fd;
    return true;
}

bool RunLog::append(const QJsonObject &record, QString *error)
{
    if (_fd < 0) {
        *error = QStringLiteral("The log is not open.");
        return false;
    }
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const AppendLock lock(_fd);
    // Where this line will start, and where the file is cut back to on failure. It must be read
    // under the lock: otherwise another run's line could land after it and be cut off too.
    const off_t before = ::lseek(_fd, 0, SEEK_END);
    qsizetype done = 0;
    int writeError = 0;
    // write() may take less than it was given, so the loop goes on from what is done: of 300 bytes
    // with 200 taken, the next call offers the last 100.
    while (done < line.size()) {
        const ssize_t written = ::write(_fd, line.constData() + done, size_t(line.size() - done));
        if (written > 0) {
            done += written;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes nothing without failing sets no errno, so it is reported as a
            // full disk.
            writeError = written < 0 ? errno : ENOSPC;
            break;
        }
    }
    if (done == line.size())
        return true;
    QString reason =
            QStringLiteral("Cannot write the log %1: %2").arg(_path, systemError(writeError));
    if (done > 0) {
        // A torn line would swallow the next one: the line goes whole or not at all.
        if (before >= 0 && ::ftruncate(_fd, before) == 0)
            reason += QStringLiteral("; the part of the line it took was cut off again");
        else
            reason += QStringLiteral("; the part of the line it took could not be cut off (%1)")
                              .arg(systemError());
    }
    *error = reason + QLatin1Char('.');
    return false;
}

// The record is taken by value, so the caller's object stays as it was. A key it already has under
// one of the names below is replaced.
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
