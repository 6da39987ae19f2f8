#include "session/portidentity.h"

#include "serial/instrumentmodels.h"
#include "serial/portloss.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <sys/stat.h>

#include <tuple>

namespace {

// A character device is the same port under whatever node it is reached (st_rdev); anything else
// is the same file when its file system and inode agree.
struct DeviceKey
{
    // Keeps a device number from matching a file system number of the same value.
    bool characterDevice = false;
    quint64 first = 0;
    quint64 second = 0;

    bool operator==(const DeviceKey &other) const
    {
        return std::tie(characterDevice, first, second)
                == std::tie(other.characterDevice, other.first, other.second);
    }
};

std::optional<DeviceKey> deviceKeyOf(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    if (S_ISCHR(status.st_mode))
        return DeviceKey { true, quint64(status.st_rdev), 0 };
    return DeviceKey { false, quint64(status.st_dev), quint64(status.st_ino) };
}

} // namespace

QString portSystemLocation(const QString &port)
{
    return PortLoss::deviceLocation(port);
}

std::optional<std::pair<QString, QString>> firstSameDevice(const QStringList &ports)
{
    QList<std::optional<DeviceKey>> keys;
    QStringList cleanPaths;
    for (const QString &port : ports) {
        const QString location = portSystemLocation(port);
        keys << deviceKeyOf(location);
        // Textual only: "/dev/../dev/ttyS0" becomes "/dev/ttyS0", but links stay unresolved.
        cleanPaths << QDir::cleanPath(QFileInfo(location).absoluteFilePath());
    }
    // The earliest repeat wins: A, B, B, A yields the two Bs.
    for (qsizetype later = 1; later < ports.size(); ++later) {
        for (qsizetype earlier = 0; earlier < later; ++earlier) {
            // One missing key is enough to fall back to the paths.
            const bool same = keys.at(later) && keys.at(earlier)
                    ? *keys.at(later) == *keys.at(earlier)
                    : cleanPaths.at(later) == cleanPaths.at(earlier);
            if (same)
                return std::make_pair(ports.at(earlier), ports.at(later));
        }
    }
    return std::nullopt;
}

QString usbModelOf(const QString &port)
{
    const QString device = QFileInfo(portSystemLocation(port)).canonicalFilePath();
    if (device.isEmpty())
        return {};
    const QSerialPortInfo info(device);
    if (!info.hasVendorIdentifier() || !info.hasProductIdentifier())
        return {};
    const InstrumentModel *model =
            InstrumentModels::byUsbIds(info.vendorIdentifier(), info.productIdentifier());
    return model ? QString(model->title) : QString();
}

QString byIdPath(const QString &systemLocation, const QString &folder)
{
    // Must be ruled out first: two empty optionals compare equal, so a dangling link in the folder
    // would pass as the match.
    const std::optional<DeviceKey> device = deviceKeyOf(systemLocation);
    if (!device)
        return {};
    const QFileInfoList links = QDir(folder).entryInfoList(
            QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links)
        if (deviceKeyOf(link.filePath()) == device)
            return link.filePath();
    return {};
}
