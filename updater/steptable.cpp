// The steps of an update that talk to the bootloader, one row each: every handler of the update
// reads its step's facts here, so that a step is changed in one place.
#include "updater/protocol.h"
#include "updater/serialupdater.h"

// The texts are translated where they are shown, in the engine's own context.
#define STEP_TEXT(text) QT_TRANSLATE_NOOP("SerialUpdater", text)

// Each row: the step; what goes out (sends, command, frame, attempts, retry pause, offered again);
// what comes back (answer, deadline, quiet gap); the texts (announced, sending, refused, wrong
// answer, progress); where the instrument is once the command reached it, and once its answer
// came; the next step; image in.
const SerialUpdater::StepRow SerialUpdater::_stepRows[] = {
    // The sync changes nothing in the instrument: the firmware it left is still there. A
    // bootloader that a busy firmware starts late misses it, so it is offered again.
    { Syncing, Sends::CommandByte, Protocol::SyncCommand, nullptr, Protocol::kCommandAttempts,
      &Timing::commandRetrySleep, &Timing::syncOfferInterval, Protocol::SyncAck,
      &Timing::responseDeadline, nullptr, STEP_TEXT("Syncing baud rate..."), nullptr,
      STEP_TEXT("Failed to send sync command"), STEP_TEXT("Failed to sync instrument!"),
      STEP_TEXT("Erasing flash..."), InstrumentLeft::InBootloader, InstrumentLeft::InBootloader,
      ErasingFlash, false },
    // The acknowledgement comes once the whole flash is blank; from the command on, the old
    // firmware is gone and the bootloader stays until an image is written and restarted.
    { ErasingFlash, Sends::CommandByte, Protocol::EraseCommand, nullptr, Protocol::kCommandAttempts,
      &Timing::commandRetrySleep, nullptr, Protocol::EraseAck, &Timing::eraseDeadline, nullptr,
      nullptr, nullptr, STEP_TEXT("Failed to erase instrument flash!"),
      STEP_TEXT("Failed to erase flash!"), nullptr, InstrumentLeft::Erased, InstrumentLeft::Erased,
      SendingFileLength, false },
    { SendingFileLength, Sends::CommandByte, Protocol::LengthCommand, Protocol::kLengthFrame,
      Protocol::kCommandAttempts, &Timing::commandRetrySleep, nullptr, Protocol::LengthAck,
      &Timing::responseDeadline, nullptr, nullptr, nullptr,
      STEP_TEXT("Failed to send firmware length opcode!"), STEP_TEXT("Failed to send data length!"),
      STEP_TEXT("Sending update file info..."), InstrumentLeft::Erased, InstrumentLeft::Erased,
      BeginFileTransfer, false },
    { BeginFileTransfer, Sends::CommandByte, Protocol::DataCommand, nullptr,
      Protocol::kCommandAttempts, &Timing::commandRetrySleep, nullptr, Protocol::DataAck,
      &Timing::responseDeadline, nullptr, nullptr, nullptr,
      STEP_TEXT("Failed to send file data opcode"), STEP_TEXT("Failed to initiate file transfer!"),
      STEP_TEXT("Updating firmware..."), InstrumentLeft::Erased, InstrumentLeft::Erased,
      SendingFileData, false },
    // Each block is answered by its echo, the last one by its echo and the status byte; a
    // block the port does not take in full is not tried again. An echo that stops short is
    // judged once the line has been quiet for the echo gap. Once the status byte said the image
    // is good, it waits in the bootloader for the restart.
    { SendingFileData, Sends::Blocks, Protocol::NoAck, nullptr, 1, &Timing::commandRetrySleep,
      nullptr, Protocol::TransferOk, &Timing::responseDeadline, &Timing::echoQuietGap, nullptr,
      STEP_TEXT("Sent %1 out of %2 bytes. "), STEP_TEXT("Failed to send file data bytes"),
      STEP_TEXT("Problem transfering data - Failed to update firmware."),
      STEP_TEXT("Files transfer complete..."), InstrumentLeft::Erased, InstrumentLeft::ImageIn,
      FileTransferComplete, false },
    // Tried once: a restart that cannot be sent leaves the verified image waiting in the
    // bootloader for a power cycle. Once it is sent, the new firmware may be running, and only
    // its answers can tell; its acknowledgement says the bootloader restarted into it.
    { Finishing, Sends::CommandByte, Protocol::RestartCommand, nullptr, 1,
      &Timing::restartFailureSleep, nullptr, Protocol::RestartAck, &Timing::responseDeadline,
      nullptr, nullptr, STEP_TEXT("Finishing update and restarting instrument..."),
      STEP_TEXT("Failed to restart! Please manually restart instrument."),
      STEP_TEXT("Failed to restart instrument!"), nullptr, InstrumentLeft::RestartSent,
      InstrumentLeft::Restarted, NotUpdating, true },
};

const SerialUpdater::StepRow *SerialUpdater::stepRow(UpdateSteps step)
{
    for (const StepRow &row : _stepRows) {
        if (row.step == step)
            return &row;
    }
    return nullptr;
}

// The instrument is where the last command that reached it left it, or the last answer said it
// is: the step's own command unless the port refused it (a refused erase leaves the firmware in
// place), its answer if that came, and the answers of the rows before. Every update starts in the
// bootloader (the update request sent it there; a recovery finds it there). A step of no row
// (Preparing, FileTransferComplete) counts the rows before it.
InstrumentLeft SerialUpdater::stateAfterUpdate(int step, Reached reached)
{
    InstrumentLeft left = InstrumentLeft::InBootloader;
    for (const StepRow &row : _stepRows) {
        if (row.step < step)
            left = row.answered;
        else if (row.step == step && reached != Reached::NotSent)
            left = reached == Reached::Answered ? row.answered : row.leaves;
    }
    return left;
}
