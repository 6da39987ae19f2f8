/*
 * Gives a date's first or last local millisecond in UTC, or a null QDateTime for text it cannot
 * read.
 */
#include "commandline/historytime.h"

QDateTime historyTime(const QString &text, TimeBound bound)
{
    const QString given = text.trimmed();
    const QDate day = QDate::fromString(given, Qt::ISODate);
    if (day.isValid()) {
        const QDateTime start = day.startOfDay();
        // The next day's start less 1 ms, so a day of 23 or 25 hours ends right too.
        return (bound == TimeBound::Start ? start : day.addDays(1).startOfDay().addMSecs(-1))
                .toUTC();
    }
    QString iso = given;
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}
