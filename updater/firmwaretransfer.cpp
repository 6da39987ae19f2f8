#include "updater/serialupdater.h"

void SerialUpdater::sendLength() { }
void SerialUpdater::updateFirmware() { }
void SerialUpdater::sendFirmwareBytes(qint64 start, qint64 blockSize)
{
    Q_UNUSED(start)
    Q_UNUSED(blockSize)
}
void SerialUpdater::verifyFirmwareBytes() { }
void SerialUpdater::finishUpdate() { }
