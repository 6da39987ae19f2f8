#include "session/instrumentsession.h"

#include "firmware/instrumentchecks.h"
#include "serial/portcapture.h"
#include "session/coursetexts.h"
#include "session/plaintext.h"
#include "session/portaccess.h"
#include "session/recoveryprobe.h"
#include "updater/protocol.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>

namespace {

// A bootloader acknowledges a sync within milliseconds.
constexpr std::chrono::milliseconds kBootloaderProbe { 1000 };
// The probe's port opening and the answer's reading on top of that.
constexpr std::chrono::milliseconds kProbeMargin { 1000 };
// The identification bound in whole seconds, as the messages give it.
constexpr int kIdentifySeconds =
        int(std::chrono::duration_cast<std::chrono::seconds>(InstrumentSession::kIdentifyDeadline)
                    .count());

} // namespace

InstrumentSession::InstrumentSession(const QString &portName, int baudRateIndex, int firmwareIndex,
                                     std::optional<SerialUpdater::Timing> timing, QObject *parent)
    : QObject(parent), _portName(portName), _course(_io, _updater),
      _timing(timing.value_or(SerialUpdater::defaultTiming()))
{
    // Version and serial number are asked as soon as the instrument said who it is, not at the
    // poll's first tick: a line of instruments waits for nothing that the instrument does not.
    _course.setAsksAtOnce(true);
    // The tool names the port itself, as the window's "Manual Port" does.
    _io.setManualEnabled(true);
    _io.setManualPortName(portName);
    _io.setBaudRateIndex(baudRateIndex);
    _firmwareChosen = firmwareIndex >= 0;
    if (firmwareIndex >= 0) {
        _updater.setBinaryFileIndex(firmwareIndex);
        _progress.setImageSize(_updater.firmware().size);
    }
    if (timing)
        _updater.setTimingForTesting(*timing);

    _identifyDeadline.setSingleShot(true);
    _identifyDeadline.setInterval(kIdentifyDeadline);
    connect(&_identifyDeadline, &QTimer::timeout, this, &InstrumentSession::identifyDeadlinePassed);

    _comebackDeadline.setSingleShot(true);
    _comebackDeadline.setInterval(kComebackDeadline);
    connect(&_comebackDeadline, &QTimer::timeout, this, &InstrumentSession::comebackDeadlinePassed);

    wireToTheCourse();
}

QString InstrumentSession::paceName() const
{
    return pacing() == SerialUpdater::Pacing::Prompt ? QStringLiteral("prompt")
                                                     : QStringLiteral("tick");
}

void InstrumentSession::setRecovery(bool recovery)
{
    _recovery = recovery;
    _identifyDeadline.setInterval(recovery ? kFirmwareProbe : kIdentifyDeadline);
}

void InstrumentSession::setCapture(PortCapture *capture)
{
    _capture = capture;
    _capturedInstrument.clear();
    _io.setCapture(capture);
}

void InstrumentSession::setVerification(bool verify, std::chrono::milliseconds deadline)
{
    _verify = verify;
    _comebackDeadline.setInterval(deadline);
}

QString InstrumentSession::firmwareLabel() const
{
    return _updater.firmware().label;
}

void InstrumentSession::usePackage(const FirmwarePackage &package, bool allowDowngrade)
{
    _allowDowngrade = allowDowngrade;
    _firmwareChosen = true;
    _updater.setBinaryFileIndex(_updater.addPackage(package));
    _progress.setImageSize(_updater.firmware().size);
}

