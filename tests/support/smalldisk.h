#pragma once

// A small file system of the test's own, to fill to the last byte: a tmpfs, which only root may
// mount; a test run by another user skips, saying why.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

// A tmpfs of `kibibytes` mounted on a folder of its own, unmounted at the end; only root may
// mount one, and skipReason() says why there is none otherwise.
class SmallDisk
{
public:
    explicit SmallDisk(int kibibytes)
    {
        if (::geteuid() != 0) {
            _skipReason = "mounting a small tmpfs to fill needs root; run the test as root";
            return;
        }
        const int status =
                QProcess::execute("mount",
                                  { "-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kibibytes),
                                    "tmpfs", _dir.path() });
        if (status != 0)
            _skipReason = "mount refused a tmpfs here (no CAP_SYS_ADMIN in this container?)";
        else
            _mounted = true;
    }
    ~SmallDisk()
    {
        if (_mounted)
            QProcess::execute("umount", { "-l", _dir.path() });
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return _mounted; }
    QString skipReason() const { return _skipReason; }
    QString filePath(const QString &name) const { return _dir.filePath(name); }
    bool remount(const char *mode)
    {
        return QProcess::execute("mount",
                                 { "-o", QStringLiteral("remount,%1").arg(mode), _dir.path() })
                == 0;
    }

private:
    QTemporaryDir _dir;
    bool _mounted = false;
    QString _skipReason;
};

// Fills the disk that holds `path` to its last byte with the file `path`.
inline void fillDisk(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }
    // The last page's tail, byte by byte.
    while (filler.write("x", 1) == 1 && filler.flush()) { }
}
