/*
 * Words both results of the probe before a recovery: a firmware answered, or nothing did.
 */
#include "session/recoveryprobe.h"

#include <QCoreApplication>

QString firmwareRunningText(const QString &port, const QString &model, const QString &version,
                            const QString &serial)
{
    QString who = model;
    if (!version.isEmpty())
        who += QStringLiteral(" with version %1").arg(version);
    if (!serial.isEmpty())
        who += QStringLiteral(", serial number %1").arg(serial);
    // All three values go into one arg() call, so a "%2" inside the port name is not itself
    // replaced.
    return QStringLiteral("%1 answers as a running %2: it is not in its bootloader. Use %3 update "
                          "for it.")
            .arg(port, who, QCoreApplication::applicationName());
}

QString noFirmwareText()
{
    return QStringLiteral("No firmware answers: taken to be an instrument in its bootloader.");
}
