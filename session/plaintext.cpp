/*
 * Flattens multi-line text and words a number of seconds for display.
 */
#include "session/plaintext.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace PlainText {

QString oneLine(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

QString duration(double seconds)
{
    // Rounded before the split, so 59.6 gives "1m00s", not "60s"; negatives give "0s".
    const qint64 whole = std::max<qint64>(0, qint64(std::lround(seconds)));
    if (whole < 60)
        return QString::number(whole) + QLatin1Char('s');
    return QStringLiteral("%1m%2s").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace PlainText
