// The update as a state machine over UpdateSteps: preparation, bootloader entry, sync and erase,
// the dispatch of every receive tick to the current step, and every way an update ends.
#include "updater/framing.h"
#include "updater/protocol.h"
#include "updater/serialupdater.h"

#include <QDateTime>

#include <utility>

void SerialUpdater::prepareInstrument()
{
    if (!enterPreparing(Course::Update))
        return;
    const QByteArray request =
            _rootNode.toUtf8() + "<PROGRAM>TRUE</PROGRAM>" + endNode(_rootNode).toUtf8();
    if (_serial)
        _serial->write(request);
    emitUpdateStartedLater();
}

// The image check and the check of who is on the port, then update mode and Preparing; false,
// with the error texts set and updateRefused() emitted, when either fails. Nothing is written
// before both passed.
bool SerialUpdater::enterPreparing(Course course)
{
    setMessage(tr("Reading binary file info..."));
    UpdateResult refused;
    if (!checkUpdateFile()) {
        // checkUpdateFile() said why, in its own words.
        refused = std::exchange(_failure, UpdateResult());
        setErrorMessage(tr("Update aborted: Failed to read binary file info!"));
    } else {
        refused = refusal(course);
        if (refused.reason != UpdateResult::Reason::None)
            setErrorMessage(refused.error);
    }
    if (refused.reason != UpdateResult::Reason::None) {
        setCurrentStep(NotUpdating);
        refused.outcome = UpdateResult::Outcome::Refused;
        refused.failedStep = Preparing;
        emit updateRefused(refused);
        return false;
    }
    _course = course;
    setUpdateModeOn(true);
    setPercent(QStringLiteral("0.0"));
    setCurrentStep(Preparing);
    setMessage(tr("Preparing for update..."));
    _readData.clear();
    _expectedResponse.clear();
    return true;
}

// An update goes only to the instrument that identified itself on this connection: a port that
// was lost and came back may hold another instrument, or one in its bootloader, or nothing. A
// recovery goes only where no firmware answers. No reason: neither stands in the way.
UpdateResult SerialUpdater::refusal(Course course) const
{
    const auto refuse = [](UpdateResult::Reason reason, const QString &text) {
        UpdateResult refused;
        refused.reason = reason;
        refused.error = text;
        return refused;
    };
    if (!_serial || !_serial->isOpen())
        return refuse(UpdateResult::Reason::PortClosed,
                      tr("The instrument's port is not open, so nothing was sent. Connect to the "
                         "instrument first."));
    if (course == Course::Update && !identified())
        return refuse(UpdateResult::Reason::NotIdentified,
                      tr("The instrument on this port has not told its model, serial number and "
                         "version since it was connected, so nothing was sent. Wait until they "
                         "are shown, or connect again."));
    if (course == Course::Recovery && _instrumentState == Answering)
        return refuse(UpdateResult::Reason::FirmwareAnswers,
                      tr("A firmware answers on this port: the instrument is not in its "
                         "bootloader, so nothing was sent. Use Update for it."));
    return {};
}

// The front end reopens the port for the bootloader on this signal, and checks that the update
// is still on before it does.
void SerialUpdater::emitUpdateStartedLater()
{
    QTimer::singleShot(_timing.stepDelay, this, [this] { emit updateStarted(); });
}

// On failure the text goes to the user and the reason to the refusal that follows.
bool SerialUpdater::checkUpdateFile()
{
    if (_rootNode != Protocol::kRq460Root && _rootNode != Protocol::kRq410Root) {
        _failure.reason = UpdateResult::Reason::NotRecognised;
        _failure.error = notRecognisedText();
        setErrorMessage(_failure.error);
        _fileSize = 0;
        return false;
    }
    const QString path = _imagePathForTesting.isEmpty() ? _binaryFilesURL.value(_binaryFileIndex)
                                                        : _imagePathForTesting;
    if (_binaryFile) {
        _binaryFile->close();
        _binaryFile->setFileName(path);
    } else {
        _binaryFile = new QFile(path);
    }
    if (!_binaryFile->open(QIODevice::ReadOnly)) {
        _failure.reason = UpdateResult::Reason::ImageUnreadable;
        _failure.error = tr("Failed to open binary file");
        setErrorMessage(_failure.error);
        _fileSize = 0;
        return false;
    }
    _fileSize = _binaryFile->size();
    return true;
}

