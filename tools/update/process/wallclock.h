#pragma once

#include <QDateTime>
#include <QString>

// A moment as a record keeps it: ISO 8601 local time with milliseconds and the offset from UTC
// always spelt out ("2026-12-20T22:18:39.123+01:00"), so that records from machines in other
// time zones, or from both sides of a clock change, still compare.
QString isoWallClock(const QDateTime &moment);
