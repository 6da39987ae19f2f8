#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

// Tells when serial ports come and go, for a program that waits for instruments to be plugged
// in. It watches two kinds of thing:
// - named paths (a /dev/serial/by-path link, a by-id link, a device name, a simulator's link):
//   reported when the path starts or stops leading to something;
// - optionally every serial port the system lists, by device path ("/dev/ttyACM0").
// On Linux the kernel's device events arrive through udev, and each named path is watched in the
// file system: while it is there its own entry (and a link's target), while it is not the nearest
// folder for the one name that leads to it, so that the other files coming and going there (a
// path in /tmp) cost nothing but a glance at their names. Elsewhere the named paths' folders are
// watched. Where nothing tells about the system's ports, their list is read once a second.
// Nothing runs while nothing changes.
class PortMonitor : public QObject
{
    Q_OBJECT
public:
    explicit PortMonitor(QObject *parent = nullptr);
    ~PortMonitor() override;

    // Before start().
    void setWatchedPaths(const QStringList &paths);
    void setWatchSystemPorts(bool watch) { _watchSystemPorts = watch; }
    // Tests stand in for a system without device events (as on macOS), so that the poll runs.
    void setDeviceEventsEnabledForTesting(bool enabled) { _deviceEventsEnabled = enabled; }
    // Tests plug a port in while start() is between listening and reading.
    void setBetweenListeningAndReadingForTesting(std::function<void()> plug)
    {
        _betweenForTesting = std::move(plug);
    }

    // Listens for changes first and only then reads what is there, so that a port plugged in
    // between the two is not missed; what is already there is reported as appeared().
    void start();

    bool isPresent(const QString &path) const { return _present.contains(path); }
    QStringList presentPaths() const;
    // How changes reach this monitor: device events, file-system watches, the poll.
    bool hearsDeviceEvents() const { return _udevNotifier != nullptr; }
    bool watchesFileSystem() const;
    bool polls() const { return _pollTimer.isActive(); }

    static constexpr std::chrono::milliseconds kPollInterval { 1000 };
    // Where a folder's names that belong to other files come closer together than this, the
    // folders' watch rests this long before it looks again: a busy folder (a build's temporary
    // files in /tmp) then wakes the program a few times a second, not at every file, and a path
    // made there is heard at most this much later. A path's own entry, once there, is heard at
    // once.
    static constexpr std::chrono::milliseconds kUnrelatedChangesRest { 100 };

signals:
    void appeared(const QString &path);
    void disappeared(const QString &path);

private:
    void startDeviceEvents();
    void takeDeviceEvents();
    void watchPaths();
    void watchFoldersWithQt();
    void startInotify();
    void takeInotifyEvents(bool folders);
    void scheduleScan();
    void scan();
    QSet<QString> presentNow() const;

    QStringList _paths;
    bool _watchSystemPorts = false;
    bool _deviceEventsEnabled = true;
    QSet<QString> _present;
    QFileSystemWatcher _fsWatcher;
    QTimer _pollTimer;
    QTimer _scanSoon; // coalesces a burst of events into one look
    struct Udev;
    std::unique_ptr<Udev> _udev;
    QSocketNotifier *_udevNotifier = nullptr;
    struct Inotify;
    std::unique_ptr<Inotify> _inotify;
    QTimer _inotifyRest; // the folders' watch, after a look at other files' names
    QElapsedTimer _lastUnrelated; // since that look
    std::function<void()> _betweenForTesting;
};
