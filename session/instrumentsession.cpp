#include "session/instrumentsession.h"

#include "session/plaintext.h"
#include "session/portaccess.h"
#include "session/recoveryprobe.h"
#include "session/verification.h"
#include "updater/protocol.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// The texts the window shows in its dialogs and progress label at the same moments; the engine
// does not produce them, so they live with the code that plays the window's part.
const QString kStartingBootloader = QStringLiteral("Starting bootloader...");
const QString kInstrumentReady = QStringLiteral("Instrument ready...");
const QString kUpdatePortNotOpen = QStringLiteral("Instrument update port not open...");
const QString kFailedToUpdate = QStringLiteral(
        "Instrument failed to update!\n\nMay need to power cycle the instrument before trying "
        "again.");
// The engine's refusal of a model it does not know, as prepareInstrument() reports it.
const QString kNotRecognised = QStringLiteral("Instrument is not recognized!");
// The window says "Failed to restart instrument!"; at a bench the next step is what matters.
const QString kRestartNotConfirmed = QStringLiteral(
        "image written and verified, restart not confirmed: restart the instrument by hand, then "
        "check its version");

// The window's polling timer.
constexpr std::chrono::milliseconds kPollInterval { 1000 };
// A bootloader acknowledges a sync within milliseconds.
constexpr std::chrono::milliseconds kBootloaderProbe { 1000 };
// The identification bound in whole seconds, as the messages give it.
constexpr int kIdentifySeconds =
        int(std::chrono::duration_cast<std::chrono::seconds>(InstrumentSession::kIdentifyDeadline)
                    .count());

} // namespace

