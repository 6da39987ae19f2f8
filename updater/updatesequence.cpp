// The update as a state machine over UpdateSteps: preparation, bootloader entry, sync and erase,
// the dispatch of every receive tick to the current step, and every way an update ends.
#include "firmware/instrumentchecks.h"
#include "updater/framing.h"
#include "updater/protocol.h"
#include "updater/serialupdater.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>

namespace {

// A preparation refused for `reason`, as the user was told it.
UpdateResult refuse(UpdateResult::Reason reason, const QString &text)
{
    UpdateResult refused;
    refused.reason = reason;
    refused.error = text;
    return refused;
}

} // namespace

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
    UpdateResult refused = checkUpdateFile();
    if (refused.reason != UpdateResult::Reason::None) {
        // checkUpdateFile() said why, in its own words.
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
    setLeftInBootloader(false);
    _left = InstrumentLeft::Untouched;
    // Nothing of an earlier update counts for this one, however it ends.
    _bytesVerified = 0;
    setUpdateModeOn(true);
    setPercent(QStringLiteral("0.0"));
    setCurrentStep(Preparing);
    setMessage(tr("Preparing for update..."));
    _readData.clear();
    return true;
}

// An update goes only to the instrument that identified itself on this connection: a port that
// was lost and came back may hold another instrument, or one in its bootloader, or nothing. A
// recovery goes only where no firmware answers. No reason: neither stands in the way.
UpdateResult SerialUpdater::refusal(Course course) const
{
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
    return packageRefusal(course);
}

// A package goes only to a model it names, and only over a version not older than its minimum.
// Whether an older version may go over a newer one, the caller asked already (the window's
// second confirmation, --allow-downgrade); a bootloader tells neither model nor version, so a
// recovery is checked by its caller.
UpdateResult SerialUpdater::packageRefusal(Course course) const
{
    const FirmwareEntry entry = firmware();
    if (entry.isBuiltIn() || course == Course::Recovery || !_imagePathForTesting.isEmpty())
        return {};
    const InstrumentModel *model = recognisedModel();
    const std::optional<QString> installed =
            _embver.isEmpty() ? std::nullopt : std::optional<QString>(_embver);
    const PackageVerdict verdict =
            InstrumentChecks::all(entry, model ? QString(model->title) : _title, installed, true);
    if (verdict.isAccepted())
        return {};
    return refuse(UpdateResult::Reason::PackageRefused,
                  verdict.line() + tr(", so nothing was sent."));
}

// The front end reopens the port for the bootloader on this signal, and checks that the update
// is still on before it does.
void SerialUpdater::emitUpdateStartedLater()
{
    QTimer::singleShot(_timing.stepDelay, this, [this] { emit updateStarted(); });
}

// No reason: the model is known and its image opens. On failure the text goes to the user at
// once, and the reason is the refusal's.
UpdateResult SerialUpdater::checkUpdateFile()
{
    const auto shownRefusal = [this](UpdateResult::Reason reason, const QString &text) {
        setErrorMessage(text);
        _fileSize = 0;
        return refuse(reason, text);
    };
    if (!recognisedModel())
        return shownRefusal(UpdateResult::Reason::NotRecognised, notRecognisedText());
    delete _binaryFile;
    _binaryFile = nullptr;
    const FirmwareEntry entry = firmware();
    if (_imagePathForTesting.isEmpty() && !entry.isBuiltIn()) {
        // A package's bytes were verified as it was read; the file is not read again.
        _packageImage = entry.imageBytes();
        auto *buffer = new QBuffer;
        buffer->setData(_packageImage);
        _binaryFile = buffer;
    } else {
        _binaryFile = new QFile(_imagePathForTesting.isEmpty() ? entry.path : _imagePathForTesting);
    }
    if (!_binaryFile->open(QIODevice::ReadOnly))
        return shownRefusal(UpdateResult::Reason::ImageUnreadable,
                            tr("Failed to open binary file"));
    _fileSize = _binaryFile->size();
    return {};
}

void SerialUpdater::startUpdate()
{
    // Only an update or recovery that passed its preparation talks to the bootloader.
    if (!_updateModeOn)
        return;
    setPercent(QStringLiteral("0.0"));
    // Whatever the instrument said since the update request is not an answer to the bootloader.
    _readData.clear();
    syncComms();
}

