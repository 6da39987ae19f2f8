/*
 * Builds a capture file's base name, without folder or suffix, from parts PortCapture has made fit
 * for a file name.
 */
#include "app/capturename.h"

#include "serial/portcapture.h"

namespace CaptureName {

QString serialPart(const QString &serialNumber)
{
    return PortCapture::fileNamePart(serialNumber);
}

QString timePart(const QDateTime &time)
{
    return PortCapture::fileTimePart(time);
}

QString baseName(const QString &serialNumber, const QDateTime &started, int nth)
{
    QString name = QStringLiteral("window-%1-%2").arg(serialPart(serialNumber), timePart(started));
    // An nth of 1 or less adds nothing.
    if (nth > 1)
        name += QStringLiteral("-%1").arg(nth);
    return name;
}

} // namespace CaptureName
