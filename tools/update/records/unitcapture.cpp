/*
 * Prepares and ends the capture of one unit's port: the header's fields, a file name that is still
 * free, checks on the folder and on clashes with other files, and the closing steps. The checks
 * answer with text, where empty means that nothing stands in the way. They look at the file system
 * as it is at the call and create nothing themselves.
 */
#include "records/unitcapture.h"

#include "session/instrumentsession.h"
#include "session/outcome.h"
#include "session/portidentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace UnitCapture {

PortCapture::Header headerFor(const QString &command, const QString &port)
{
    PortCapture::Header header;
    header.program = QCoreApplication::applicationName();
    header.version = QCoreApplication::applicationVersion();
    header.command = command;
    header.port = port;
    header.model = usbModelOf(port);
    return header;
}

QString namePart(const QString &text)
{
    return PortCapture::fileNamePart(text);
}

QString baseName(const QString &slot, const QString &serialNumber, const QDateTime &started)
{
    return QStringLiteral("%1-%2-%3")
            .arg(namePart(slot), namePart(serialNumber), PortCapture::fileTimePart(started));
}

QString freePath(const QString &folder, const QString &base)
{
    const QDir dir(folder);
    QString path = dir.filePath(base + QStringLiteral(".jsonl"));
    // exists() follows links and is false for one whose target is missing, so links are tested
    // separately; otherwise the capture would be written through the link. The count starts at 2:
    // after base.jsonl comes base-2.jsonl.
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(QStringLiteral("%1-%2.jsonl").arg(base).arg(n));
    return path;
}

QString sameFileAs(const QString &path, const QList<QPair<QString, QString>> &others)
{
    struct stat capture
    {
    };
    // A file that does not exist yet cannot be one of the others. stat() follows links, so another
    // spelling of the path or a link to the file is still recognised.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &capture) != 0)
        return {};
    for (const auto &[option, other] : others) {
        struct stat status
        {
        };
        // Inode numbers are unique within one device only, so both numbers must match. Options
        // without a path, or whose file is not there, are passed over.
        if (!other.isEmpty() && ::stat(QFile::encodeName(other).constData(), &status) == 0
            && status.st_dev == capture.st_dev && status.st_ino == capture.st_ino)
            return option;
    }
    return {};
}

QString folderProblem(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("The capture folder %1 does not exist: make it first.").arg(folder);
    if (!info.isDir())
        return QStringLiteral("The capture folder %1 is not a folder.").arg(folder);
    // Creating a file in a folder takes write permission and, to reach its entries, search
    // permission as well.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("The capture folder %1 is not writable.").arg(folder);
    return {};
}

void finish(PortCapture &capture, InstrumentSession &session, std::optional<int> exitCode)
{
    // The port is closed while the capture is still attached, and the session is detached last, so
    // that it keeps no pointer to a capture its owner may then destroy.
    session.closePort();
    capture.end(outcomeName(session.outcome()), exitCode, session.errors());
    session.setCapture(nullptr);
}

QString stoppedWarning(const PortCapture &capture)
{
    return QStringLiteral("warning: ") + capture.problem();
}

} // namespace UnitCapture