void SerialUpdater::syncComms()
{
    if (_course == Course::Recovery) {
        // The bootloader may be anywhere in an earlier exchange; its answer to one sync, or the
        // lack of one, tells.
        enterStep(*stepRow(Syncing));
        _syncBytesSent = 0;
        sendSyncBurst(1);
        return;
    }
    sendStep(Syncing);
}

void SerialUpdater::enterStep(const StepRow &row)
{
    stopOffers();
    if (row.announceText)
        setMessage(tr(row.announceText));
    setCurrentStep(row.step);
    // The data step's text names the block going out, and comes with each block.
    if (row.sendingText && row.sends != Sends::Blocks)
        setMessage(tr(row.sendingText));
    // The time its answer is given starts as the step's first byte goes out; the answer awaited
    // is the row's own.
    restartResponseDeadline();
}

void SerialUpdater::sendStep(UpdateSteps step)
{
    const StepRow &row = *stepRow(step);
    enterStep(row);
    if (row.sends == Sends::Blocks)
        sendFirmwareBytes(0, Protocol::kBlockSize);
    else
        attemptCommand(row, row.attempts);
}

// A port that refuses the command byte is tried again, a retry pause apart, and after the last
// refusal's pause the step has failed. The pauses are timers, not sleeps: several instruments
// share the event loop, and one port's trouble must not hold up the others (or the window).
void SerialUpdater::attemptCommand(const StepRow &row, int attemptsLeft)
{
    if (write_command(row.command, attemptsLeft)) {
        if (row.frame && _serial)
            _serial->write(QString::fromLatin1(row.frame).arg(_fileSize).toLatin1());
        if (_offers++ == 0)
            _sinceFirstOffer.start();
        if (offersAgain(row))
            _offerTimer.start(_timing.*row.offerAgain);
        return;
    }
    if (attemptsLeft < 1) {
        refuseStep(row);
        return;
    }
    QTimer::singleShot(_timing.*row.retryPause, this, [this, &row, attemptsLeft] {
        // The update may have ended meanwhile (a lost port, a stop).
        if (_updateModeOn && _currentStep == row.step)
            attemptCommand(row, attemptsLeft - 1);
    });
}

void SerialUpdater::refuseStep(const StepRow &row)
{
    if (row.imageIn) {
        endUnsentRestart();
        return;
    }
    failStep(UpdateResult::Reason::CommandRefused, tr(row.refusedText));
    doUpdate();
}

void SerialUpdater::doUpdate()
{
    // A recovery's sync is judged as its bursts are answered, not at the tick.
    if (_currentStep == Syncing && _course == Course::Recovery)
        return;

    switch (_currentStep) {
    case SendingFileData:
        verifyFirmwareBytes();
        break;
    case Canceling:
        cancelUpdate();
        break;
    default:
        if (const StepRow *row = stepRow(_currentStep))
            judgeAnswer(*row);
        break;
    }
    // A bad acknowledgement leaves the step at Canceling: the cancellation follows shortly, or
    // at the next tick, whichever comes first.
    if (_currentStep == Canceling)
        QTimer::singleShot(_timing.stepDelay, this, &SerialUpdater::doUpdate);
}

void SerialUpdater::judgeAnswer(const StepRow &row)
{
    // Only the bootloader's own bytes answer it; a firmware reply that came late is text.
    if (!Framing::dropLeadingReplies(_readData) || _readData.isEmpty())
        return;
    if (_drainingOffers) {
        drainOffers(row);
        return;
    }
    if (!read_response(row)) {
        failStep(UpdateResult::Reason::WrongAnswer, tr(row.wrongAnswerText));
        return;
    }
    if (_offers > 1)
        drainOffers(row);
    else
        advance(row);
}

void SerialUpdater::advance(const StepRow &row)
{
    if (row.progressText)
        setMessage(tr(row.progressText));
    proceedTo(row.next);
}

void SerialUpdater::proceedTo(UpdateSteps step)
{
    switch (step) {
    case NotUpdating:
        doneUpdate();
        return;
    case FileTransferComplete:
        setCurrentStep(FileTransferComplete);
        finishUpdate();
        return;
    default:
        sendStep(step);
        return;
    }
}

// Once the image is in, only the restart is in doubt, and silence says the same as a wrong answer.
QString SerialUpdater::noAnswerText(const StepRow &row) const
{
    return row.imageIn ? tr(row.wrongAnswerText) : tr("Instrument is not responding!");
}