void SerialUpdater::startUpdate()
{
    // Only an update or recovery that passed its preparation talks to the bootloader.
    if (!_updateModeOn)
        return;
    setPercent(QStringLiteral("0.0"));
    // Whatever the instrument said since the update request is not an answer to the bootloader.
    _readData.clear();
    _expectedResponse.clear();
    setMessage(tr("Syncing baud rate..."));
    syncComms();
}

void SerialUpdater::syncComms()
{
    if (_course == Course::Recovery) {
        // The bootloader may be anywhere in an earlier exchange; its answer to one sync, or the
        // lack of one, tells.
        setCurrentStep(Syncing);
        _syncBytesSent = 0;
        sendSyncBurst(1);
        return;
    }
    sendCommand(Syncing, Protocol::SyncCommand, tr("Failed to send sync command"));
}

void SerialUpdater::eraseFlash()
{
    sendCommand(ErasingFlash, Protocol::EraseCommand, tr("Failed to erase instrument flash!"));
}

// Enters `step` and sends its command byte, then `then` (what goes out right after the byte). A
// port that refuses the byte is tried again kCommandAttempts times, a retry pause apart, and after
// the last refusal's pause the update ends. The pauses are timers, not sleeps: several instruments
// share the event loop, and one port's trouble must not hold up the others (or the window).
void SerialUpdater::sendCommand(UpdateSteps step, char command, const QString &refusedText,
                                void (SerialUpdater::*then)())
{
    setCurrentStep(step);
    attemptCommand(step, command, Protocol::kCommandAttempts, refusedText, then);
}

void SerialUpdater::attemptCommand(UpdateSteps step, char command, int attemptsLeft,
                                   const QString &refusedText, void (SerialUpdater::*then)())
{
    if (write(command, 1) == 1) {
        if (then)
            (this->*then)();
        return;
    }
    --attemptsLeft;
    QTimer::singleShot(_timing.commandRetrySleep, this,
                       [this, step, command, attemptsLeft, refusedText, then] {
                           // The update may have ended meanwhile (a lost port, a stop).
                           if (!_updateModeOn || _currentStep != step)
                               return;
                           if (attemptsLeft > 0) {
                               attemptCommand(step, command, attemptsLeft, refusedText, then);
                               return;
                           }
                           failStep(UpdateResult::Reason::CommandRefused, refusedText);
                           doUpdate();
                       });
}

void SerialUpdater::sendFirstBlock()
{
    sendFirmwareBytes(0, Protocol::kBlockSize);
}

void SerialUpdater::doUpdate()
{
    // The steps that wait for one acknowledgement byte: the text for any other answer, the
    // progress text once it came, and what follows it.
    struct AcknowledgedStep
    {
        UpdateSteps step;
        const char *wrongAnswer;
        const char *progress;
        void (SerialUpdater::*next)();
    };
    static const AcknowledgedStep acknowledgedSteps[] = {
        { Syncing, QT_TR_NOOP("Failed to sync instrument!"), QT_TR_NOOP("Erasing flash..."),
          &SerialUpdater::eraseFlash },
        { ErasingFlash, QT_TR_NOOP("Failed to erase flash!"), nullptr, &SerialUpdater::sendLength },
        { SendingFileLength, QT_TR_NOOP("Failed to send data length!"),
          QT_TR_NOOP("Sending update file info..."), &SerialUpdater::updateFirmware },
        { BeginFileTransfer, QT_TR_NOOP("Failed to initiate file transfer!"),
          QT_TR_NOOP("Updating firmware..."), &SerialUpdater::sendFirstBlock },
        { Finishing, QT_TR_NOOP("Failed to restart instrument!"), nullptr,
          &SerialUpdater::doneUpdate },
    };

    // A recovery's sync is judged as its bursts are answered, not at the tick.
    if (_currentStep == Syncing && _course == Course::Recovery)
        return;

    switch (_currentStep) {
    case SendingFileData:
        verifyFirmwareBytes();
        break;
    case FileTransferComplete:
        finishUpdate();
        break;
    case Canceling:
        cancelUpdate();
        break;
    case NotUpdating:
    case Preparing:
        break;
    default:
        // Only the bootloader's own bytes answer it; a firmware reply that came late is text.
        if (!Framing::dropLeadingReplies(_readData) || _readData.isEmpty())
            break;
        for (const AcknowledgedStep &acknowledged : acknowledgedSteps) {
            if (acknowledged.step != _currentStep)
                continue;
            if (read_response()) {
                if (acknowledged.progress)
                    setMessage(tr(acknowledged.progress));
                (this->*acknowledged.next)();
            } else if (_currentStep == Finishing) {
                // The image was verified; only the restart is in doubt. The cancellation follows
                // as after any wrong answer.
                _transferError = true;
                failStep(UpdateResult::Reason::WrongAnswer, tr(acknowledged.wrongAnswer));
                _failure.outcome = UpdateResult::Outcome::RestartNotConfirmed;
            } else {
                failStep(UpdateResult::Reason::WrongAnswer, tr(acknowledged.wrongAnswer));
            }
            break;
        }
        break;
    }
    // A bad acknowledgement leaves the step at Canceling: the cancellation follows shortly, or
    // at the next tick, whichever comes first.
    if (_currentStep == Canceling)
        QTimer::singleShot(_timing.stepDelay, this, &SerialUpdater::doUpdate);
}

