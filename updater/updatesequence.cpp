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
        setErrorMessage(tr("Failed to send sync command"));
        setCurrentStep(Canceling);
        doUpdate();
    }
}

void SerialUpdater::eraseFlash()
{
    setCurrentStep(ErasingFlash);
    if (!write_command(Protocol::EraseCommand, Protocol::kCommandAttempts)) {
        setErrorMessage(tr("Failed to erase instrument flash!"));
        setCurrentStep(Canceling);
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
            setErrorMessage(tr("Failed to sync instrument!"));
            setCurrentStep(Canceling);
        }
        break;
    case ErasingFlash:
        if (read_response()) {
            sendLength();
        } else {
            setErrorMessage(tr("Failed to erase flash!"));
            setCurrentStep(Canceling);
        }
        break;
    case SendingFileLength:
        if (read_response()) {
            setMessage(tr("Sending update file info..."));
            updateFirmware();
        } else {
            setErrorMessage(tr("Failed to send data length!"));
            setCurrentStep(Canceling);
        }
        break;
    case BeginFileTransfer:
        if (read_response()) {
            setMessage(tr("Updating firmware..."));
            sendFirmwareBytes(0, Protocol::kBlockSize);
        } else {
            setErrorMessage(tr("Failed to initiate file transfer!"));
            setCurrentStep(Canceling);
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
            setErrorMessage(tr("Failed to restart instrument!"));
            _transferError = true;
            setCurrentStep(Canceling);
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
    QTimer::singleShot(_timing.stepDelay, this, [this] { emit updateFailed(); });
}

void SerialUpdater::abortUpdate()
{
    setCurrentStep(NotUpdating);
    setUpdateModeOn(false);
}

void SerialUpdater::doneUpdate()
{
    setCurrentStep(NotUpdating);
    setPercent(QStringLiteral("0.0"));
    setUpdateModeOn(false);
    setMessage(QDateTime::currentDateTime().toString(Qt::TextDate) + tr(": Update completed!"));
    emit updateCompleted();
}
