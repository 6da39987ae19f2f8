#pragma once

#include "firmware/package.h"
#include "serial/serialportio.h"
#include "session/outcome.h"
#include "session/sessionevent.h"
#include "session/transferprogress.h"
#include "session/updatecourse.h"
#include "session/verification.h"
#include "updater/serialupdater.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class PortCapture;

// One instrument on one port, driven the way the window drives its two objects (UpdateCourse):
// connect, poll the version and serial number each second until both are known, and on request
// the update course (update request, bootloader port, transfer, restart), then the version read
// back. Each session owns its own port object and engine, so several run side by side on one
// event loop.
class InstrumentSession : public QObject
{
    Q_OBJECT
public:
    // Where the work on the instrument is; it moves only forward, and ends in Finished.
    enum class Phase {
        Idle, // nothing done yet
        Connecting, // the port is being opened
        Identifying, // the port is open; who is there, its version and serial number are asked
        Probing, // nothing identified itself, and the port is asked at the bootloader's speed
                 // whether a bootloader listens there
        Ready, // identified (or, for a recovery, no firmware answers); nothing sent yet
        Confirming, // the update was asked for; the window's delay runs, nothing sent yet
        Updating, // the update request went out: the instrument has left (or is leaving) its
                  // firmware, and the engine runs the update
        Verifying, // the image is in; the restarted instrument is asked for its version
        Finished // the outcome is final
    };

    // `timing`: the engine's waits for the tool's own tests; the default is the instrument's pace.
    InstrumentSession(const QString &portName, int baudRateIndex, int firmwareIndex,
                      std::optional<SerialUpdater::Timing> timing = std::nullopt,
                      QObject *parent = nullptr);

    // How the engine waits for the instrument during the update; the window's pace by default.
    void setPacing(SerialUpdater::Pacing pacing) { _updater.setPacing(pacing); }
    SerialUpdater::Pacing pacing() const { return _updater.pacing(); }
    QString paceName() const;

    // Where what happens on this session's port is kept (not owned; nullptr: nowhere). Given
    // before connectAndIdentify(), it sees the port from its first open; it also hears who the
    // instrument said it is, once identified and again once its version was read back. Taken
    // away (nullptr) before the capture goes.
    void setCapture(PortCapture *capture);
    // Closes the port, once the work is over, so that a capture ends with the port's close.
    void closePort() { _io.closePort(); }

    // For tests: the port's open attempts, shorter than a real instrument needs.
    void setOpenTimingForTesting(const SerialPortIO::OpenTiming &timing)
    {
        _io.setOpenTimingForTesting(timing);
    }
    // Whether "Yes" waits the window's confirmation delay before the preparation (it does by
    // default); a run that asked nobody need not.
    void setConfirmDelay(std::chrono::milliseconds delay) { _course.setConfirmDelay(delay); }
    // For the tool's own tests: close the port under the engine as it enters `step`.
    void setClosePortAtStepForTesting(int step) { _closePortAtStep = step; }
    // After "Update completed!", reconnect and read the version back (the default), or take
    // the label installed on trust; `deadline` bounds the wait for the instrument.
    void setVerification(bool verify, std::chrono::milliseconds deadline);
    // For an instrument left in its bootloader: connecting only listens for a firmware (which is
    // then refused), and the update skips the update request.
    void setRecovery(bool recovery);
    bool isRecovery() const { return _recovery; }

    // Firmware from a package that passed its own checks (readPackage()): it joins the engine's
    // catalogue as the image chosen. Its checks against the instrument (model, version, minimum
    // version) are made once it is identified, before anything is sent to it.
    void usePackage(const FirmwarePackage &package, bool allowDowngrade);
    // For a recovery from a package: the model the instrument is, told by its USB port or by the
    // user, since a bootloader does not say.
    void setRecoveryModel(const QString &model) { _recoveryModel = model; }
    // The package's checks against this instrument; accepted for a built-in image.
    PackageVerdict packageVerdict() const;
    // From Ready: ends the work when the package may not go to this instrument (WrongModel or
    // PackageRefused, with the verdict's line as the error). True when it did.
    bool refuseUnfitPackage();
    // The installed version that may decide the package's version checks: only one the
    // instrument reported; nothing when it is unknown.
    std::optional<QString> knownInstalledVersion() const;

