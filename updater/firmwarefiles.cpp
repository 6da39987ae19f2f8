// Firmware packages opened in the window: read and checked as the command line reads them, then
// offered beside the built-in images.
#include "firmware/keyring.h"
#include "firmware/package.h"
#include "firmware/version.h"
#include "updater/serialupdater.h"

QString SerialUpdater::openFirmwareFile(const QUrl &file)
{
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    const PackageReading reading = readPackage(path, Keyring::load(Keyring::defaultFolders()));
    if (!reading.isAccepted())
        return reading.verdict.line();
    setBinaryFileIndex(addPackage(reading.package));
    return {};
}

QString SerialUpdater::firmwareSource() const
{
    const FirmwareEntry entry = firmware();
    if (entry.isBuiltIn())
        return entry.sourceText();
    return QStringLiteral("%1: %2").arg(entry.sourceText(), entry.path);
}

bool SerialUpdater::firmwareIsOlder() const
{
    const FirmwareEntry entry = firmware();
    if (entry.isBuiltIn())
        return false;
    const std::optional<int> order = compareVersions(entry.label, _embver);
    return order && *order < 0;
}
