#include "sim/pseudoterminal.h"

#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace rq4x0sim {

namespace {

// Searched linearly in both directions. B0 pairs with 0, which are also the values the two lookups
// return when nothing matches, so an unknown speed and B0 look the same to callers.
constexpr std::array<std::pair<speed_t, int>, 31> kSpeeds { {
        { B50, 50 },
        { B75, 75 },
        { B110, 110 },
        { B134, 134 },
        { B150, 150 },
        { B200, 200 },
        { B300, 300 },
        { B600, 600 },
        { B1200, 1200 },
        { B1800, 1800 },
        { B2400, 2400 },
        { B4800, 4800 },
        { B9600, 9600 },
        { B19200, 19200 },
        { B38400, 38400 },
        { B57600, 57600 },
        { B115200, 115200 },
        { B230400, 230400 },
        { B460800, 460800 },
        { B500000, 500000 },
        { B576000, 576000 },
        { B921600, 921600 },
        { B1000000, 1000000 },
        { B1152000, 1152000 },
        { B1500000, 1500000 },
        { B2000000, 2000000 },
        { B2500000, 2500000 },
        { B3000000, 3000000 },
        { B3500000, 3500000 },
        { B4000000, 4000000 },
        { B0, 0 },
} };

// Reads errno, so it has to run before any call that may change it; failure paths therefore build
// the message first and close or unlink afterwards.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

// An inputBaud of 0 counts as equal to baud: with baud 115200, a rate of 115200 matches when
// inputBaud is 0 but not when it is 9600.
bool LineSettings::matches(int rate) const
{
    const int receive = inputBaud ? inputBaud : baud;
    return baud == rate && receive == rate && dataBits == 8 && !parity && stopBits == 1;
}

// Parity shows as P because the struct does not record whether it is odd or even.
QString LineSettings::describe() const
{
    return QStringLiteral("%1 %2%3%4")
            .arg(baud)
            .arg(dataBits)
            .arg(parity ? QLatin1Char('P') : QLatin1Char('N'))
            .arg(stopBits);
}

int baudOfSpeed(unsigned speed)
{
    for (const auto &[constant, baud] : kSpeeds) {
        if (constant == speed)
            return baud;
    }
    return 0;
}

unsigned speedOfBaud(int baud)
{
    for (const auto &[constant, rate] : kSpeeds) {
        if (rate == baud)
            return constant;
    }
    return B0;
}

bool isStandardBaud(int baud)
{
    return baud > 0 && speedOfBaud(baud) != B0;
}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

// Closes any earlier pair first, so a repeated call leaks no descriptors. A failure fills *error
// and leaves the object closed.
bool PseudoTerminal::open(QString *error)
{
    close();
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0) {
        *error = systemError("posix_openpt");
        return false;
    }
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        *error = systemError("grantpt/unlockpt");
        close();
        return false;
    }
    const char *name = ptsname(m_master);
    if (!name) {
        *error = systemError("ptsname");
        close();
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    // A child process that inherited the master would keep it open after close() here.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);

    m_heldSlave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_heldSlave < 0) {
        *error = systemError("open slave");
        close();
        return false;
    }
    // Raw from the start: a pty begins in cooked mode and would echo the instrument's bytes back
    // to it before the host has set the line up.
    termios settings {};
    if (tcgetattr(m_heldSlave, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(m_heldSlave, TCSANOW, &settings);
    }

    // Made after the held descriptor, so only other openers are counted.
    m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Failing to watch is not an error: the pair still works, and takeOpenCountChange() then
    // reports 0.
    if (m_watch >= 0 && inotify_add_watch(m_watch, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(m_watch);
        m_watch = -1;
    }
    return true;
}

void PseudoTerminal::close()
{
    // The watch goes first, so closing the held slave is not seen as a host's close. Resetting
    // each to -1 makes a second call harmless.
    for (int *fd : { &m_watch, &m_heldSlave, &m_master }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Asks the terminal afresh on each call, since the host can change the settings at any time. If
// that fails, the result keeps its defaults, with baud 0.
LineSettings PseudoTerminal::lineSettings() const
{
    LineSettings line;
    termios settings {};
    const int fd = m_heldSlave >= 0 ? m_heldSlave : m_master;
    if (fd < 0 || tcgetattr(fd, &settings) != 0)
        return line;
    line.baud = baudOfSpeed(cfgetospeed(&settings));
    line.inputBaud = baudOfSpeed(cfgetispeed(&settings));
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        line.dataBits = 5;
        break;
    case CS6:
        line.dataBits = 6;
        break;
    case CS7:
        line.dataBits = 7;
        break;
    default:
        line.dataBits = 8;
        break;
    }
    line.parity = settings.c_cflag & PARENB;
    line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
    return line;
}

int PseudoTerminal::takeOpenCountChange()
{
    int change = 0;
    for (const int step : takeOpensAndCloses())
        change += step;
    return change;
}

QList<int> PseudoTerminal::takeOpensAndCloses()
{
    QList<int> steps;
    if (m_watch < 0)
        return steps;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_watch, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN)
                steps.append(1);
            if (event->mask & IN_CLOSE)
                steps.append(-1);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return steps;
}

QByteArray PseudoTerminal::readAvailable(bool *hungUp)
{
    constexpr qsizetype kReadChunk = 4096; // bytes per read() of the master
    QByteArray bytes;
    *hungUp = false;
    for (;;) {
        char buffer[kReadChunk];
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The held slave descriptor keeps the master from hanging up; EAGAIN ends the bytes.
        *hungUp = got == 0 || errno != EAGAIN;
        return bytes;
    }
}

bool openBehindLink(PseudoTerminal &pty, const QString &linkPath, QString *error)
{
    if (!pty.open(error))
        return false;
    if (!placeLink(pty.slavePath(), linkPath, error)) {
        pty.close();
        return false;
    }
    return true;
}

// What the master writes waits in the slave's input queue, hence an input flush on the slave's
// descriptor.
void PseudoTerminal::discardUnreadOutput()
{
    if (m_heldSlave >= 0)
        tcflush(m_heldSlave, TCIFLUSH);
}

bool placeLink(const QString &target, const QString &linkPath, QString *error)
{
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat existing
    {
    };
    // lstat looks at the link itself, so one whose target is gone can still be replaced.
    if (lstat(link.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        *error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
        return false;
    }
    static std::atomic<int> serial { 0 };
    // Process id and counter keep simultaneous callers apart, and the name stays in the link's own
    // directory because rename() cannot cross file systems.
    const QByteArray temporary = link + ".tmp" + QByteArray::number(qint64(getpid())) + '.'
            + QByteArray::number(++serial);
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0) {
        *error = systemError("symlink");
        return false;
    }
    if (::rename(temporary.constData(), link.constData()) != 0) {
        *error = systemError("rename");
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void removeLink(const QString &target, const QString &linkPath)
{
    const QByteArray link = QFile::encodeName(linkPath);
    char pointsAt[4096];
    // readlink() adds no terminating zero, so the returned size bounds the comparison. It is
    // negative when the path is missing or not a link, and nothing is removed.
    const ssize_t size = ::readlink(link.constData(), pointsAt, sizeof pointsAt);
    if (size > 0 && QByteArray(pointsAt, size) == QFile::encodeName(target))
        ::unlink(link.constData());
}

} // namespace rq4x0sim
