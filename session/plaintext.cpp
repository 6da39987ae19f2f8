/*
 * Stateless helpers that build short display strings from a message, a duration or a doubtful
 * reading.
 */
#include "session/plaintext.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace PlainText {

QString oneLine(const QString &text)
{
    // Blank lines leave no double space: "a\n\nb" gives "a b".
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

QString duration(double seconds)
{
    // Rounded before the split, so 59.6 gives "1m00s"; negatives become 0.
    const qint64 whole = std::max<qint64>(0, qint64(std::lround(seconds)));
    if (whole < 60)
        return QString::number(whole) + QLatin1Char('s');
    return QStringLiteral("%1m%2s").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString notKnown(const QString &what, const QString &shown, const QString &doubt)
{
    const QString value = shown.isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(shown);
    // One arg() call fills all three, so a "%1" inside the instrument's value stays literal.
    return QStringLiteral("The %1 the instrument reported%2 came in %3: it is taken as unknown.")
            .arg(what, value, doubt);
}

} // namespace PlainText
