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
    // The port takes a bare name ("ttyUSB0") as a device under /dev.
    const QString name = port.portName();
    const QString device =
            name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    condition.deviceGone = !name.isEmpty() && !QFileInfo::exists(device);
#endif
    return condition;
}

} // namespace PortLoss
