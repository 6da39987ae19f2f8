#pragma once

// A capture read back: what an updater saw on one instrument's port, line by line (JSON lines,
// format 1; sim/README.md describes it). The reader streams the file, holding one line at a time,
// and refuses what is not a capture with a message that names the file and the line. A capture
// cut short (the last line unfinished, or no end line) is reported apart from other faults: what
// it holds up to there is still a record of what happened, and a lenient caller may use it.
//
//   const rq4x0sim::CaptureReading reading = rq4x0sim::readCapture(path);
//   if (reading.status == CaptureReading::Status::Refused) ... reading.message

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QIODevice;

namespace rq4x0sim {

constexpr int kCaptureFormat = 1; // the newest format this reader reads
constexpr qsizetype kMaxCaptureLineBytes = 64 * 1024; // a line with its "\n"

struct CaptureHeader
{
    int format = 0;
    QString program; // "rq4x0-update" or "rq4x0-updater"
    QString version;
    QString command; // "info", "update", "recover", "station" or "window"
    QString port;
    QString started;
    std::optional<QString> model; // unset: not known when the capture started
    std::optional<QString> serialNumber;
};

struct CaptureEvent
{
    enum class Kind {
        Open, // the host opened `port` at `baud`
        OpenFailed, // an open of `port` at `baud` failed with `text`
        Absent, // the host found `port` missing
        Baud, // the line speed changed to `baud`
        Dtr, // DTR switched to `on`
        Write, // `bytes` from the host to the instrument
        Read, // `bytes` from the instrument to the host
        Close, // the host closed the port
        Lost, // the port hung up or vanished
        Step, // the update stands at `text` (a step name), `block` if >= 0
        Instrument, // what the instrument is: `model`, `serialNumber`, `version`
        Note, // the program's remark `text`
        End, // the capture's last line: outcome `text`, `exitCode`, error `texts`
        Unknown, // an event of a later format 1 that carries no bytes: `name` says which
    };

    qint64 line = 0; // in the file, counted from 1 (the header)
    qint64 timeUs = 0; // since the capture started
    Kind kind = Kind::Unknown;
    QString name; // the event as written
    QByteArray bytes;
    int baud = 0;
    QString port;
    QString text;
    int block = -1;
    bool on = false;
    std::optional<QString> model;
    std::optional<QString> serialNumber;
    std::optional<QString> version;
    std::optional<int> exitCode;
    QStringList texts;
};

struct Capture
{
    QString name; // the file as named to the reader, for messages
    CaptureHeader header;
    QList<CaptureEvent> events; // in the file's order, the header not among them
};

struct CaptureReading
{
    enum class Status {
        Complete,
        Truncated, // `capture` holds every whole line before the cut; `message` says where
        Refused, // not a capture, or not one this reader reads
    };
    Status status = Status::Refused;
    QString message; // "NAME: line N: ..."; empty when complete
    qint64 line = 0; // the line the message names
    Capture capture;
};

// Reads `device` (open for reading) as the capture called `name`.
CaptureReading readCapture(QIODevice &device, const QString &name);
// Reads the file at `path`.
CaptureReading readCapture(const QString &path);

// "0d aa 02", at most `limit` bytes and "..." after them if there are more.
QString hexPreview(const QByteArray &bytes, qsizetype limit = 8);

} // namespace rq4x0sim
