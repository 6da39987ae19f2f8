#pragma once

#include "updater/serialupdater.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The --log file: one JSON line per instrument per run, appended. Several runs, on one machine
// or several sharing a folder, may write to the same file at once: each line goes out in a
// single write to a file opened for appending, so lines never interleave or overwrite, and the
// runs of this program take the file's lock around it, so that a line the disk took only part
// of is taken back before anyone writes after it.
class RunLog
{
public:
    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    // Opens (and if need be creates) `path` for appending; false with the reason in `error`
    // where the log could not be written: a path that is not a regular file (a FIFO, a device,
    // the instrument's port; refused at once, never waited on), or a disk that is full.
    bool open(const QString &path, QString *error);
    bool isOpen() const { return _fd >= 0; }
    QString path() const { return _path; }

    // `record` as one line, whole or not at all: what the disk took of a line it could not
    // take whole is cut off again. False with the reason in `error`.
    bool append(const QJsonObject &record, QString *error);

private:
    int _fd = -1;
    QString _path;
};

// `record` appended to `log` with what every line says of the run that wrote it: the command,
// the host, the program and its version, and the engine's receive tick (the instrument's pace
// where `timing` is none); false with the reason in `error`.
bool appendRunRecord(RunLog &log, QJsonObject record, const QString &command,
                     const std::optional<SerialUpdater::Timing> &timing, QString *error);
