// An instrument that a failed or interrupted update left in its bootloader has no firmware to
// take the update request. Its recovery joins the update sequence where the request would have
// led: update mode on, and the port reopened at the bootloader's settings.
#include "updater/protocol.h"
#include "updater/serialupdater.h"

void SerialUpdater::prepareRecovery()
{
    // Without a firmware nothing told the model; both models take the same images.
    if (!enterPreparing(Course::Recovery))
        return;
    // As after the update request: the front end answers by opening the bootloader port and
    // calling startUpdate() once it is there.
    emitUpdateStartedLater();
}

// A bootloader left by an interrupted transfer may still be inside it: in the data step it takes
// the sync for an image byte and answers nothing (or, if that byte completed a block, with the
// block's echo). Sync bytes a block at a time complete the block it is in and bring its echo,
// then the blocks after it, then the short last echo and the status byte of the length it was
// told; from there on it is between commands and answers each further sync. Nothing but syncs is
// sent, so a bootloader that is between commands after all just acknowledges them, and no byte
// that could restart it onto a partial image ever goes out.
void SerialUpdater::sendSyncBurst(qsizetype count)
{
    _readData.clear();
    const QByteArray burst(count, Protocol::SyncCommand);
    if (!_serial || _serial->write(burst) != burst.size()) {
        failStep(UpdateResult::Reason::CommandRefused, tr(stepRow(Syncing)->refusedText));
        doUpdate();
        return;
    }
    _syncBytesSent += count;
    _syncBurstTimer.start(_timing.bootloaderAnswerWait);
}

// Called as bytes come in: the echo of a block that a burst completed ends with one of the
// burst's syncs, and once it is whole the next burst need not wait for the line to fall quiet.
void SerialUpdater::takeSyncBurstAnswer()
{
    if (_readData.size() >= Protocol::kBlockSize && _readData.endsWith(Protocol::SyncCommand)) {
        judgeSyncBurst();
        return;
    }
    // Judged once the line has been quiet for the echo gap.
    _syncBurstTimer.start(_timing.echoQuietGap);
}

void SerialUpdater::judgeSyncBurst()
{
    _syncBurstTimer.stop();
    if (!_updateModeOn || _currentStep != Syncing)
        return;
    const QByteArray answer = _readData;
    const QByteArray twoAcks(2, Protocol::SyncAck);
    const bool synced = answer == QByteArray(1, Protocol::SyncAck) || answer.endsWith(twoAcks);
    if (synced) {
        _readData.clear();
        advance(*stepRow(Syncing));
        return;
    }
    if (answer.isEmpty() && _syncBytesSent > 1) {
        // A whole block of syncs brought nothing back: nobody is listening at this speed.
        failStep(UpdateResult::Reason::NoAnswer, noAnswerText(*stepRow(Syncing)));
        doUpdate();
        return;
    }
    if (_syncBytesSent >= Protocol::kMaxResyncBytes) {
        failStep(UpdateResult::Reason::WrongAnswer,
                 tr("The bootloader did not come out of an unfinished transfer: power-cycle the "
                    "instrument, then recover it again."));
        doUpdate();
        return;
    }
    if (_syncBytesSent == 1)
        setMessage(tr("Finishing the bootloader's unfinished transfer, without restarting it..."));
    sendSyncBurst(Protocol::kBlockSize);
}
