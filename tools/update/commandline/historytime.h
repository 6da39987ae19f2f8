#pragma once

#include <QDateTime>
#include <QString>

// Which end of a span a time on the command line stands for: a date alone is the start of that
// day for --since and its last millisecond for --until.
enum class TimeBound { Start, End };

// "2027-01-02", "2027-01-02T08:00", "2027-01-02 08:00:30" (local time) or the same with "Z" or
// an offset; in UTC. Invalid for anything else.
QDateTime historyTime(const QString &text, TimeBound bound);
