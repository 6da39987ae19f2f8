// The image itself: its length, the blocks checked against the bootloader's echo, the status
// byte at the end and the restart.
#include "updater/protocol.h"
#include "updater/serialupdater.h"

void SerialUpdater::sendLength()
{
    setCurrentStep(SendingFileLength);
    const QByteArray lengthText = "DATA:" + QByteArray::number(_fileSize) + ':';
    if (!write_command(Protocol::LengthCommand, Protocol::kCommandAttempts)) {
        failStep(UpdateResult::Reason::CommandRefused,
                 tr("Failed to send firmware length opcode!"));
        doUpdate();
        return;
    }
    if (_serial)
        _serial->write(lengthText);
}

void SerialUpdater::updateFirmware()
{
    _bytesVerified = 0;
    setCurrentStep(BeginFileTransfer);
    if (!write_command(Protocol::DataCommand, Protocol::kCommandAttempts)) {
        failStep(UpdateResult::Reason::CommandRefused, tr("Failed to send file data opcode"));
        doUpdate();
    }
}

// One block at a time is read from the image and in flight: the next one goes out once the
// echo of this one has been judged.
void SerialUpdater::sendFirmwareBytes(qint64 start, qint64 blockSize)
{
    if (_currentStep != SendingFileData)
        setCurrentStep(SendingFileData);
    setMessage(QStringLiteral("Sent %1 out of %2 bytes. ").arg(start).arg(_fileSize));
    _binaryFile->seek(start);
    _blockData = _binaryFile->read(blockSize);
    if (!_serial || _serial->write(_blockData) != _blockData.size()) {
        setErrorMessage(tr("Failed to send file data bytes"));
        _transferError = true;
    }
}

void SerialUpdater::verifyFirmwareBytes()
{
    _bytesVerified += _readData.size();
    const float fraction = float(double(_bytesVerified) / double(_fileSize));
    setPercent(QString::number(fraction, 'g', 6));

    if (_bytesVerified < _fileSize) {
        if (_readData != _blockData)
            _transferError = true;
        _readData.clear();
        // The next block starts where the echo ended, which is the end of this block when the
        // echo was complete.
        sendFirmwareBytes(_bytesVerified, Protocol::kBlockSize);
        return;
    }

    // The last block's echo is followed by the bootloader's status byte.
    if (_readData.left(_readData.size() - 1) != _blockData)
        _transferError = true;
    if (_readData.back() != Protocol::TransferOk)
        _transferError = true;
    _readData.clear();
    if (!_transferError) {
        setMessage(tr("Files transfer complete..."));
        setCurrentStep(FileTransferComplete);
        doUpdate();
    } else {
        failStep(UpdateResult::Reason::EchoDiffers,
                 tr("Problem transfering data - Failed to update firmware."));
        doUpdate();
    }
}

void SerialUpdater::finishUpdate()
{
    setCurrentStep(Finishing);
    setMessage(tr("Finishing update and restarting instrument..."));
    const char restart = Protocol::RestartCommand;
    if (_serial && _serial->write(&restart, 1) == 1)
        return;
    sleepFor(Protocol::kRestartFailureSleep);
    setMessage(tr("Failed to restart! Please manually restart instrument."));
    setCurrentStep(NotUpdating);
    setPercent(QStringLiteral("0.0"));
    setUpdateModeOn(false);
    _transferError = false;
    finishWith(UpdateResult::Outcome::RestartNotSent);
}
