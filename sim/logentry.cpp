/*
 * Builds the log's text lines: the direction becomes a word, and the entry's fields are joined by
 * tabs.
 */
#include "sim/logentry.h"

namespace rq4x0sim {

namespace {

QString directionName(LogEntry::Direction direction)
{
    switch (direction) {
    case LogEntry::Direction::In:
        return QStringLiteral("in");
    case LogEntry::Direction::Out:
        return QStringLiteral("out");
    case LogEntry::Direction::Event:
        break;
    }
    return QStringLiteral("event");
}

} // namespace

QString formatLogEntry(const LogEntry &entry)
{
    return QStringLiteral("%1.%2\t%3\t%4\t%5\t%6\t%7")
            .arg(entry.timeUs / 1000000)
            .arg(entry.timeUs % 1000000, 6, 10, QLatin1Char('0'))
            .arg(directionName(entry.direction))
            .arg(entry.baud)
            .arg(entry.bytes.size())
            .arg(entry.bytes.isEmpty() ? QStringLiteral("-")
                                       : QString::fromLatin1(entry.bytes.toHex()),
                 entry.note);
}

} // namespace rq4x0sim
