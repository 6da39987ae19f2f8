#pragma once

// What the simulator logs: each exchange with the host and each thing it did, and the log file's
// line for it.
#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace rq4x0sim {

struct LogEntry
{
    enum class Direction {
        In, // host -> instrument, as read from the line
        Out, // instrument -> host, logged when its first byte goes
        Event, // what the instrument did or noticed
    };
    Direction direction = Direction::Event;
    qint64 timeUs = 0; // since the simulator was made
    int baud = 0; // In: the host's line speed then; Out: the instrument's; Event: the host's
    QByteArray bytes;
    QString note; // for In: why the bytes were not understood, if they were not
};

// One line of the log file: time in seconds, direction, baud, byte count, hex bytes ("-" for
// none) and the note, separated by tabs.
QString formatLogEntry(const LogEntry &entry);
// The first line of a log file: the columns of formatLogEntry.
inline constexpr char kLogHeader[] = "# time_s\tdirection\tbaud\tlength\thex\tnote\n";

} // namespace rq4x0sim

Q_DECLARE_METATYPE(rq4x0sim::LogEntry)
