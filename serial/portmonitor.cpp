#include "serial/portmonitor.h"

#include "serial/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#ifdef RQ4X0_HAVE_UDEV
#include <libudev.h>
#endif

#ifdef Q_OS_LINUX
#include <QHash>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr int kMaxSteps = 16; // entries followed from a named path towards its device, retries

bool entryIsThere(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.exists();
}

// Watches what can tell that `path` came or went: each entry on its way from the path to its
// device while it is there, and the nearest folder where the first missing one would be made.
// `watch(file, name)` places one watch (`name` empty: the entry's own; otherwise the folder's, for
// that name) and says whether it could. The watch itself says whether an entry is there, so that
// nothing can change unheard between the look and the watch.
template<typename Watch> void watchPath(const QString &path, Watch watch)
{
    QString current = path;
    for (int step = 0; step < kMaxSteps && !current.isEmpty(); ++step) {
        if (watch(current, QString())) {
            const QFileInfo info(current);
            if (!info.isSymLink())
                return;
            current = info.symLinkTarget();
            continue;
        }
        QString child = QDir::cleanPath(QFileInfo(current).absoluteFilePath());
        for (;;) {
            const QString folder = QFileInfo(child).path();
            if (watch(folder, QFileInfo(child).fileName()))
                break;
            if (folder == child)
                return; // not even the root
            child = folder;
        }
        // Made before the folder's watch began: the entry's own watch instead.
        if (!entryIsThere(child))
            return;
    }
}

} // namespace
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

// Two queues: the entries' own watches, heard at once, and the folders' watches, whose events
// are mostly about other files and may wait.
struct PortMonitor::Inotify
{
#ifdef Q_OS_LINUX
    struct Queue
    {
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
        QHash<int, QSet<QString>> watches; // by watch descriptor; a folder's: the names awaited
    };
    Queue entries;
    Queue folders;
    ~Inotify()
    {
        for (Queue *queue : { &entries, &folders }) {
            // The notifier goes before the descriptor it listens to.
            delete queue->notifier;
            if (queue->fd >= 0)
                ::close(queue->fd);
        }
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
    _inotifyRest.setSingleShot(true);
    _inotifyRest.setInterval(kUnrelatedChangesRest);
#ifdef Q_OS_LINUX
    connect(&_inotifyRest, &QTimer::timeout, this, [this] {
        if (_inotify)
            _inotify->folders.notifier->setEnabled(true);
    });
#endif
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
    startInotify();
    watchPaths();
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

void PortMonitor::startInotify()
{
#ifdef Q_OS_LINUX
    if (_paths.isEmpty())
        return;
    auto inotify = std::make_unique<Inotify>();
    for (Inotify::Queue *queue : { &inotify->entries, &inotify->folders }) {
        queue->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (queue->fd < 0) {
            qCDebug(lcSerialPortIO) << "No inotify; the named paths' folders are watched instead";
            return;
        }
        const bool folders = queue == &inotify->folders;
        queue->notifier = new QSocketNotifier(queue->fd, QSocketNotifier::Read, this);
        connect(queue->notifier, &QSocketNotifier::activated, this,
                [this, folders] { takeInotifyEvents(folders); });
    }
    _inotify = std::move(inotify);
#endif
}

bool PortMonitor::watchesFileSystem() const
{
#ifdef Q_OS_LINUX
    if (_inotify)
        return !_inotify->entries.watches.isEmpty() || !_inotify->folders.watches.isEmpty();
#endif
    return !_fsWatcher.directories().isEmpty();
}

// Set again at every look, since what a path needs watched changes with what is there: a link
// that appears is then watched itself, and its folder no longer.
void PortMonitor::watchPaths()
{
#ifdef Q_OS_LINUX
    if (!_inotify) {
        watchFoldersWithQt();
        return;
    }
    // An entry's link count drops (IN_ATTRIB) as it is removed or replaced; a missing one is
    // awaited where it would be made or moved to.
    constexpr uint32_t kEntryMask = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
    constexpr uint32_t kFolderMask =
            IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    QHash<int, QSet<QString>> entries;
    QHash<int, QSet<QString>> folders;
    const auto watch = [&](const QString &file, const QString &name) {
        const bool entry = name.isEmpty();
        const int wd = ::inotify_add_watch((entry ? _inotify->entries : _inotify->folders).fd,
                                           QFile::encodeName(file).constData(),
                                           entry ? kEntryMask : kFolderMask);
        if (wd < 0)
            return false;
        QSet<QString> &names = (entry ? entries : folders)[wd];
        if (!entry)
            names.insert(name);
        return true;
    };
    for (const QString &path : std::as_const(_paths))
        watchPath(path, watch);
    for (auto [queue, watches] : { std::pair { &_inotify->entries, &entries },
                                   std::pair { &_inotify->folders, &folders } }) {
        for (auto it = queue->watches.cbegin(); it != queue->watches.cend(); ++it)
            if (!watches->contains(it.key()))
                ::inotify_rm_watch(queue->fd, it.key());
        queue->watches = *watches;
    }
#else
    watchFoldersWithQt();
#endif
}

// Only what concerns a named path leads to a look: an entry's own change, or a folder's change
// of its own or of a name awaited there. Other names in a folder let the folders' watch rest.
void PortMonitor::takeInotifyEvents(bool folders)
{
#ifdef Q_OS_LINUX
    Inotify::Queue &queue = folders ? _inotify->folders : _inotify->entries;
    alignas(inotify_event) char buffer[4096];
    bool concerned = false;
    for (;;) {
        const ssize_t size = ::read(queue.fd, buffer, sizeof buffer);
        if (size <= 0)
            break; // EAGAIN: all is read
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                concerned = true; // some were lost: only a look tells
                continue;
            }
            const auto names = queue.watches.constFind(event->wd);
            if (names == queue.watches.cend())
                continue; // a watch given up
            if (event->len == 0 || names->contains(QFile::decodeName(event->name)))
                concerned = true;
        }
    }
    if (concerned) {
        scheduleScan();
        return;
    }
    if (!folders)
        return;
    // A folder that is busy with other files: the next glance after a rest, at all of them.
    const bool busy =
            _lastUnrelated.isValid() && _lastUnrelated.elapsed() < kUnrelatedChangesRest.count();
    _lastUnrelated.start();
    if (busy) {
        queue.notifier->setEnabled(false);
        _inotifyRest.start();
    }
#else
    Q_UNUSED(folders);
#endif
}

// Each named path's nearest folder that exists: a by-path folder appears only with the first
// device in it, and its parent tells when it does. A link's target folder too, since a target
// that goes (a pseudo-terminal closed) leaves the link where it was.
void PortMonitor::watchFoldersWithQt()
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
    watchPaths();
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
