/*
 * Copies into a history record which firmware a unit was given.
 */
#include "history/historyrecord.h"

#include "firmware/catalogue.h"

void setFirmware(HistoryRecord &record, const FirmwareEntry &firmware)
{
    record.firmwareLabel = firmware.label;
    record.firmwareSha256 = firmware.sha256;
    if (firmware.isBuiltIn()) {
        record.firmwareSource = QStringLiteral("built-in");
        // The file and signer key keep what the record already held, null in a fresh one.
        return;
    }
    record.firmwareSource = QStringLiteral("package");
    record.firmwareFile = firmware.path;
    record.signerKeyId = firmware.signerKeyId;
}
