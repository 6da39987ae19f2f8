#include "process/wallclock.h"

QString isoWallClock(const QDateTime &moment)
{
    if (!moment.isValid())
        return {};
    const int offsetSeconds = moment.offsetFromUtc();
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
            + (offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QStringLiteral("%1:%2")
                      .arg(offsetMinutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(offsetMinutes % 60, 2, 10, QLatin1Char('0'));
}
