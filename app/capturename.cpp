#include "app/capturename.h"

namespace CaptureName {

namespace {

bool keptInName(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
            || c == QLatin1Char('_') || c == QLatin1Char('-');
}

} // namespace

QString serialPart(const QString &serialNumber)
{
    if (serialNumber.isEmpty())
        return QStringLiteral("unknown");
    QString part;
    for (const QChar c : serialNumber.left(kMaxSerialChars))
        part += keptInName(c) ? c : QLatin1Char('_');
    for (qsizetype i = 0; i < part.size() && part.at(i) == QLatin1Char('.'); ++i)
        part[i] = QLatin1Char('_');
    return part;
}

QString timePart(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString baseName(const QString &serialNumber, const QDateTime &started, int nth)
{
    QString name = QStringLiteral("window-%1-%2").arg(serialPart(serialNumber), timePart(started));
    if (nth > 1)
        name += QStringLiteral("-%1").arg(nth);
    return name;
}

} // namespace CaptureName
