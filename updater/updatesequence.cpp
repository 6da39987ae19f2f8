// The update as a state machine over UpdateSteps: preparation, bootloader entry, sync and erase,
// the dispatch of every receive tick to the current step, and every way an update ends.
#include "updater/protocol.h"
#include "updater/serialupdater.h"

#include <QDateTime>

void SerialUpdater::prepareInstrument()
{
    setMessage(tr("Reading binary file info..."));
    if (!checkUpdateFile()) {
        setErrorMessage(tr("Update aborted: Failed to read binary file info!"));
        setCurrentStep(NotUpdating);
        return;
    }
    setUpdateModeOn(true);
    setPercent(QStringLiteral("0.0"));
    setCurrentStep(Preparing);
    setMessage(tr("Preparing for update..."));

    const QByteArray request =
            _rootNode.toUtf8() + "<PROGRAM>TRUE</PROGRAM>" + endNode(_rootNode).toUtf8();
    _readData.clear();
    _expectedResponse.clear();
    if (_serial)
        _serial->write(request);
    QTimer::singleShot(_timing.stepDelay, this, [this] { emit updateStarted(); });
}

bool SerialUpdater::checkUpdateFile()
{
    if (_rootNode != Protocol::kRq460Root && _rootNode != Protocol::kRq410Root) {
        setErrorMessage(tr("Instrument is not recognized!"));
        _fileSize = 0;
        return false;
    }
    const QString path = _binaryFilesURL.value(_binaryFileIndex);
    if (_binaryFile) {
        _binaryFile->close();
        _binaryFile->setFileName(path);
    } else {
        _binaryFile = new QFile(path);
    }
    if (!_binaryFile->open(QIODevice::ReadOnly)) {
        setErrorMessage(tr("Failed to open binary file"));
        _fileSize = 0;
        return false;
    }
    _fileSize = _binaryFile->size();
    return true;
}

void SerialUpdater::startUpdate()
{
    setPercent(QStringLiteral("0.0"));
    // Whatever the instrument said since the update request is not an answer to the bootloader.
    _readData.clear();
    _expectedResponse.clear();
    setMessage(tr("Syncing baud rate..."));
    syncComms();
}

void SerialUpdater::syncComms()
{
    setCurrentStep(Syncing);
    if (!write_command(Protocol::SyncCommand, Protocol::kCommandAttempts)) {
        failStep(UpdateResult::Reason::CommandRefused, tr("Failed to send sync command"));
        doUpdate();
    }
}

void SerialUpdater::eraseFlash()
{
    setCurrentStep(ErasingFlash);
    if (!write_command(Protocol::EraseCommand, Protocol::kCommandAttempts)) {
        failStep(UpdateResult::Reason::CommandRefused, tr("Failed to erase instrument flash!"));
        doUpdate();
    }
}

void SerialUpdater::doUpdate()
{
    switch (_currentStep) {
    case Syncing:
        if (read_response()) {
            setMessage(tr("Erasing flash..."));
            eraseFlash();
        } else {
            failStep(UpdateResult::Reason::WrongAnswer, tr("Failed to sync instrument!"));
        }
        break;
    case ErasingFlash:
        if (read_response()) {
            sendLength();
        } else {
            failStep(UpdateResult::Reason::WrongAnswer, tr("Failed to erase flash!"));
        }
        break;
    case SendingFileLength:
        if (read_response()) {
            setMessage(tr("Sending update file info..."));
            updateFirmware();
        } else {
            failStep(UpdateResult::Reason::WrongAnswer, tr("Failed to send data length!"));
        }
        break;
    case BeginFileTransfer:
        if (read_response()) {
            setMessage(tr("Updating firmware..."));
            sendFirmwareBytes(0, Protocol::kBlockSize);
        } else {
            failStep(UpdateResult::Reason::WrongAnswer, tr("Failed to initiate file transfer!"));
        }
        break;
    case SendingFileData:
        verifyFirmwareBytes();
        break;
    case FileTransferComplete:
        finishUpdate();
        break;
    case Finishing:
        if (read_response()) {
            doneUpdate();
        } else {
            _transferError = true;
            failStep(UpdateResult::Reason::WrongAnswer, tr("Failed to restart instrument!"));
        }
        break;
    case Canceling:
        cancelUpdate();
        break;
    case NotUpdating:
    case Preparing:
        break;
    }
    // A bad acknowledgement leaves the step at Canceling: the cancellation follows shortly, or
    // at the next tick, whichever comes first.
    if (_currentStep == Canceling)
        QTimer::singleShot(_timing.stepDelay, this, &SerialUpdater::doUpdate);
}

void SerialUpdater::cancelUpdate()
{
    setCurrentStep(NotUpdating);
    setPercent(QStringLiteral("0.0"));
    setUpdateModeOn(false);
    _transferError = false;
    UpdateResult result = _failure;
    result.bytesVerified = _bytesVerified;
    _failure = UpdateResult();
    QTimer::singleShot(_timing.stepDelay, this, [this, result] {
        emit updateFinished(result);
        emit updateFailed();
    });
}

void SerialUpdater::abortUpdate()
{
    const bool wasUpdating = _updateModeOn;
    setCurrentStep(NotUpdating);
    setUpdateModeOn(false);
    if (wasUpdating)
        finishWith(UpdateResult::Outcome::NoBootloaderPort);
}

void SerialUpdater::doneUpdate()
{
    setCurrentStep(NotUpdating);
    setPercent(QStringLiteral("0.0"));
    setUpdateModeOn(false);
    setMessage(QDateTime::currentDateTime().toString(Qt::TextDate) + tr(": Update completed!"));
    finishWith(UpdateResult::Outcome::Succeeded);
    emit updateCompleted();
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
    result.bytesVerified = _bytesVerified;
    _failure = UpdateResult();
    emit updateFinished(result);
}
