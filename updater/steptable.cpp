// The steps of an update that talk to the bootloader, one row each: every handler of the update
// reads its step's facts here, so that a step is changed in one place.
#include "updater/protocol.h"
#include "updater/serialupdater.h"

// The texts are translated where they are shown, in the engine's own context.
#define STEP_TEXT(text) QT_TRANSLATE_NOOP("SerialUpdater", text)

const SerialUpdater::StepRow *SerialUpdater::stepRow(UpdateSteps step)
{
    static const StepRow rows[] = {
        { Syncing, Sends::CommandByte, Protocol::SyncCommand, Protocol::kCommandAttempts,
          &Timing::commandRetrySleep, nullptr, STEP_TEXT("Failed to send sync command"),
          Protocol::SyncAck, STEP_TEXT("Failed to sync instrument!"), STEP_TEXT("Erasing flash..."),
          &Timing::responseDeadline, ErasingFlash, false },
        // The acknowledgement comes once the whole flash is blank.
        { ErasingFlash, Sends::CommandByte, Protocol::EraseCommand, Protocol::kCommandAttempts,
          &Timing::commandRetrySleep, nullptr, STEP_TEXT("Failed to erase instrument flash!"),
          Protocol::EraseAck, STEP_TEXT("Failed to erase flash!"), nullptr, &Timing::eraseDeadline,
          SendingFileLength, false },
        { SendingFileLength, Sends::CommandAndLength, Protocol::LengthCommand,
          Protocol::kCommandAttempts, &Timing::commandRetrySleep, nullptr,
          STEP_TEXT("Failed to send firmware length opcode!"), Protocol::LengthAck,
          STEP_TEXT("Failed to send data length!"), STEP_TEXT("Sending update file info..."),
          &Timing::responseDeadline, BeginFileTransfer, false },
        { BeginFileTransfer, Sends::CommandByte, Protocol::DataCommand, Protocol::kCommandAttempts,
          &Timing::commandRetrySleep, nullptr, STEP_TEXT("Failed to send file data opcode"),
          Protocol::DataAck, STEP_TEXT("Failed to initiate file transfer!"),
          STEP_TEXT("Updating firmware..."), &Timing::responseDeadline, SendingFileData, false },
        // Each block is answered by its echo, the last one by its echo and the status byte; a
        // block the port does not take in full is not tried again.
        { SendingFileData, Sends::Blocks, Protocol::NoAck, 1, &Timing::commandRetrySleep, nullptr,
          STEP_TEXT("Failed to send file data bytes"), Protocol::TransferOk,
          STEP_TEXT("Problem transfering data - Failed to update firmware."),
          STEP_TEXT("Files transfer complete..."), &Timing::responseDeadline, FileTransferComplete,
          false },
        // Tried once: a restart that cannot be sent leaves the verified image waiting in the
        // bootloader for a power cycle.
        { Finishing, Sends::CommandByte, Protocol::RestartCommand, 1, &Timing::restartFailureSleep,
          STEP_TEXT("Finishing update and restarting instrument..."),
          STEP_TEXT("Failed to restart! Please manually restart instrument."), Protocol::RestartAck,
          STEP_TEXT("Failed to restart instrument!"), nullptr, &Timing::responseDeadline,
          NotUpdating, true },
    };
    for (const StepRow &row : rows) {
        if (row.step == step)
            return &row;
    }
    return nullptr;
}