std::optional<QString> InstrumentSession::knownInstalledVersion() const
{
    // Only a version from a well-formed reply decides, and none once the firmware was replaced.
    const QString version = installedVersion();
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

PackageVerdict InstrumentSession::packageVerdict() const
{
    const FirmwareEntry entry = _updater.firmware();
    if (entry.isBuiltIn())
        return {};
    if (_recovery) {
        // A bootloader tells no version: an older package may bring the instrument back, but the
        // model and the minimum version still hold.
        const PackageVerdict model = InstrumentChecks::model(entry, _recoveryModel);
        if (!model.isAccepted())
            return model;
        return InstrumentChecks::minimumVersion(entry, knownInstalledVersion());
    }
    const InstrumentModel *model = _updater.recognisedModel();
    return InstrumentChecks::all(entry, model ? QString(model->title) : _updater.title(),
                                 knownInstalledVersion(), _allowDowngrade);
}

bool InstrumentSession::refuseUnfitPackage()
{
    if (_phase != Phase::Ready)
        return false;
    const PackageVerdict verdict = packageVerdict();
    if (verdict.isAccepted())
        return false;
    error(verdict.line());
    finish(verdict.failed == PackageCheck::Model ? Outcome::WrongModel : Outcome::PackageRefused);
    return true;
}

bool InstrumentSession::updateBegun() const
{
    const Phase phase = _phase == Phase::Finished ? _endedIn : _phase;
    return phase == Phase::Updating || phase == Phase::Verifying;
}

// The course asks the questions and runs the update; the session follows it to its outcome.
void InstrumentSession::wireToTheCourse()
{
    connect(&_io, &SerialPortIO::portOpen, this, &InstrumentSession::onPortOpen);
    connect(&_io, &SerialPortIO::showMessage, this, &InstrumentSession::onOpenFailure);
    connect(&_course, &UpdateCourse::progressText, this,
            [this](const QString &text) { say(SessionEvent::Kind::Message, text); });
    connect(&_course, &UpdateCourse::updatePortFailed, this, [this] {
        // The window's words, with the way back from here.
        error(WindowCourse::updatePortFailed(recoverCommand()));
        error(WindowCourse::failedToUpdate());
    });
    // The probe opens the bootloader port outside any update, which the course leaves alone.
    connect(&_io, &SerialPortIO::bootloaderOn, this, [this] {
        if (!_probing)
            return;
        // A sync changes nothing in the instrument: harmless to ask with.
        _io.serialport()->write(&Protocol::SyncCommand, 1);
        QTimer::singleShot(kBootloaderProbe, this, &InstrumentSession::judgeBootloaderProbe);
    });
    connect(&_io, &SerialPortIO::bootloaderFailed, this, [this] {
        if (_probing)
            judgeBootloaderProbe();
    });
    // A restarted instrument that stays silent at the query speed may have come back in its
    // bootloader: it is asked as info asks, once, while the wait still has room for it.
    connect(&_updater, &SerialUpdater::instrumentStateChanged, this, [this] {
        if (_phase == Phase::Verifying && !_probedAfterRestart && !_probing && _io.connected()
            && _updater.instrumentState() == SerialUpdater::Silent
            && _comebackDeadline.remainingTimeAsDuration() > kBootloaderProbe + kProbeMargin) {
            _probedAfterRestart = true;
            startBootloaderProbe();
        }
    });

    // The instrument's error replies and unreadable replies belong to this port's record, not to
    // the process's standard output.
    _updater.setDiagnosticsPrinted(false);
    connect(&_updater, &SerialUpdater::diagnostic, this, &InstrumentSession::error);
    connect(&_updater, &SerialUpdater::errorMessageChanged, this,
            [this] { error(_updater.errorMessage()); });
    connect(&_updater, &SerialUpdater::messageChanged, this, [this] {
        if (_updater.message().isEmpty())
            return;
        _lastMessage = _updater.message();
        say(SessionEvent::Kind::Message, _lastMessage);
    });
    connect(&_updater, &SerialUpdater::currentStepChanged, this, &InstrumentSession::onStepChanged);
    connect(&_updater, &SerialUpdater::percentChanged, this, &InstrumentSession::onPercentChanged);
    connect(&_updater, &SerialUpdater::updateModeOnChanged, this, [this] {
        // The preparation passed: the update request (or, for a recovery, the erase of the
        // bootloader's flash) is on its way, and from here on the instrument has no firmware
        // until the whole image is in.
        if (_phase == Phase::Confirming && _updater.updateModeOn())
            _phase = Phase::Updating;
    });
    connect(&_updater, &SerialUpdater::updateRefused, this, &InstrumentSession::onUpdateRefused);
    connect(&_updater, &SerialUpdater::updateFinished, this, &InstrumentSession::onUpdateFinished);
    connect(&_updater, &SerialUpdater::portLost, this, &InstrumentSession::onPortLost);
    connect(&_updater, &SerialUpdater::titleChanged, this, [this] {
        if (_phase == Phase::Verifying)
            _comeback.noteAnswered();
    });
    connect(&_updater, &SerialUpdater::embverChanged, this, &InstrumentSession::checkIdentified);
    connect(&_updater, &SerialUpdater::tavrixSerialNumChanged, this,
            &InstrumentSession::checkIdentified);
    // A reply that is not well-formed may carry a value it does not deliver.
    connect(&_updater, &SerialUpdater::heardChanged, this, &InstrumentSession::checkIdentified);
}

void InstrumentSession::onPortOpen()
{
    if (_phase != Phase::Connecting)
        return;
    _phase = Phase::Identifying;
    _identifyDeadline.start();
    say(SessionEvent::Kind::Connected);
}

void InstrumentSession::onOpenFailure(const QString &text)
{
    if (_phase == Phase::Verifying) {
        reopenWhileWaiting(text);
        return;
    }
    if (_phase != Phase::Connecting) {
        error(text);
        return;
    }
    error(openFailureText(_portName, text, _io.serialport()->error(),
                          _io.serialport()->errorString()));
    finish(Outcome::ConnectionFailed);
}

void InstrumentSession::onStepChanged()
{
    if (_phase != Phase::Updating)
        return;
    if (_updater.currentStep() == _closePortAtStep)
        _io.serialport()->close();
    if (_updater.currentStep() == SerialUpdater::SendingFileData)
        _progress.startClock();
    say(SessionEvent::Kind::Step);
}

void InstrumentSession::onPortLost()
{
    _io.closePort();
    // During an update the engine ends it and says how; before one, the port is over; after the
    // restart, the instrument is coming back as a new device. During the confirmation delay the
    // engine refuses the preparation on the closed port.
    if (_phase == Phase::Connecting || _phase == Phase::Identifying || _phase == Phase::Ready)
        finish(Outcome::ConnectionFailed);
    else if (_phase == Phase::Verifying)
        reopenWhileWaiting(_updater.errorMessage());
}

void InstrumentSession::connectAndIdentify()
{
    if (_phase != Phase::Idle)
        return;
    _sinceStart.start();
    _startedAt = QDateTime::currentDateTime();
    _phase = Phase::Connecting;
    say(SessionEvent::Kind::Connecting);
    // Ten attempts cannot turn a file into a port.
    if (const QString problem = notASerialPort(_portName); !problem.isEmpty()) {
        error(problem);
        finish(Outcome::ConnectionFailed);
        return;
    }
    _io.openPort();
}

bool InstrumentSession::bothHeard() const
{
    return _updater.versionHeard() != SerialUpdater::Heard::Nothing
            && _updater.serialNumberHeard() != SerialUpdater::Heard::Nothing;
}

QStringList InstrumentSession::doubts() const
{
    QStringList why;
    if (_updater.versionHeard() == SerialUpdater::Heard::NotWellFormed)
        why << PlainText::notKnown(QStringLiteral("version"), _updater.embver(),
                                   _updater.versionDoubt());
    if (_updater.serialNumberHeard() == SerialUpdater::Heard::NotWellFormed)
        why << PlainText::notKnown(QStringLiteral("serial number"), _updater.tavrixSerialNum(),
                                   _updater.serialNumberDoubt());
    return why;
}

// Identified once both values came. One that came only in a reply that was not well-formed is
// recorded as unknown, with the reason, and decides nothing (already current, whose record).
void InstrumentSession::checkIdentified()
{
    if (_phase == Phase::Verifying) {
        judgeVerification();
        return;
    }
    if (_phase != Phase::Identifying || !bothHeard())
        return;
    if (_recovery) {
        refuseRecovery();
        return;
    }
    _identifyDeadline.stop();
    _versionBefore = installedVersion();
    for (const QString &text : doubts())
        error(text);
    _updater.closeReplyProblems();
    _phase = Phase::Ready;
    captureInstrument();
    say(SessionEvent::Kind::Identified);
}

void InstrumentSession::refuseRecovery()
{
    _identifyDeadline.stop();
    _versionBefore = installedVersion();
    captureInstrument();
    error(firmwareRunningText(_portName, _updater.title(), installedVersion(), serialNumber()));
    finish(Outcome::FirmwareRunning);
}

void InstrumentSession::identifyDeadlinePassed()
{
    if (_phase != Phase::Identifying)
        return;
    if (_recovery) {
        // Whatever answered the identification query is a firmware, of whatever model.
        if (!_updater.title().isEmpty()) {
            refuseRecovery();
            return;
        }
        _phase = Phase::Ready;
        say(SessionEvent::Kind::NoFirmware, noFirmwareText());
        return;
    }
    if (_updater.title().isEmpty()) {
        probeForBootloader();
    } else if (!_updater.recognisedModel()) {
        captureInstrument();
        // The engine asks for version and serial number only in the two models' envelopes, so
        // an instrument that answers under another root never completes its identification.
        error(notRecognisedText() + QStringLiteral(" (it answers as %1)").arg(_updater.title()));
        finish(Outcome::NotRecognised);
    } else {
        captureInstrument();
        error(QStringLiteral("The %1 did not report its version and serial number within %2 s.")
                      .arg(_updater.title())
                      .arg(kIdentifySeconds));
        finish(Outcome::NoAnswer);
    }
}

// Silence may be a bootloader that a failed update left behind: it cannot answer the queries,
// but it answers a sync, which changes nothing.
void InstrumentSession::probeForBootloader()
{
    _updater.closeReplyProblems();
    _phase = Phase::Probing;
    startBootloaderProbe();
}

void InstrumentSession::startBootloaderProbe()
{
    _probing = true;
    _course.stopPolling();
    _io.openUpdatePort();
}

QString InstrumentSession::bootloaderAnswersText() const
{
    return QStringLiteral("No firmware answers on %1, but a bootloader does: the instrument is "
                          "waiting in its bootloader. Run: %2%3")
            .arg(_portName, recoverCommand(),
                 _firmwareChosen
                         ? QString()
                         : QStringLiteral(", with LABEL the image it needs (%1)")
                                   .arg(SerialUpdater::_binaryFiles.join(QStringLiteral(" or "))));
}

void InstrumentSession::judgeBootloaderProbe()
{
    if (!_probing)
        return;
    _probing = false;
    const bool found = _io.connected() && _updater.receiveBuffer().contains(Protocol::SyncAck);
    // Back at the line speed it was asked at, as the port was found.
    _io.restoreQuerySettings();
    if (_phase == Phase::Verifying) {
        if (found) {
            // The image went in, and still only the bootloader answers: a whole image written
            // again by the bootloader (recover) is the way back.
            _bootloaderFound = true;
            report(bootloaderAnswersText());
            finish(Outcome::UpdateFailed);
            return;
        }
        // Met again as a newly connected instrument, for the rest of the wait.
        _io.openPort();
        return;
    }
    if (_phase != Phase::Probing)
        return;
    _bootloaderFound = found;
    if (_bootloaderFound)
        error(bootloaderAnswersText());
    else
        error(QStringLiteral("No answer from the instrument within %1 s.").arg(kIdentifySeconds));
    finish(Outcome::NoAnswer);
}

// Read as the update ends, and as the session is stopped: the engine's decision, made once from
// its steps' facts, is the one the texts, the record and the exit code follow.
void InstrumentSession::noteWhereLeft(InstrumentLeft left)
{
    _left = left;
}

QString InstrumentSession::recoverCommand() const
{
    // Without a chosen image (info) the user puts in the one the instrument needs: a placeholder
    // that no shell takes for anything and the tool refuses as it stands.
    const QString image = _firmwareChosen ? imageOption() : QStringLiteral("--firmware LABEL");
    return QStringLiteral("%1 recover --port %2 %3")
            .arg(QCoreApplication::applicationName(), _portName, image);
}

QString InstrumentSession::imageOption() const
{
    const FirmwareEntry entry = firmware();
    if (entry.isBuiltIn())
        return QStringLiteral("--firmware ") + entry.label;
    return QStringLiteral("--firmware-file ") + entry.path;
}

void InstrumentSession::beginUpdate()
{
    if (_phase != Phase::Ready || refuseUnfitPackage())
        return;
    _phase = Phase::Confirming;
    _course.confirm(_recovery ? UpdateCourse::Preparation::Recovery
                              : UpdateCourse::Preparation::Update);
}

// A refused preparation sent nothing and leaves update mode off; the engine's texts were
// reported as they came.
void InstrumentSession::onUpdateRefused(const UpdateResult &result)
{
    if (_phase != Phase::Confirming)
        return;
    switch (result.reason) {
    case UpdateResult::Reason::NotRecognised:
        finish(Outcome::NotRecognised);
        break;
    case UpdateResult::Reason::PackageRefused:
        finish(Outcome::PackageRefused);
        break;
    default:
        finish(Outcome::UpdateFailed);
        break;
    }
}

void InstrumentSession::stop()
{
    if (isFinished())
        return;
    _course.withdraw();
    // The engine's ending of the aborted update is not this session's: a stop ends it in its own
    // words.
    disconnect(&_updater, &SerialUpdater::updateFinished, this, nullptr);
    if (_updater.updateModeOn())
        _updater.abortUpdate();
    // Also after an update that has just failed: the engine knows where it left the instrument
    // before it reports the failure, and that report is no longer heard.
    if (updateBegun() && _phase != Phase::Verifying)
        noteWhereLeft(_updater.whereLeft());
    // Whatever the engine still had to write goes out before the port closes.
    _io.closePort();
    if (_phase == Phase::Verifying) {
        report(QStringLiteral("Stopped before the restarted instrument reported its version."));
        finish(Outcome::NotVerified);
    } else if (updateBegun() && _left == InstrumentLeft::RestartSent) {
        // The restart went out after a verified image: no evidence puts it in its bootloader.
        report(QStringLiteral("Stopped after the image was written and verified, before the "
                              "instrument confirmed its restart."));
        report(restartNotConfirmedText());
        finish(Outcome::ManualRestart);
    } else if (updateBegun()) {
        report(QStringLiteral("Interrupted: the instrument is left in its bootloader. Run: %1")
                       .arg(recoverCommand()));
        finish(Outcome::Interrupted);
    } else {
        finish(Outcome::Stopped);
    }
}

double InstrumentSession::estimatedSecondsLeft() const
{
    return _progress.estimatedSecondsLeft(
            TransferProgress::secondsPerBlock(pacing(), _timing.receiveTick));
}

void InstrumentSession::conclude(Outcome outcome, const QString &why)
{
    if (_phase != Phase::Ready)
        return;
    if (!why.isEmpty())
        say(SessionEvent::Kind::Message, why);
    finish(outcome);
}

void InstrumentSession::onUpdateFinished(const UpdateResult &result)
{
    if (_phase != Phase::Updating)
        return;
    _updateResult = result;
    noteWhereLeft(result.left);
    switch (result.outcome) {
    case UpdateResult::Outcome::Succeeded:
        if (_verify) {
            startVerification(true);
            break;
        }
        // As the window does: the label chosen stands for the version installed.
        _updater.setEmbver(firmwareLabel());
        _versionReadBack = true;
        finish(Outcome::Success);
        break;
    case UpdateResult::Outcome::RestartNotConfirmed:
        // The image is in and checked: the instrument may well be running it, and only its own
        // answer can tell.
        if (_verify) {
            startVerification(false);
            break;
        }
        error(restartNotConfirmedText());
        finish(Outcome::ManualRestart);
        break;
    case UpdateResult::Outcome::RestartNotSent:
        // The engine's progress text says so; it sets no error text.
        error(_updater.message());
        finish(Outcome::ManualRestart);
        break;
    case UpdateResult::Outcome::NoBootloaderPort:
        finish(Outcome::NoBootloaderPort);
        break;
    case UpdateResult::Outcome::Failed:
    case UpdateResult::Outcome::Refused: // comes as updateRefused, never here
        error(result.left == InstrumentLeft::Erased ? WindowCourse::failedErased(recoverCommand())
                                                    : WindowCourse::failedToUpdate());
        finish(Outcome::UpdateFailed);
        break;
    }
}

void InstrumentSession::onPercentChanged()
{
    if (_phase != Phase::Updating || _updater.currentStep() < SerialUpdater::SendingFileData
        || _updater.currentStep() > SerialUpdater::Finishing)
        return;
    _progress.setBytesVerified(_updater.verifiedImageBytes());
    say(SessionEvent::Kind::Progress);
}

// The restarted instrument is met as a newly connected one: the port reopened at the query
// speed, the identification query, then version and serial number once a second.
void InstrumentSession::startVerification(bool restartAcknowledged)
{
    _phase = Phase::Verifying;
    _probedAfterRestart = false;
    _comeback.begin(firmwareLabel(), serialNumber(), restartAcknowledged);
    _updater.setEmbver(QString());
    _updater.setTavrixSerialNum(QString());
    say(SessionEvent::Kind::Message,
        QStringLiteral("Waiting for the instrument to come back (at most %1)...")
                .arg(PlainText::duration(double(_comebackDeadline.interval()) / 1000.0)));
    _comebackDeadline.start();
    _io.openPort();
}

// A restarting USB instrument is off the bus for a while; its port comes back when it does.
void InstrumentSession::reopenWhileWaiting(const QString &openFailure)
{
    _comeback.noteOpenFailure(openFailure);
    QTimer::singleShot(kReopenPause, this, [this] {
        if (_phase == Phase::Verifying && !_io.connected())
            _io.openPort();
    });
}

void InstrumentSession::judgeVerification()
{
    if (!bothHeard())
        return;
    endVerification(_comeback.judge(_updater.versionKnown() ? _updater.embver() : QString(),
                                    serialNumber(), doubts()));
}

void InstrumentSession::comebackDeadlinePassed()
{
    if (_phase != Phase::Verifying)
        return;
    endVerification(
            _comeback.deadlinePassed(std::chrono::milliseconds(_comebackDeadline.interval()),
                                     _updater.title(), _io.connected()));
}

void InstrumentSession::endVerification(const Comeback::Ending &ending)
{
    _verified = ending.outcome == Outcome::Success;
    _versionReadBack = _updater.versionKnown();
    captureInstrument();
    if (!ending.message.isEmpty())
        say(SessionEvent::Kind::Message, ending.message);
    for (const QString &text : ending.errors)
        report(text);
    finish(ending.outcome);
}

void InstrumentSession::finish(Outcome outcome)
{
    if (isFinished())
        return;
    // The count of each reply problem that came again, as the last step closes.
    _updater.closeReplyProblems();
    _course.stopPolling();
    _course.withdraw();
    _identifyDeadline.stop();
    _comebackDeadline.stop();
    _outcome = outcome;
    _elapsedAtEnd = _sinceStart.isValid() ? _sinceStart.elapsed() : 0;
    _endedAt = QDateTime::currentDateTime();
    _endedIn = _phase;
    _phase = Phase::Finished;
    say(SessionEvent::Kind::Result);
}

void InstrumentSession::say(SessionEvent::Kind kind, const QString &text)
{
    // A stopped session keeps still: its result is the last word about it.
    if (isFinished() && kind != SessionEvent::Kind::Result)
        return;
    emit happened(SessionEvent { kind, text });
}

void InstrumentSession::captureInstrument()
{
    if (!_capture)
        return;
    // After the restart the values are those read back: the old version is never written again.
    const QString version = _updater.versionKnown() ? _updater.embver() : QString();
    const QStringList now { model(), serialNumber(), version };
    if (now == _capturedInstrument
        || std::all_of(now.begin(), now.end(), [](const QString &v) { return v.isEmpty(); }))
        return;
    _capturedInstrument = now;
    _capture->instrument(now.at(0), now.at(1), now.at(2));
}

void InstrumentSession::error(const QString &text)
{
    // A restarting instrument that drops off the bus makes the port report read errors; they
    // matter only if it does not come back.
    if (_phase == Phase::Verifying) {
        _comeback.noteNoise(text);
        return;
    }
    report(text);
}

void InstrumentSession::report(const QString &text)
{
    if (isFinished())
        return;
    // A port that hung up reports the same read error at every notification; once is enough.
    if (!_errors.isEmpty() && _errors.constLast() == text)
        return;
    _errors << text;
    say(SessionEvent::Kind::Error, text);
}
