#include "session/portaccess.h"

#include "session/portidentity.h"
#include "updater/displaytext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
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

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The serial port module's own words when its lock file for the port is held by a live process.
QString lockHeldText()
{
    return QCoreApplication::translate("QSerialPort", "Permission error while locking the device");
}

// Another program has the port: its lock file, or the exclusive open of the device (EBUSY).
bool heldByAnother(QSerialPort::SerialPortError error, const QString &errorString)
{
    return error == QSerialPort::PermissionError
            && (errorString == lockHeldText() || errorString == systemText(EBUSY));
}

#ifdef Q_OS_LINUX
// The name the process goes by, as ps shows it.
QString processName(const QString &pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // A program may call itself anything, so its name is shown as any text from outside is.
    return displayText(QString::fromLocal8Bit(comm.readAll()).trimmed());
}

// Whether process `pid` has the character device `device` open: its descriptors, as far as this
// process may list them. Only links into /dev are followed, so that no other file system (a hung
// network mount) is touched.
bool holds(const QString &pid, dev_t device)
{
    const QString folder = QStringLiteral("/proc/%1/fd/").arg(pid);
    const QStringList descriptors = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &descriptor : descriptors) {
        const QByteArray link = QFile::encodeName(folder + descriptor);
        char target[64];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length <= 0 || !QByteArray(target, int(length)).startsWith("/dev/"))
            continue;
        struct stat status
        {
        };
        if (::stat(link.constData(), &status) == 0 && S_ISCHR(status.st_mode)
            && status.st_rdev == device)
            return true;
    }
    return false;
}
#endif

} // namespace

QString notASerialPort(const QString &port)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(portSystemLocation(port)).constData(), &status) != 0) {
        // A path that is not there now will not be there in 4.5 s either, unless the adapter is
        // being plugged in just then.
        if (errno != ENOENT && errno != ENOTDIR)
            return {};
        return QStringLiteral("Failed to connect to instrument!\n%1 does not exist. Check the "
                              "cable and the port name (%2 list shows the ports there are).")
                .arg(port, QCoreApplication::applicationName());
    }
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
    const QString headline = lineBreak < 0 ? engineText : engineText.left(lineBreak);
    const QString reason = lineBreak < 0 ? errorString : engineText.mid(lineBreak + 1);
    // The serial port module reports a busy port as a permission error, which would send the
    // reader to groups and udev rules for a port they may open perfectly well.
    if (heldByAnother(error, errorString)) {
        const QStringList holders = portHolders(port);
        const QString who = holders.isEmpty()
                ? QString()
                : QStringLiteral(" (%1)").arg(holders.join(QStringLiteral("; ")));
        return headline
                + QStringLiteral("\n%1 is in use by another program%2. Close it, then try again.")
                          .arg(port, who);
    }
    QString text = headline + QLatin1Char('\n') + port + QStringLiteral(": ") + reason;
    // Only a refused access is cured by the udev rule or the group; the same error code also
    // stands for a lock file that cannot be made.
    if (error == QSerialPort::PermissionError && errorString == systemText(EACCES)) {
        text += QLatin1Char('.');
#ifdef Q_OS_LINUX
        // The package's rule opens the port to the user at the machine, but only for ports that
        // appear after udev read it; a remote user needs the group.
        text += QStringLiteral(
                "\nTo get access, re-plug the instrument or run sudo udevadm trigger "
                "--subsystem-match=tty (the package's udev rule opens the port to "
                "the user at the machine), or join the dialout group: sudo usermod "
                "-aG dialout $USER, then log out and back in.");
#else
        text += QStringLiteral("\nYour user has no access to the device.");
#endif
    }
    return text;
}

QStringList portHolders(const QString &port)
{
    QStringList holders;
#ifdef Q_OS_LINUX
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(portSystemLocation(port)).constData(), &status) != 0
        || !S_ISCHR(status.st_mode))
        return holders;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList entries =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : entries) {
        bool number = false;
        pid.toLongLong(&number);
        if (number && pid != self && holds(pid, status.st_rdev))
            holders << QStringLiteral("%1, process %2").arg(processName(pid), pid);
    }
#else
    Q_UNUSED(port);
#endif
    return holders;
}
