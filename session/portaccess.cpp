#include "session/portaccess.h"

#include "session/portidentity.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/types.h>
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <cstring>

namespace {

QString fileKind(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a device");
}

// Linux names the class of every registered character device in sysfs; serial ports, USB
// adapters and pseudo-terminal masters are all "tty". Pseudo-terminal slaves have no entry, so
// only a device that sysfs places elsewhere (/dev/null, /dev/zero, ...) is known not to be one.
bool knownNotATerminal(dev_t device)
{
#ifdef Q_OS_LINUX
    const QString entry =
            QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major(device)).arg(minor(device));
    const QFileInfo subsystem(entry);
    if (!subsystem.exists())
        return false;
    return !subsystem.canonicalFilePath().endsWith(QLatin1String("/class/tty"));
#else
    Q_UNUSED(device);
    return false;
#endif
}

} // namespace

QString notASerialPort(const QString &port)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(portSystemLocation(port)).constData(), &status) != 0)
        return {};
    QString kind;
    if (!S_ISCHR(status.st_mode))
        kind = fileKind(status.st_mode);
    else if (knownNotATerminal(status.st_rdev))
        kind = QStringLiteral("a character device, but not a terminal");
    if (kind.isEmpty())
        return {};
    return QStringLiteral("%1 is not a serial port (%2).").arg(port, kind);
}

QString openFailureText(const QString &port, const QString &engineText,
                        QSerialPort::SerialPortError error, const QString &errorString)
{
    const qsizetype lineBreak = engineText.indexOf(QLatin1Char('\n'));
    QString text = lineBreak < 0
            ? engineText + QLatin1Char('\n') + port + QStringLiteral(": ") + errorString
            : engineText.left(lineBreak + 1) + port + QStringLiteral(": ")
                    + engineText.mid(lineBreak + 1);
    // The same error code also stands for a busy port or a lock file; only a refused access is
    // cured by the group or the udev rule.
    if (error == QSerialPort::PermissionError
        && errorString == QString::fromLocal8Bit(std::strerror(EACCES))) {
#ifdef Q_OS_LINUX
        text += QStringLiteral("\nTo get access, add your user to the dialout group (sudo usermod "
                               "-aG dialout $USER, then log out and back in), or install the "
                               "udev rule from the README.");
#else
        text += QStringLiteral("\nYour user has no access to the device.");
#endif
    }
    return text;
}
