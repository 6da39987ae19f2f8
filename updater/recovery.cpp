// An instrument that a failed or interrupted update left in its bootloader has no firmware to
// take the update request. Its recovery joins the update sequence where the request would have
// led: update mode on, and the port reopened at the bootloader's settings.
#include "updater/serialupdater.h"

void SerialUpdater::prepareRecovery()
{
    setMessage(tr("Reading binary file info..."));
    // Without a firmware nothing told the model; both models take the same images.
    if (!checkUpdateFile()) {
        setErrorMessage(tr("Update aborted: Failed to read binary file info!"));
        setCurrentStep(NotUpdating);
        return;
    }
    setUpdateModeOn(true);
    setPercent(QStringLiteral("0.0"));
    setCurrentStep(Preparing);
    setMessage(tr("Preparing for update..."));
    _readData.clear();
    _expectedResponse.clear();
    // As after the update request: the front end answers by opening the bootloader port and
    // calling startUpdate() once it is there.
    QTimer::singleShot(_timing.stepDelay, this, [this] { emit updateStarted(); });
}
