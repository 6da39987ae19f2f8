#include "serial/portcapture.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A JSON value as it stands inside an object: a string with its quotes and escapes, or null.
QByteArray jsonText(const QString &text)
{
    if (text.isEmpty())
        return QByteArrayLiteral("null");
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray field(const char *name, const QByteArray &json)
{
    return QByteArrayLiteral(",\"") + name + QByteArrayLiteral("\":") + json;
}

QByteArray field(const char *name, const QString &text)
{
    return field(name, jsonText(text));
}

QByteArray field(const char *name, qint64 number)
{
    return field(name, QByteArray::number(number));
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString notAFile(const QString &path, mode_t mode)
{
    return QStringLiteral("Cannot write the capture %1: it is %2, not a regular file.")
            .arg(path, kindOf(mode));
}

} // namespace

QString PortCapture::fileNamePart(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("unknown");
    QString part;
    for (const QChar c : text.left(kMaxNamePartCharacters)) {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                || c == QLatin1Char('_') || c == QLatin1Char('-');
        part += kept ? c : QLatin1Char('_');
    }
    for (qsizetype i = 0; i < part.size() && part.at(i) == QLatin1Char('.'); ++i)
        part[i] = QLatin1Char('_');
    return part;
}

QString PortCapture::fileTimePart(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

PortCapture::~PortCapture()
{
    close();
}

bool PortCapture::open(const QString &path, const Header &header, QString *error)
{
    close();
    _problem.clear();
    _path = path;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so that a FIFO without a reader is refused instead of waited on; no
    // controlling terminal taken from a port named by mistake. The type is checked before the
    // file is emptied: O_TRUNC would not touch a device, but nothing is opened for writing that
    // is not a regular file if it can be helped.
    struct stat status
    {
    };
    if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        *error = notAFile(path, status.st_mode);
        return false;
    }
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        *error = QStringLiteral("Cannot write the capture %1: %2").arg(path, systemError(errno));
        return false;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = notAFile(path, status.st_mode);
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    _fd = fd;
    _clock.start();
    _lastTimeUs = 0;

    QByteArray line = QByteArrayLiteral("{\"capture\":\"rq4x0\"");
    line += field("format", kFormat);
    line += field("program", header.program);
    line += field("version", header.version);
    line += field("command", header.command);
    line += field("port", header.port);
    line += field("started", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    line += field("model", header.model);
    line += field("serial", header.serialNumber);
    line += "}\n";
    writeLine(line);
    if (!_problem.isEmpty()) {
        // Not even its header: no file is left that would pass for a capture.
        *error = _problem;
        close();
        ::unlink(name.constData());
        return false;
    }
    return true;
}

bool PortCapture::rename(const QString &path, QString *error)
{
    if (path == _path)
        return true;
    if (::rename(QFile::encodeName(_path).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("Cannot move the capture %1 to %2: %3")
                         .arg(_path, path, systemError(errno));
        return false;
    }
    _path = path;
    return true;
}

qint64 PortCapture::elapsedUs() const
{
    return _clock.isValid() ? _clock.nsecsElapsed() / 1000 : 0;
}

void PortCapture::opened(const QString &port, int baud)
{
    event("open", field("port", port) + field("baud", baud));
}

void PortCapture::openFailed(const QString &port, int baud, const QString &error)
{
    event("open-failed", field("port", port) + field("baud", baud) + field("error", error));
}

void PortCapture::absent(const QString &port)
{
    event("absent", field("port", port));
}

void PortCapture::baudChanged(int baud)
{
    event("baud", field("baud", baud));
}

void PortCapture::dataTerminalReady(bool on)
{
    event("dtr", field("on", on ? QByteArrayLiteral("true") : QByteArrayLiteral("false")));
}

void PortCapture::wrote(const QByteArray &data)
{
    bytes("write", data);
}

void PortCapture::received(const QByteArray &data)
{
    bytes("read", data);
}

void PortCapture::closed()
{
    event("close");
}

void PortCapture::lost()
{
    event("lost");
}

void PortCapture::step(const QString &name, std::optional<int> block)
{
    event("step", field("step", name) + (block ? field("block", *block) : QByteArray()));
}

void PortCapture::instrument(const QString &model, const QString &serialNumber,
                             const QString &version)
{
    event("instrument",
          field("model", model) + field("serial", serialNumber) + field("version", version));
}

void PortCapture::note(const QString &text)
{
    event("note", field("text", text.isEmpty() ? QStringLiteral(" ") : text));
}

void PortCapture::end(const QString &outcome, std::optional<int> exitCode, const QStringList &texts)
{
    const QByteArray shown =
            QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact);
    event("end",
          field("outcome", outcome)
                  + field("exit", exitCode ? QByteArray::number(*exitCode) : "null")
                  + field("texts", shown));
    close();
}

void PortCapture::event(const char *kind, const QByteArray &fields)
{
    if (_fd < 0)
        return;
    // Monotonic already; kept so even across a clock that is not, the file's times never go back.
    _lastTimeUs = qMax(_lastTimeUs, elapsedUs());
    writeLine(QByteArrayLiteral("{\"t\":") + QByteArray::number(_lastTimeUs)
              + QByteArrayLiteral(",\"event\":\"") + kind + '"' + fields + "}\n");
}

void PortCapture::bytes(const char *kind, const QByteArray &data)
{
    for (qsizetype at = 0; at < data.size(); at += kMaxBytesPerLine)
        event(kind, field("hex", '"' + data.mid(at, kMaxBytesPerLine).toHex() + '"'));
}

void PortCapture::writeLine(const QByteArray &line)
{
    if (_fd < 0 || !_problem.isEmpty())
        return;
    const off_t before = ::lseek(_fd, 0, SEEK_CUR);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(_fd, line.constData() + done, size_t(line.size() - done));
        if (written > 0) {
            done += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        const int writeError = written < 0 ? errno : ENOSPC;
        // What the disk took of this line goes again, so the capture ends on a whole line.
        if (before >= 0 && ::ftruncate(_fd, before) == 0)
            ::lseek(_fd, before, SEEK_SET);
        _problem = QStringLiteral("The capture %1 stopped: %2").arg(_path, systemError(writeError));
        return;
    }
}

void PortCapture::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}
