// An instrument that a failed or interrupted update left in its bootloader has no firmware to
// take the update request. Its recovery joins the update sequence where the request would have
// led: update mode on, and the port reopened at the bootloader's settings.
#include "updater/serialupdater.h"

void SerialUpdater::prepareRecovery()
{
    // Without a firmware nothing told the model; both models take the same images.
    if (!enterPreparing())
        return;
    // As after the update request: the front end answers by opening the bootloader port and
    // calling startUpdate() once it is there.
    QTimer::singleShot(_timing.stepDelay, this, [this] { emit updateStarted(); });
}