void SerialUpdater::cancelUpdate()
{
    const InstrumentState after = stateAfterUpdate(_failure.failedStep, _failure.reason);
    setCurrentStep(NotUpdating);
    setPercent(QStringLiteral("0.0"));
    setUpdateModeOn(false);
    _transferError = false;
    leaveUpdateAs(after);
    UpdateResult result = _failure;
    result.bytesVerified = verifiedImageBytes();
    _failure = UpdateResult();
    QTimer::singleShot(_timing.stepDelay, this, [this, result] {
        emit updateFinished(result);
        emit updateFailed();
    });
}

void SerialUpdater::abortUpdate()
{
    const bool wasUpdating = _updateModeOn;
    const InstrumentState after = stateAfterUpdate(_currentStep, UpdateResult::Reason::None);
    setCurrentStep(NotUpdating);
    setUpdateModeOn(false);
    if (!wasUpdating)
        return;
    leaveUpdateAs(after);
    finishWith(UpdateResult::Outcome::NoBootloaderPort);
}

void SerialUpdater::doneUpdate()
{
    setCurrentStep(NotUpdating);
    setPercent(QStringLiteral("0.0"));
    setUpdateModeOn(false);
    // The restarted firmware has yet to speak for itself.
    leaveUpdateAs(Listening);
    setMessage(QDateTime::currentDateTime().toString(Qt::TextDate) + tr(": Update completed!"));
    finishWith(UpdateResult::Outcome::Succeeded);
    emit updateCompleted();
}

// From the erase on, the old firmware is gone and the bootloader stays until an image is written
// and restarted. Before it, the instrument still holds its firmware; after the restart command,
// the new one may be running. Either way only its answers can tell.
SerialUpdater::InstrumentState SerialUpdater::stateAfterUpdate(int step,
                                                               UpdateResult::Reason reason) const
{
    switch (step) {
    case ErasingFlash:
        // A refused erase command never reached the instrument.
        return reason == UpdateResult::Reason::CommandRefused ? Listening : InBootloader;
    case SendingFileLength:
    case BeginFileTransfer:
    case SendingFileData:
    case FileTransferComplete:
        return InBootloader;
    default:
        return Listening;
    }
}

void SerialUpdater::leaveUpdateAs(InstrumentState state)
{
    if (state == Listening)
        listen();
    else
        setInstrumentState(state);
}

void SerialUpdater::failStep(UpdateResult::Reason reason, const QString &text)
{
    // The first failure is the one that counts; what follows it is its consequence.
    if (_failure.outcome == UpdateResult::Outcome::Succeeded) {
        _failure.outcome = UpdateResult::Outcome::Failed;
        _failure.failedStep = _currentStep;
        _failure.reason = reason;
        _failure.error = text;
    }
    setErrorMessage(text);
    setCurrentStep(Canceling);
}

void SerialUpdater::finishWith(UpdateResult::Outcome outcome)
{
    UpdateResult result = outcome == UpdateResult::Outcome::Failed ? _failure : UpdateResult();
    result.outcome = outcome;
    result.bytesVerified = verifiedImageBytes();
    _failure = UpdateResult();
    emit updateFinished(result);
}