    // Opens the port and identifies the instrument; ends in Ready or Finished.
    void connectAndIdentify();
    // From Ready: the window's course after "Yes". Ends in Finished.
    void beginUpdate();
    // Ends the work at once, whatever phase it is in, and closes the port: Stopped before the
    // update request went out; after it, as the engine says the stop leaves the instrument:
    // Interrupted in its bootloader, ManualRestart once the image is in and the restart went out
    // unconfirmed, NotVerified once the restarted instrument is asked for its version.
    void stop();
    // From Ready: the work is over with `outcome` (identified for info, declined for update),
    // for the reason `why` if one is given.
    void conclude(Outcome outcome, const QString &why = QString());

    QString portName() const { return _portName; }
    Phase phase() const { return _phase; }
    bool isFinished() const { return _phase == Phase::Finished; }
    // The update request has gone out: the instrument has left (or is leaving) its firmware.
    bool updateBegun() const;
    Outcome outcome() const { return _outcome; }

    QString model() const { return _updater.title(); }
    // Empty while it is unknown: none came, or only in replies that were not well-formed.
    QString serialNumber() const
    {
        return _updater.serialNumberKnown() ? _updater.tavrixSerialNum() : QString();
    }
    // Empty while it is unknown: none came, or only in replies that were not well-formed, or the
    // update replaced the firmware and no version was read back since (never the old one).
    QString installedVersion() const
    {
        return firmwareErased() || !_updater.versionKnown() ? QString() : _updater.embver();
    }
    // How the work ended left the instrument in its bootloader (the recover command brings it
    // back), as far as the program can tell: where the engine said the update left it, or what
    // a probe at the bootloader's speed found.
    bool inBootloader() const { return _bootloaderFound || waitsInBootloader(_left); }
    // The firmware it ran before is gone, and no version has been read back since.
    bool firmwareErased() const { return firmwareReplaced(_left) && !_versionReadBack; }
    // Where the update left the instrument, as the engine decided it; Untouched if none ran.
    // While it runs: where stopping it now would leave the instrument.
    InstrumentLeft left() const { return _phase == Phase::Updating ? _updater.whereLeft() : _left; }
    // The command that brings this instrument back: "rq4x0-update recover --port P --firmware L".
    QString recoverCommand() const;
    // As identified, before any update; empty if it was not known.
    QString versionBefore() const { return _versionBefore; }
    // The version after the update was read back from the instrument and is the one installed.
    bool verified() const { return _verified; }
    QString firmwareLabel() const;
    // How a command names the image chosen: "--firmware 1.0.6", "--firmware-file fw.rq4fw".
    QString imageOption() const;
    int firmwareIndex() const { return _updater.binaryFileIndex(); }
    // The image chosen, from the engine's catalogue: built in or a package's.
    FirmwareEntry firmware() const { return _updater.firmware(); }

    int step() const { return _updater.currentStep(); }
    bool updateModeOn() const { return _updater.updateModeOn(); }
    QString stepMessage() const { return _lastMessage; }
    QStringList errors() const { return _errors; } // every error text, in order
    qint64 imageSize() const { return _progress.imageSize(); }
    qint64 bytesVerified() const { return _progress.bytesVerified(); }
    // The engine's own account of the update this session ran, once it ended: which step failed
    // and why, or how far past the image it got. Empty if no update ran.
    const std::optional<UpdateResult> &updateResult() const { return _updateResult; }
    double fraction() const { return _progress.fraction(); }
    // Over the data step so far; 0 until a block came back.
    double bytesPerSecond() const { return _progress.bytesPerSecond(); }
    std::optional<double> secondsLeft() const { return _progress.secondsLeft(); }
    // secondsLeft(), or before the transfer the whole image at the instrument's pace.
    double estimatedSecondsLeft() const;
    // From the start of this port's work to its end (or to now while it runs): each port's own.
    qint64 elapsedMs() const { return isFinished() ? _elapsedAtEnd : _sinceStart.elapsed(); }
    QDateTime startedAt() const { return _startedAt; } // wall clock
    QDateTime endedAt() const { return _endedAt; } // wall clock; invalid until finished

