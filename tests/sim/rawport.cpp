/*
 * Drives one serial descriptor with plain POSIX calls and leaves all waiting to Qt's event loop. A
 * successful open() sets the line and starts a notifier; from then on drain() moves incoming bytes
 * into m_buffer, which read() and readFor() consume, and into m_chunks, which keeps their times.
 * waitUntil() is the shared wait behind the reading calls and also drains after each turn of the
 * loop. Once drain() sees the far side gone, m_hungUp stays set until the next successful open().
 */
#include "rawport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// termios takes constants, not numbers: 9600 becomes B9600. A rate outside the list becomes B0,
// which termios defines as hanging up the line.
speed_t speedOf(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B0;
    }
}

} // namespace

RawPort::~RawPort()
{
    close();
}

bool RawPort::open(const QString &path, int baud, int stopBits)
{
    close();
    // O_NONBLOCK is what lets drain() read until EAGAIN and write() stop at a full queue instead
    // of blocking the event loop.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        m_error = QStringLiteral("open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (!setLine(baud, stopBits)) {
        close();
        return false;
    }
    // Reached only once the line is set, so a failed open() closes the old descriptor but keeps
    // the bytes and chunks already received.
    m_hungUp = false;
    m_buffer.clear();
    m_chunks.clear();
    m_clock.start();
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { drain(); });
    return true;
}

void RawPort::close()
{
    // The notifier goes first, so it never watches a closed descriptor number that the system may
    // hand out again.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RawPort::setLine(int baud, int stopBits)
{
    termios settings {};
    if (tcgetattr(m_fd, &settings) != 0) {
        m_error = QStringLiteral("tcgetattr: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    cfmakeraw(&settings);
    // CS8 is a value within the CSIZE bits, so those are cleared before it is set.
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD | (stopBits == 2 ? CSTOPB : 0);
    if (cfsetispeed(&settings, speedOf(baud)) != 0 || cfsetospeed(&settings, speedOf(baud)) != 0
        || tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        m_error = QStringLiteral("line %1: %2")
                          .arg(baud)
                          .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool RawPort::write(const QByteArray &bytes)
{
    // Counts across partial writes, so each try resumes at the first unsent byte. Running out of
    // time returns false and leaves m_error as it was.
    qsizetype done = 0;
    QDeadlineTimer deadline(kReplyTimeoutMs);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t written =
                ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0) {
            done += written;
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            m_error = QStringLiteral("write: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        } else {
            spin(1); // the other side has to read first
        }
    }
    return done == bytes.size();
}

void RawPort::drain()
{
    if (m_fd < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            const QByteArray bytes(buffer, got);
            m_buffer += bytes;
            // The time is that of the read: bytes that queued up between two reads share one
            // chunk.
            m_chunks.append({ m_clock.elapsed(), bytes });
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || errno != EAGAIN) {
            // The master side is gone: a pty slave reads EIO (or end of file) from now on.
            m_hungUp = true;
            // A hung-up descriptor stays readable, so an enabled notifier would fire without end.
            if (m_notifier)
                m_notifier->setEnabled(false);
        }
        return;
    }
}

bool RawPort::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.setSingleShot(true);
    // The condition is tested before the deadline, so one already met succeeds even with a timeout
    // of 0. The timer is needed because WaitForMoreEvents could otherwise sleep past the deadline.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        wake.start(int(qMax<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        drain();
    }
    return true;
}

QByteArray RawPort::read(qsizetype count, int timeoutMs)
{
    // A hangup also ends the wait, so the result may be short. Surplus stays buffered: with 5
    // bytes there, read(3) leaves 2.
    waitUntil([&] { return m_buffer.size() >= count || m_hungUp; }, timeoutMs);
    const QByteArray taken = m_buffer.left(count);
    m_buffer.remove(0, taken.size());
    return taken;
}

QByteArray RawPort::readFor(int ms)
{
    // The condition never holds, so the full time passes; with 0 no events run and just the bytes
    // already buffered are taken.
    waitUntil([] { return false; }, ms);
    const QByteArray taken = m_buffer;
    m_buffer.clear();
    return taken;
}

bool RawPort::waitForHangup(int timeoutMs)
{
    return waitUntil([this] { return m_hungUp; }, timeoutMs);
}

void spin(int ms)
{
    if (ms <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.setSingleShot(true);
    while (!deadline.hasExpired()) {
        wake.start(int(qMax<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

bool pathPresent(const QString &path)
{
    struct stat info
    {
    };
    // lstat() failing for another reason, such as a folder that may not be searched, also counts
    // as absent.
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}