InstrumentSession::InstrumentSession(const QString &portName, int baudRateIndex, int firmwareIndex,
                                     std::optional<SerialUpdater::Timing> timing, QObject *parent)
    : QObject(parent), _portName(portName), _timing(timing.value_or(SerialUpdater::defaultTiming()))
{
    // The tool names the port itself, as the window's "Manual Port" does.
    _io.setManualEnabled(true);
    _io.setManualPortName(portName);
    _io.setBaudRateIndex(baudRateIndex);
    _updater.setSerial(_io.serialport());
    _firmwareChosen = firmwareIndex >= 0;
    if (firmwareIndex >= 0) {
        _updater.setBinaryFileIndex(firmwareIndex);
        _imageSize = QFile(SerialUpdater::_binaryFilesURL.at(firmwareIndex)).size();
    }
    if (timing)
        _updater.setTimingForTesting(*timing);

    _pollTimer.setInterval(kPollInterval);
    connect(&_pollTimer, &QTimer::timeout, this, &InstrumentSession::pollTick);
    _identifyDeadline.setSingleShot(true);
    _identifyDeadline.setInterval(kIdentifyDeadline);
    connect(&_identifyDeadline, &QTimer::timeout, this, &InstrumentSession::identifyDeadlinePassed);

    _comebackDeadline.setSingleShot(true);
    _comebackDeadline.setInterval(kComebackDeadline);
    connect(&_comebackDeadline, &QTimer::timeout, this, &InstrumentSession::comebackDeadlinePassed);

    wireLikeTheWindow();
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

void InstrumentSession::setVerification(bool verify, std::chrono::milliseconds deadline)
{
    _verify = verify;
    _comebackDeadline.setInterval(deadline);
}

QString InstrumentSession::firmwareLabel() const
{
    return SerialUpdater::_binaryFiles.value(_updater.binaryFileIndex());
}

void InstrumentSession::wireLikeTheWindow()
{
    connect(&_io, &SerialPortIO::portOpen, this, [this] {
        _updater.queryWho();
        if (_phase == Phase::Connecting) {
            _phase = Phase::Identifying;
            _identifyDeadline.start();
            say(SessionEvent::Kind::Connected);
        }
    });
    connect(&_io, &SerialPortIO::serialConnectedChanged, this,
            &InstrumentSession::onConnectedChanged);
    connect(&_io, &SerialPortIO::showMessage, this, [this](const QString &text) {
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
    });
    connect(&_io, &SerialPortIO::bootloaderOn, this, [this] {
        if (_phase == Phase::Probing) {
            // A sync changes nothing in the instrument: harmless to ask with.
            _io.serialport()->write(&Protocol::SyncCommand, 1);
            QTimer::singleShot(kBootloaderProbe, this, &InstrumentSession::judgeBootloaderProbe);
            return;
        }
        if (_phase != Phase::Updating)
            return;
        say(SessionEvent::Kind::Message, kInstrumentReady);
        _updater.startUpdate();
    });
    connect(&_io, &SerialPortIO::bootloaderFailed, this, [this] {
        if (_phase == Phase::Probing) {
            judgeBootloaderProbe();
            return;
        }
        if (_phase != Phase::Updating)
            return;
        say(SessionEvent::Kind::Message, kUpdatePortNotOpen);
        // The window's words, with the way back from here.
        error(QStringLiteral("Failed to open an update port to instrument!\n\nReconnect the "
                             "instrument (unplug it and plug it in again), then run: %1")
                      .arg(recoverCommand()));
        error(kFailedToUpdate);
        _updater.abortUpdate();
        finish(Outcome::NoBootloaderPort);
    });

    // The instrument's error replies and unreadable replies belong to this port's record, not to
    // the process's standard output.
    _updater.setDiagnosticsPrinted(false);
    connect(&_updater, &SerialUpdater::diagnostic, this, &InstrumentSession::error);
    connect(&_updater, &SerialUpdater::errorMessageChanged, this, [this] {
        if (_preparing)
            _preparationErrors << _updater.errorMessage();
        // A restarting instrument may leave the bus: worth saying only if it stays away.
        if (_phase == Phase::Verifying) {
            _verificationNoise << _updater.errorMessage();
            return;
        }
        error(_updater.errorMessage());
    });
    connect(&_updater, &SerialUpdater::messageChanged, this, [this] {
        if (_updater.message().isEmpty())
            return;
        _lastMessage = _updater.message();
        say(SessionEvent::Kind::Message, _lastMessage);
    });
    connect(&_updater, &SerialUpdater::currentStepChanged, this, [this] {
        if (_phase != Phase::Updating)
            return;
        if (_updater.currentStep() == _closePortAtStep)
            _io.serialport()->close();
        // The rate counts from the first block sent, not from its echo.
        if (_updater.currentStep() == SerialUpdater::SendingFileData && !_transferClock.isValid())
            _transferClock.start();
        say(SessionEvent::Kind::Step);
    });
    connect(&_updater, &SerialUpdater::percentChanged, this, &InstrumentSession::onPercentChanged);
    connect(&_updater, &SerialUpdater::updateStarted, this, [this] {
        if (_phase != Phase::Updating)
            return;
        say(SessionEvent::Kind::Message, kStartingBootloader);
        _io.openUpdatePort();
    });
    connect(&_updater, &SerialUpdater::updateFinished, this, &InstrumentSession::onUpdateFinished);
    // The port's owner tells a lost line; the engine judges what it meant for the update.
    connect(&_io, &SerialPortIO::portLost, &_updater, &SerialUpdater::handlePortLoss);
    connect(&_updater, &SerialUpdater::portLost, this, [this] {
        if (_phase == Phase::Updating)
            noteWhereLeft();
        _io.closePort();
        // During an update the engine ends it and says how; before one, the port is over; after
        // the restart, the instrument is coming back as a new device.
        if (_phase == Phase::Connecting || _phase == Phase::Identifying || _phase == Phase::Ready)
            finish(Outcome::ConnectionFailed);
        else if (_phase == Phase::Verifying)
            reopenWhileWaiting(_updater.errorMessage());
    });
    connect(&_updater, &SerialUpdater::titleChanged, this, [this] {
        if (_phase == Phase::Verifying)
            _answeredSinceRestart = true;
    });
    connect(&_updater, &SerialUpdater::embverChanged, this, &InstrumentSession::checkIdentified);
    connect(&_updater, &SerialUpdater::tavrixSerialNumChanged, this,
            &InstrumentSession::checkIdentified);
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

void InstrumentSession::onConnectedChanged()
{
    if (_io.connected()) {
        _updater.setTavrixConnected(true);
        _updater.setPercent(QStringLiteral("0"));
        _updater.setMessage(QString());
        _stopPolling = false;
        _pollTimer.start();
    } else {
        _updater.setTavrixConnected(false);
        _stopPolling = true;
        _pollTimer.stop();
    }
}

// The window's polling: ask for whatever is still missing, once a second, and stop on the first
// tick after both were there.
void InstrumentSession::pollTick()
{
    if (!_io.connected() || _updater.updateModeOn())
        return;
    if (_stopPolling) {
        _pollTimer.stop();
        return;
    }
    if (_updater.embver().isEmpty()) {
        _updater.queryEmbVer();
        _stopPolling = false;
    }
    if (_updater.tavrixSerialNum().isEmpty()) {
        _updater.querySerialNum();
        _stopPolling = false;
    }
    if (!_updater.tavrixSerialNum().isEmpty() && !_updater.embver().isEmpty())
        _stopPolling = true;
}

void InstrumentSession::checkIdentified()
{
    if (_phase == Phase::Verifying) {
        judgeVerification();
        return;
    }
    if (_phase != Phase::Identifying || _updater.embver().isEmpty()
        || _updater.tavrixSerialNum().isEmpty())
        return;
    if (_recovery) {
        refuseRecovery();
        return;
    }
    _identifyDeadline.stop();
    _versionBefore = _updater.embver();
    _phase = Phase::Ready;
    say(SessionEvent::Kind::Identified);
}

void InstrumentSession::refuseRecovery()
{
    _identifyDeadline.stop();
    _versionBefore = _updater.embver();
    error(firmwareRunningText(_portName, _updater.title(), _updater.embver(),
                              _updater.tavrixSerialNum()));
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
    const QString root = _updater.rootNode();
    if (_updater.title().isEmpty()) {
        probeForBootloader();
    } else if (root != Protocol::kRq460Root && root != Protocol::kRq410Root) {
        // The engine asks for version and serial number only in the two models' envelopes, so
        // an instrument that answers under another root never completes its identification.
        error(kNotRecognised + QStringLiteral(" (it answers as %1)").arg(_updater.title()));
        finish(Outcome::NotRecognised);
    } else {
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
    _phase = Phase::Probing;
    _pollTimer.stop();
    _io.openUpdatePort();
}

void InstrumentSession::judgeBootloaderProbe()
{
    if (_phase != Phase::Probing)
        return;
    _inBootloader = _io.connected() && _updater.receiveBuffer().contains(Protocol::SyncAck);
    // Back at the line speed it was asked at, as the port was found.
    _io.restoreQuerySettings();
    if (_inBootloader)
        error(QStringLiteral("No firmware answers on %1, but a bootloader does: the instrument is "
                             "waiting in its bootloader. Run: %2%3")
                      .arg(_portName, recoverCommand(),
                           _firmwareChosen ? QString()
                                           : QStringLiteral(", with LABEL the image it needs (%1)")
                                                     .arg(SerialUpdater::_binaryFiles.join(
                                                             QStringLiteral(" or ")))));
    else
        error(QStringLiteral("No answer from the instrument within %1 s.").arg(kIdentifySeconds));
    finish(Outcome::NoAnswer);
}

// Read as the update ends, while the engine still knows: a port closed later forgets it.
void InstrumentSession::noteWhereLeft()
{
    _firmwareErased = _firmwareErased || _updater.instrumentState() == SerialUpdater::InBootloader;
}

QString InstrumentSession::recoverCommand() const
{
    // Without a chosen image (info) the user puts in the one the instrument needs: a placeholder
    // that no shell takes for anything and the tool refuses as it stands.
    const QString firmware = _firmwareChosen ? firmwareLabel() : QStringLiteral("LABEL");
    return QStringLiteral("%1 recover --port %2 --firmware %3")
            .arg(QCoreApplication::applicationName(), _portName, firmware);
}

void InstrumentSession::beginUpdate()
{
    if (_phase != Phase::Ready)
        return;
    _phase = Phase::Updating;
    // No question may be on its way when the bootloader takes over the line: a late answer
    // would arrive where the bootloader's are awaited.
    _pollTimer.stop();
    QTimer::singleShot(kConfirmDelay, this, &InstrumentSession::prepare);
}

void InstrumentSession::prepare()
{
    // Stopped during the window's delay: nothing has been sent.
    if (_phase != Phase::Updating)
        return;
    _preparing = true;
    _preparationErrors.clear();
    if (_recovery)
        _updater.prepareRecovery();
    else
        _updater.prepareInstrument();
    _preparing = false;
    // A refused preparation leaves update mode off and announces nothing else.
    if (!_updater.updateModeOn()) {
        finish(_preparationErrors.contains(kNotRecognised) ? Outcome::NotRecognised
                                                           : Outcome::UpdateFailed);
        return;
    }
    // The update request is out (or, for a recovery, the bootloader is about to be erased): from
    // here on the instrument has no firmware until the whole image is in.
    _updateBegun = true;
}

void InstrumentSession::stop()
{
    if (isFinished())
        return;
    const Phase phase = _phase;
    _stopping = true;
    if (_updater.updateModeOn()) {
        _updater.abortUpdate();
        noteWhereLeft();
    }
    // Whatever the engine still had to write goes out before the port closes.
    _io.closePort();
    if (phase == Phase::Verifying) {
        report(QStringLiteral("Stopped before the restarted instrument reported its version."));
        finish(Outcome::NotVerified);
    } else if (_updateBegun) {
        report(QStringLiteral("Interrupted: the instrument is left in its bootloader. Run: %1")
                       .arg(recoverCommand()));
        finish(Outcome::Interrupted);
    } else {
        finish(Outcome::Stopped);
    }
}

double InstrumentSession::estimatedSecondsLeft() const
{
    if (const auto left = secondsLeft())
        return *left;
    // Before the first echo: one block a receive tick at the window's pace, or a block and its
    // echo at the bootloader's line speed.
    const qint64 blocks =
            (_imageSize - _bytesVerified + Protocol::kBlockSize - 1) / Protocol::kBlockSize;
    const double perBlock = pacing() == SerialUpdater::Pacing::Prompt
            ? 2.0 * double(Protocol::kBlockSize) * 10.0 / 115200.0
            : double(_timing.receiveTick.count()) / 1000.0;
    return double(blocks) * perBlock;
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
    // A stop ends the session in its own words.
    if (_phase != Phase::Updating || _stopping)
        return;
    noteWhereLeft();
    switch (result.outcome) {
    case UpdateResult::Outcome::Succeeded:
        if (_verify) {
            startVerification();
            break;
        }
        // As the window does: the label chosen stands for the version installed.
        _updater.setEmbver(firmwareLabel());
        finish(Outcome::Success);
        break;
    case UpdateResult::Outcome::RestartNotConfirmed:
        // The image is in and checked: the instrument may well be running it, and only its own
        // answer can tell.
        if (_verify) {
            _restartAcknowledged = false;
            startVerification();
            break;
        }
        error(kRestartNotConfirmed);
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
        // From the erase on, a power cycle brings nothing back: the way is the recovery.
        if (_firmwareErased)
            error(QStringLiteral("Instrument failed to update!\n\nIts firmware was erased: the "
                                 "instrument is waiting in its bootloader. Run: %1")
                          .arg(recoverCommand()));
        else
            error(kFailedToUpdate);
        finish(Outcome::UpdateFailed);
        break;
    }
}

void InstrumentSession::onPercentChanged()
{
    if (_phase != Phase::Updating || _updater.currentStep() < SerialUpdater::SendingFileData
        || _updater.currentStep() > SerialUpdater::Finishing)
        return;
    _bytesVerified = _updater.verifiedImageBytes();
    say(SessionEvent::Kind::Progress);
}

// The restarted instrument is met as a newly connected one: the port reopened at the query
// speed, the identification query, then version and serial number once a second.
void InstrumentSession::startVerification()
{
    _phase = Phase::Verifying;
    _serialBefore = _updater.tavrixSerialNum();
    _lastOpenFailure.clear();
    _verificationNoise.clear();
    _answeredSinceRestart = false;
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
    _lastOpenFailure = openFailure;
    QTimer::singleShot(kReopenPause, this, [this] {
        if (_phase == Phase::Verifying && !_io.connected())
            _io.openPort();
    });
}

void InstrumentSession::judgeVerification()
{
    if (_updater.embver().isEmpty() || _updater.tavrixSerialNum().isEmpty())
        return;
    const ComebackVerdict verdict = judgeComeback(firmwareLabel(), _serialBefore, _updater.embver(),
                                                  _updater.tavrixSerialNum());
    _verified = verdict.verified;
    if (verdict.verified) {
        say(SessionEvent::Kind::Message,
            _restartAcknowledged
                    ? QStringLiteral("Verified: the instrument reports version %1.")
                              .arg(_updater.embver())
                    : QStringLiteral("Verified: the instrument reports version %1, though it did "
                                     "not acknowledge its restart.")
                              .arg(_updater.embver()));
        finish(Outcome::Success);
        return;
    }
    for (const QString &text : verdict.errors)
        report(text);
    if (!_restartAcknowledged) {
        report(kRestartNotConfirmed);
        finish(Outcome::ManualRestart);
        return;
    }
    finish(Outcome::NotVerified);
}

void InstrumentSession::comebackDeadlinePassed()
{
    if (_phase != Phase::Verifying)
        return;
    // What went wrong on the way is worth knowing once the instrument stayed away.
    for (const QString &text : std::as_const(_verificationNoise))
        report(text);
    report(comebackMissedText(std::chrono::milliseconds(_comebackDeadline.interval()),
                              _answeredSinceRestart ? _updater.title() : QString(),
                              _io.connected() ? QString() : _lastOpenFailure));
    if (!_restartAcknowledged) {
        report(kRestartNotConfirmed);
        finish(Outcome::ManualRestart);
        return;
    }
    finish(Outcome::NotVerified);
}

double InstrumentSession::fraction() const
{
    return _imageSize > 0 ? double(_bytesVerified) / double(_imageSize) : 0.0;
}

double InstrumentSession::bytesPerSecond() const
{
    if (!_transferClock.isValid() || _bytesVerified <= 0)
        return 0.0;
    const qint64 ms = _transferClock.elapsed();
    return ms > 0 ? double(_bytesVerified) * 1000.0 / double(ms) : 0.0;
}

std::optional<double> InstrumentSession::secondsLeft() const
{
    const double rate = bytesPerSecond();
    if (rate <= 0.0)
        return std::nullopt;
    return double(_imageSize - _bytesVerified) / rate;
}

void InstrumentSession::finish(Outcome outcome)
{
    if (isFinished())
        return;
    _pollTimer.stop();
    _identifyDeadline.stop();
    _comebackDeadline.stop();
    _outcome = outcome;
    // Only an update request (or a recovery) that went out can have left it there; a refused
    // preparation sent nothing.
    _inBootloader = _inBootloader || _firmwareErased
            || (_updateBegun
                && (outcome == Outcome::Interrupted || outcome == Outcome::NoBootloaderPort
                    || outcome == Outcome::UpdateFailed));
    _elapsedAtEnd = _sinceStart.isValid() ? _sinceStart.elapsed() : 0;
    _endedAt = QDateTime::currentDateTime();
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

void InstrumentSession::error(const QString &text)
{
    // A restarting instrument that drops off the bus makes the port report read errors; they
    // matter only if it does not come back.
    if (_phase == Phase::Verifying) {
        _verificationNoise << text;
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