    // The open attempts cover about 4.5 s; after the port opened, an instrument that has not
    // told who it is, its version and its serial number within this is given up.
    static constexpr std::chrono::milliseconds kIdentifyDeadline { 10000 };

signals:
    void happened(const SessionEvent &event);

private:
    void wireToTheCourse();
    void onPortOpen();
    void onOpenFailure(const QString &text);
    void onPortLost();
    void onStepChanged();
    void checkIdentified();
    // The version and the serial number came, each in a reply that parsed to its end or not.
    bool bothHeard() const;
    // Why each value that came is not known, for the user.
    QStringList doubts() const;
    void identifyDeadlinePassed();
    void refuseRecovery();
    void probeForBootloader();
    // One sync at the bootloader's speed, and a look at its answer a moment later.
    void startBootloaderProbe();
    QString bootloaderAnswersText() const;
    void noteWhereLeft(InstrumentLeft left);
    void judgeBootloaderProbe();
    void onUpdateRefused(const UpdateResult &result);
    void onUpdateFinished(const UpdateResult &result);
    void startVerification(bool restartAcknowledged);
    void reopenWhileWaiting(const QString &openFailure);
    void judgeVerification();
    void comebackDeadlinePassed();
    void endVerification(const Comeback::Ending &ending);
    void onPercentChanged();
    void finish(Outcome outcome);
    void say(SessionEvent::Kind kind, const QString &text = QString());
    // What the instrument said it is, to the capture, when that is more than the capture has.
    void captureInstrument();
    void error(const QString &text);
    void report(const QString &text); // as error(), also while verifying

    QString _portName;
    // The port is named: the system's port list is never read.
    SerialPortIO _io { SerialPortIO::Discovery::OnRequest };
    SerialUpdater _updater;
    UpdateCourse _course;
    SerialUpdater::Timing _timing;
    Phase _phase = Phase::Idle;
    Phase _endedIn = Phase::Idle; // the phase the work was in when it finished
    Outcome _outcome = Outcome::Success;

    // Options, set before the work begins.
    bool _recovery = false;
    bool _verify = true;
    bool _firmwareChosen = false; // an image was named (update, recover), not for info
    int _closePortAtStep = -1;
    bool _allowDowngrade = false;
    QString _recoveryModel;

    QTimer _identifyDeadline;
    QTimer _comebackDeadline;
    Comeback _comeback;
    TransferProgress _progress;

    // What the work found out, for the result.
    QString _versionBefore;
    bool _verified = false;
    std::optional<UpdateResult> _updateResult;
    // The engine's word on where the update left the instrument; it outlives the connection.
    InstrumentLeft _left = InstrumentLeft::Untouched;
    bool _bootloaderFound = false; // a sync at the bootloader's speed was answered
    bool _probing = false; // a sync at the bootloader's speed is out
    bool _probedAfterRestart = false; // the restarted instrument was asked so once
    bool _versionReadBack = false; // since the update, a version was read back (or taken on trust)
    QString _lastMessage;
    QStringList _errors;
    PortCapture *_capture = nullptr;
    QStringList _capturedInstrument; // model, serial number, version, as last captured
    QElapsedTimer _sinceStart;
    qint64 _elapsedAtEnd = 0;
    QDateTime _startedAt;
    QDateTime _endedAt;
};
