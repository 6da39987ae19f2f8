#include "serial/portmonitor.h"

#include "serial/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#ifdef RQ4X0_HAVE_UDEV
#include <libudev.h>
#endif

struct PortMonitor::Udev
{
#ifdef RQ4X0_HAVE_UDEV
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    ~Udev()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
#endif
};

PortMonitor::PortMonitor(QObject *parent) : QObject(parent)
{
    _scanSoon.setSingleShot(true);
    // A plug brings several events (the device, then udev's links one by one); one look after
    // the burst sees them all.
    _scanSoon.setInterval(0);
    connect(&_scanSoon, &QTimer::timeout, this, &PortMonitor::scan);
    _pollTimer.setInterval(kPollInterval);
    connect(&_pollTimer, &QTimer::timeout, this, &PortMonitor::scan);
    connect(&_fsWatcher, &QFileSystemWatcher::directoryChanged, this, &PortMonitor::scheduleScan);
}

PortMonitor::~PortMonitor() = default;

void PortMonitor::setWatchedPaths(const QStringList &paths)
{
    // Each path is reported as it was given, the name its caller knows it by.
    _paths = paths;
    _paths.removeDuplicates();
}

QStringList PortMonitor::presentPaths() const
{
    QStringList paths(_present.cbegin(), _present.cend());
    paths.sort();
    return paths;
}

void PortMonitor::start()
{
    if (_deviceEventsEnabled)
        startDeviceEvents();
    watchFolders();
    // Without device events, the file system says nothing about ports that no named path leads
    // to; only their list tells.
    if (_watchSystemPorts && !hearsDeviceEvents())
        _pollTimer.start();
    if (_betweenForTesting)
        _betweenForTesting();
    scan();
}

void PortMonitor::startDeviceEvents()
{
#ifdef RQ4X0_HAVE_UDEV
    auto udev = std::make_unique<Udev>();
    udev->context = udev_new();
    if (udev->context)
        udev->monitor = udev_monitor_new_from_netlink(udev->context, "udev");
    if (!udev->monitor
        || udev_monitor_filter_add_match_subsystem_devtype(udev->monitor, "tty", nullptr) < 0
        || udev_monitor_enable_receiving(udev->monitor) < 0) {
        qCDebug(lcSerialPortIO)
                << "No device events from udev; the file system and the port list tell";
        return;
    }
    _udev = std::move(udev);
    _udevNotifier =
            new QSocketNotifier(udev_monitor_get_fd(_udev->monitor), QSocketNotifier::Read, this);
    connect(_udevNotifier, &QSocketNotifier::activated, this, &PortMonitor::takeDeviceEvents);
#endif
}

void PortMonitor::takeDeviceEvents()
{
#ifdef RQ4X0_HAVE_UDEV
    // Drain what is queued: the socket stays readable until every event was received.
    while (udev_device *device = udev_monitor_receive_device(_udev->monitor)) {
        qCDebug(lcSerialPortIO) << "udev:" << udev_device_get_action(device)
                                << udev_device_get_devnode(device);
        udev_device_unref(device);
    }
    scheduleScan();
#endif
}

// Each named path's nearest folder that exists: a by-path folder appears only with the first
// device in it, and its parent tells when it does. A link's target folder too, since a target
// that goes (a pseudo-terminal closed) leaves the link where it was.
void PortMonitor::watchFolders()
{
    QStringList folders;
    for (const QString &path : std::as_const(_paths)) {
        QFileInfo info(path);
        QDir folder = info.dir();
        while (!folder.exists() && !folder.isRoot())
            folder.setPath(QFileInfo(folder.path()).path());
        folders << folder.path();
        if (info.isSymLink() && info.exists())
            folders << QFileInfo(info.canonicalFilePath()).path();
    }
    folders.removeDuplicates();
    const QStringList watched = _fsWatcher.directories();
    QStringList added;
    for (const QString &folder : std::as_const(folders))
        if (!watched.contains(folder))
            added << folder;
    if (!added.isEmpty())
        _fsWatcher.addPaths(added);
}

void PortMonitor::scheduleScan()
{
    if (!_scanSoon.isActive())
        _scanSoon.start();
}

QSet<QString> PortMonitor::presentNow() const
{
    QSet<QString> present;
    for (const QString &path : _paths)
        if (QFileInfo::exists(path))
            present.insert(path);
    if (_watchSystemPorts) {
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
            present.insert(info.systemLocation());
    }
    return present;
}

void PortMonitor::scan()
{
    watchFolders();
    const QSet<QString> now = presentNow();
    QStringList gone;
    for (const QString &path : std::as_const(_present))
        if (!now.contains(path))
            gone << path;
    QStringList come;
    for (const QString &path : now)
        if (!_present.contains(path))
            come << path;
    gone.sort();
    come.sort();
    _present = now;
    for (const QString &path : std::as_const(gone))
        emit disappeared(path);
    for (const QString &path : std::as_const(come))
        emit appeared(path);
}
