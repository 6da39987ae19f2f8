// The image itself: its length, the blocks checked against the bootloader's echo, the status
// byte at the end and the restart.
#include "serial/portcapture.h"
#include "updater/judgement.h"
#include "updater/protocol.h"
#include "updater/serialupdater.h"

// One block at a time is read from the image and in flight: the next one goes out once the
// echo of this one has been verified, so every block starts on a block boundary.
void SerialUpdater::sendFirmwareBytes(qint64 start, qint64 blockSize)
{
    setMessage(tr(stepRow(SendingFileData)->sendingText).arg(start).arg(_fileSize));
    _blockStart = start;
    _binaryFile->seek(start);
    _blockData = _binaryFile->read(blockSize);
    if (PortCapture *capture = portCapture(); capture && blockSize > 0)
        capture->step(QStringLiteral("SendingFileData"), int(start / blockSize));
    if (!_serial || _serial->write(_blockData) != _blockData.size()) {
        // What the port did take is now in the bootloader; nothing may follow it.
        setErrorMessage(tr(stepRow(SendingFileData)->refusedText));
        failTransfer(UpdateResult::Reason::CommandRefused);
    }
}

// The echo is judged against exactly the block last sent. A correct beginning waits for the
// rest, until the line has been quiet for the echo gap; the status byte after the image's last
// block is awaited like an acknowledgement, since the bootloader may check the image first.
void SerialUpdater::verifyFirmwareBytes()
{
    const bool completesImage = _blockStart + _blockData.size() >= _fileSize;
    switch (Judgement::judgeEcho(_blockData, _readData, completesImage)) {
    case Judgement::Echo::Pending:
        if (Judgement::echoIsShort(_blockData, _readData)
            && lineQuietFor(*stepRow(SendingFileData)))
            failTransfer(UpdateResult::Reason::EchoDiffers);
        return;
    case Judgement::Echo::Differs:
    case Judgement::Echo::TooLong:
        failTransfer(UpdateResult::Reason::EchoDiffers);
        return;
    case Judgement::Echo::BadStatus:
        failTransfer(UpdateResult::Reason::BadStatus);
        return;
    case Judgement::Echo::Verified:
        break;
    }

    // Counted in verified blocks; the good status byte counts as one byte more at the end.
    _bytesVerified = _blockStart + _blockData.size() + (completesImage ? 1 : 0);
    const float fraction = float(double(_bytesVerified) / double(_fileSize));
    setPercent(QString::number(fraction, 'g', 6));
    _readData.clear();
    if (!completesImage) {
        sendFirmwareBytes(_bytesVerified, Protocol::kBlockSize);
        return;
    }
    advance(*stepRow(SendingFileData));
}

// A block that failed ends the transfer here: the bootloader gets no further image byte and no
// restart command, so it never takes the rest of the image, shifted, or stray bytes as commands.
void SerialUpdater::failTransfer(UpdateResult::Reason reason)
{
    _transferError = true;
    _readData.clear();
    failStep(reason, tr(stepRow(SendingFileData)->wrongAnswerText));
    doUpdate();
}

bool SerialUpdater::lineQuietFor(const StepRow &row) const
{
    return !row.quietGap || !_lastReceipt.isValid()
            || _lastReceipt.elapsed() >= (_timing.*row.quietGap).count();
}

qint64 SerialUpdater::verifiedImageBytes() const
{
    return qMin(_bytesVerified, _fileSize);
}

void SerialUpdater::finishUpdate()
{
    sendStep(Finishing);
}

void SerialUpdater::endUnsentRestart()
{
    endUpdate(UpdateResult::Outcome::RestartNotSent);
}
