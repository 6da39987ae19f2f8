#include "serial/portloss.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace PortLoss {

bool isLoss(QSerialPort::SerialPortError error, const Condition &condition)
{
    switch (error) {
    case QSerialPort::ResourceError:
        // The toolkit's own word for a device that was removed while open.
        return true;
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // A read that found the end of the line reports the stale system text of an earlier
        // call; only the descriptor or the missing device file tells what happened.
        return condition.hungUp || condition.deviceGone;
    default:
        return false;
    }
}

Condition probe(const QSerialPort &port)
{
    Condition condition;
#ifdef Q_OS_UNIX
    pollfd descriptor {};
    descriptor.fd = int(port.handle());
    descriptor.events = POLLIN | POLLOUT;
    if (descriptor.fd >= 0 && ::poll(&descriptor, 1, 0) > 0)
        condition.hungUp = (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#endif
#ifdef Q_OS_UNIX
    condition.deviceGone = !port.portName().isEmpty() && !devicePresent(port.portName());
#endif
    return condition;
}

QString deviceLocation(const QString &portName)
{
#ifdef Q_OS_UNIX
    if (portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./"))
        || portName.startsWith(QLatin1String("../")))
        return portName;
    return QStringLiteral("/dev/") + portName;
#else
    return portName;
#endif
}

bool devicePresent(const QString &portName)
{
#ifdef Q_OS_UNIX
    return QFileInfo::exists(deviceLocation(portName));
#else
    // Elsewhere the name is no file; only an attempt to open it tells.
    Q_UNUSED(portName);
    return true;
#endif
}

} // namespace PortLoss