void SerialUpdater::cancelUpdate()
{
    endUpdate(_failure.outcome);
}

void SerialUpdater::abortUpdate()
{
    endUpdate(UpdateResult::Outcome::NoBootloaderPort);
}

void SerialUpdater::doneUpdate()
{
    endUpdate(UpdateResult::Outcome::Succeeded);
}

// The one way out of an update. A failure is announced a step delay later, as the window has
// always shown it; the other endings at once. An abandoned preparation keeps its progress text
// and percent: the window that gave it up says what happened instead.
void SerialUpdater::endUpdate(UpdateResult::Outcome outcome)
{
    const bool wasUpdating = _updateModeOn;
    const bool failed = outcome == UpdateResult::Outcome::Failed
            || outcome == UpdateResult::Outcome::RestartNotConfirmed;
    const InstrumentLeft after = leftIfEndedNow(outcome);
    stopOffers();

    if (outcome == UpdateResult::Outcome::RestartNotSent)
        setMessage(tr(stepRow(Finishing)->refusedText));
    setCurrentStep(NotUpdating);
    if (outcome != UpdateResult::Outcome::NoBootloaderPort)
        setPercent(QStringLiteral("0.0"));
    setUpdateModeOn(false);
    _transferError = false;
    if (!wasUpdating)
        return;
    _left = after;
    leaveUpdateAs(after);
    if (outcome == UpdateResult::Outcome::Succeeded)
        setMessage(QDateTime::currentDateTime().toString(Qt::TextDate) + tr(": Update completed!"));

    UpdateResult result = failed ? _failure : UpdateResult();
    result.outcome = outcome;
    result.bytesVerified = verifiedImageBytes();
    result.left = after;
    _failure = UpdateResult();
    if (failed) {
        QTimer::singleShot(_timing.stepDelay, this, [this, result] {
            emit updateFinished(result);
            emit updateFailed();
        });
        return;
    }
    emit updateFinished(result);
    if (outcome == UpdateResult::Outcome::Succeeded)
        emit updateCompleted();
}

// An abort can overtake the cancel of a failure already on record: the instrument is where that
// failure left it, not where the cancel had got to. A restart that the port refused never reached
// the bootloader, which waits with the image in; a success had its restart acknowledged.
InstrumentLeft SerialUpdater::leftIfEndedNow(UpdateResult::Outcome outcome) const
{
    if (_failure.outcome != UpdateResult::Outcome::Succeeded)
        return stateAfterUpdate(_failure.failedStep,
                                _failure.reason == UpdateResult::Reason::CommandRefused
                                        ? Reached::NotSent
                                        : Reached::Sent);
    switch (outcome) {
    case UpdateResult::Outcome::Succeeded:
        return stateAfterUpdate(_currentStep, Reached::Answered);
    case UpdateResult::Outcome::RestartNotSent:
        return stateAfterUpdate(_currentStep, Reached::NotSent);
    default:
        return stateAfterUpdate(_currentStep, Reached::Sent);
    }
}

InstrumentLeft SerialUpdater::whereLeft() const
{
    if (_updateModeOn)
        return leftIfEndedNow(UpdateResult::Outcome::NoBootloaderPort);
    return _left;
}

// Without a firmware the instrument answers no query: the window offers Recover, and nothing is
// taken to answer until a firmware does.
void SerialUpdater::leaveUpdateAs(InstrumentLeft left)
{
    const bool noFirmware = left == InstrumentLeft::Erased || left == InstrumentLeft::ImageIn;
    setLeftInBootloader(noFirmware);
    if (noFirmware)
        setInstrumentState(InBootloader);
    else
        listen();
}

void SerialUpdater::failStep(UpdateResult::Reason reason, const QString &text)
{
    const StepRow *row = stepRow(_currentStep);
    const bool imageIn = row && row->imageIn;
    if (imageIn)
        _transferError = true;
    // The first failure is the one that counts; what follows it is its consequence.
    if (_failure.outcome == UpdateResult::Outcome::Succeeded) {
        _failure.outcome = imageIn ? UpdateResult::Outcome::RestartNotConfirmed
                                   : UpdateResult::Outcome::Failed;
        _failure.failedStep = _currentStep;
        _failure.reason = reason;
        _failure.error = text;
    }
    setErrorMessage(text);
    setCurrentStep(Canceling);
}
