#include "updater/serialupdater.h"

void SerialUpdater::prepareInstrument() { }
bool SerialUpdater::checkUpdateFile()
{
    return false;
}
void SerialUpdater::startUpdate() { }
void SerialUpdater::syncComms() { }
void SerialUpdater::eraseFlash() { }
void SerialUpdater::doUpdate() { }
void SerialUpdater::cancelUpdate() { }
void SerialUpdater::abortUpdate() { }
void SerialUpdater::doneUpdate() { }
