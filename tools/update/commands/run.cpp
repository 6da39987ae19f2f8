#include "commands/run.h"

#include "firmware/catalogue.h"
#include "records/resultrecord.h"
#include "records/unitcapture.h"
#include "records/unitwork.h"
#include "serial/portloss.h"
#include "session/verification.h"

#include <QJsonObject>

#include <QTimer>

#include <unistd.h>

#include <csignal>

using namespace std::chrono_literals;

std::optional<std::chrono::milliseconds> comebackDeadlineFor(const Request &request)
{
    if (!request.comebackDeadlineForTestingMs)
        return std::nullopt;
    return std::chrono::milliseconds(*request.comebackDeadlineForTestingMs);
}

Run::Run(const Request &request, Reporter &reporter, RunLog *log, UnitHistory *history,
         PortCapture *capture)
    : _request(request), _reporter(reporter), _log(log), _history(history), _capture(capture)
{
    for (const QString &port : std::as_const(request.ports)) {
        auto session = std::make_unique<InstrumentSession>(
                port, request.baudRateIndex, request.firmwareIndex, engineTimingFor(request));
        session->setPacing(request.pace);
        InstrumentSession *raw = session.get();
        raw->setRecovery(request.command == Request::Command::Recover);
        // --yes: nobody was asked, so nobody needs the window's moment to think again.
        if (request.assumeYes)
            raw->setConfirmDelay(std::chrono::milliseconds(0));
        if (request.closePortAtStepForTesting)
            raw->setClosePortAtStepForTesting(*request.closePortAtStepForTesting);
        raw->setVerification(request.verify,
                             comebackDeadlineFor(request).value_or(kComebackDeadline));
        connect(raw, &InstrumentSession::happened, this,
                [this, raw](const SessionEvent &event) { onSessionEvent(raw, event); });
        _sessions.push_back(std::move(session));
    }
    // One port to a capture (the command line sees to it), from before its first open.
    if (_capture && !_sessions.empty())
        _sessions.front()->setCapture(_capture);
    // From the start: a signal while ports open or instruments identify stops at once.
    if (_signals.watch({ SIGINT, SIGTERM, SIGHUP }))
        connect(&_signals, &SignalWatcher::received, this, &Run::onSignal);
    else
        _reporter.note(
                QStringLiteral("Cannot watch for signals: Ctrl-C ends the program at once."));
    connect(&_confirmation, &Confirmation::answered, this, [this](bool yes) {
        _reporter.resume();
        if (yes) {
            startUpdates();
            return;
        }
        _reporter.note(QStringLiteral("Update declined; nothing was changed."));
        for (auto &session : _sessions)
            session->conclude(Outcome::Declined);
    });
}

Run::~Run() = default;

void Run::usePackage(const FirmwarePackage &package, const QHash<QString, QString> &recoveryModels)
{
    for (auto &session : _sessions) {
        session->usePackage(package, _request.allowDowngrade);
        session->setRecoveryModel(recoveryModels.value(session->portName()));
    }
}

bool Run::canAsk()
{
    return ::isatty(STDIN_FILENO) == 1;
}

int Run::exec()
{
    // Start from the event loop, so that every event reaches a reporter that is listening.
    QTimer::singleShot(0, this, &Run::connectOrWait);
    _loop.exec();

    Outcome overall = Outcome::Success;
    for (const auto &session : _sessions)
        overall = worse(overall, session->outcome());
    const int code = _history && _history->recordsLost() ? exitCode(Outcome::RecordNotKept)
                                                         : exitCode(overall);
    if (_capture && !_sessions.empty()) {
        UnitCapture::finish(*_capture, *_sessions.front(), code);
        warnIfCaptureStopped();
    }
    _reporter.finish(reporterCommand(), sessionList());
    return code;
}

void Run::warnIfCaptureStopped()
{
    if (!_capture || _captureWarned || _capture->problem().isEmpty())
        return;
    _captureWarned = true;
    _reporter.warning(UnitCapture::stoppedWarning(*_capture));
}

// Every port that is there connects at once; with --wait, one that is not is connected as soon
// as its device file appears (or, once the wait is over, connected all the same, to fail as any
// port that cannot be opened does).
void Run::connectOrWait()
{
    QStringList absent;
    for (auto &session : _sessions) {
        if (!_request.waitSeconds || PortLoss::devicePresent(session->portName())) {
            session->connectAndIdentify();
            continue;
        }
        const QString location = PortLoss::deviceLocation(session->portName());
        _awaited.insert(location, session.get());
        absent << session->portName();
    }
    if (_awaited.isEmpty())
        return;
    _arrivals = std::make_unique<PortMonitor>();
    _arrivals->setWatchedPaths(_awaited.keys());
    connect(_arrivals.get(), &PortMonitor::appeared, this, &Run::portAppeared);
    const int seconds = *_request.waitSeconds;
    const QString ports = absent.join(QStringLiteral(", "));
    _reporter.note(
            seconds > 0
                    ? QStringLiteral("Waiting up to %1 s for %2 to appear.").arg(seconds).arg(ports)
                    : QStringLiteral("Waiting for %1 to appear (Ctrl-C stops).").arg(ports));
    if (seconds > 0) {
        _waitLimit.setSingleShot(true);
        connect(&_waitLimit, &QTimer::timeout, this, &Run::waitOver);
        _waitLimit.start(std::chrono::seconds(seconds));
    }
    // Listening before the first look: a port that comes in between is not missed.
    _arrivals->start();
}

void Run::portAppeared(const QString &location)
{
    InstrumentSession *session = _awaited.take(location);
    if (session && session->phase() == InstrumentSession::Phase::Idle)
        session->connectAndIdentify();
    if (_awaited.isEmpty())
        _waitLimit.stop();
}

void Run::waitOver()
{
    const QList<InstrumentSession *> late = _awaited.values();
    _awaited.clear();
    for (InstrumentSession *session : late)
        if (session->phase() == InstrumentSession::Phase::Idle)
            session->connectAndIdentify();
}

Reporter::Command Run::reporterCommand() const
{
    switch (_request.command) {
    case Request::Command::Info:
        return Reporter::Command::Info;
    case Request::Command::Recover:
        return Reporter::Command::Recover;
    default:
        return Reporter::Command::Update;
    }
}

void Run::onSessionEvent(InstrumentSession *session, const SessionEvent &event)
{
    warnIfCaptureStopped();
    // The line is on file before the reporter has the step: a reader that is slow to take the
    // output cannot hold it up.
    if (updateBeginsWith(*session, event) && !_begunLogged.contains(session)) {
        _begunLogged.insert(session);
        writeLogLine(begunRecord(*session));
    }
    if (const auto next = nextStepBefore(*session, event))
        _reporter.sessionEvent(*session, *next);
    _reporter.sessionEvent(*session, event);
    if (event.kind == SessionEvent::Kind::Result) {
        QJsonObject record = resultRecord(*session, reporterCommand());
        record.remove("event");
        writeLogLine(record);
        writeHistoryEnding(*session);
    }
    if (event.kind == SessionEvent::Kind::Identified && _request.command == Request::Command::Info)
        session->conclude(Outcome::Success);
    if (event.kind != SessionEvent::Kind::Identified && event.kind != SessionEvent::Kind::NoFirmware
        && event.kind != SessionEvent::Kind::Result)
        return;
    if (!_identificationOver) {
        const bool allSettled = std::all_of(_sessions.begin(), _sessions.end(), [](const auto &s) {
            return s->phase() == InstrumentSession::Phase::Ready || s->isFinished();
        });
        if (allSettled) {
            _identificationOver = true;
            // Out of the emitting call: the session that just reported is still in its handler.
            QTimer::singleShot(0, this, &Run::allIdentified);
        }
    }
    checkAllFinished();
}

void Run::allIdentified()
{
    const bool recovery = _request.command == Request::Command::Recover;
    if (_request.command != Request::Command::Update && !recovery)
        return;
    QList<const InstrumentSession *> ready;
    for (const auto &session : _sessions) {
        if (session->phase() != InstrumentSession::Phase::Ready)
            continue;
        // A package that may not go to this instrument ends its work before any question.
        if (session->refuseUnfitPackage())
            continue;
        if (!recovery && concludeIfCurrent(*session, _request.force))
            continue;
        ready << session.get();
    }
    if (ready.isEmpty())
        return;
    if (_request.assumeYes) {
        startUpdates();
        return;
    }
    const FirmwareEntry firmware = ready.constFirst()->firmware();
    const FirmwareImage image { firmware.label, firmware.path, firmware.size, firmware.sha256 };
    _reporter.pause();
    _confirmation.ask(recovery ? recoveryQuestion(ready, image) : updateQuestion(ready, image));
}

// Each unit's "begun" row is committed before its update is started, and so before the update
// request can go out: a unit whose row cannot be written is not updated.
void Run::startUpdates()
{
    for (auto &session : _sessions) {
        if (_history && session->phase() == InstrumentSession::Phase::Ready) {
            QString problem;
            if (!_history->begin(*session, UnitPlace(), &problem)) {
                _reporter.sessionEvent(*session, { SessionEvent::Kind::Error, problem });
                session->conclude(Outcome::Stopped,
                                  QStringLiteral("Not updated: its record could not be kept."));
                continue;
            }
        }
        session->beginUpdate();
    }
}

void Run::onSignal(int signalNumber)
{
    // From the update request to the version read back: a stop leaves each where its step table
    // says, and the read-back is as much a part of the update as the transfer.
    QList<const InstrumentSession *> underWay;
    for (const auto &session : _sessions)
        if (!session->isFinished() && session->updateBegun())
            underWay << session.get();
    const bool anyBegun = std::any_of(_sessions.begin(), _sessions.end(),
                                      [](const auto &s) { return s->updateBegun(); });
    const QString name = signalName(signalNumber);
    switch (_interruption.decide(signalNumber, !underWay.isEmpty())) {
    case InterruptionPolicy::Action::StopNow:
        stopAll(anyBegun ? QStringLiteral("Stopped by %1.").arg(name)
                         : QStringLiteral("Stopped by %1; nothing was changed.").arg(name));
        break;
    case InterruptionPolicy::Action::Warn:
        _reporter.warning(stoppingCost(underWay));
        break;
    case InterruptionPolicy::Action::Interrupt:
        stopAll(QStringLiteral("Stopped by %1 during the update.").arg(name));
        break;
    case InterruptionPolicy::Action::CarryOn:
        // A dropped remote session must not leave an instrument half-written: its output is
        // lost, the updates finish and the exit code still tells.
        _reporter.note(QStringLiteral("%1 ignored: the update goes on.").arg(name));
        break;
    }
}

// What a stop now would cost, by where each instrument would be left: in its bootloader, or with
// its new image written and verified but not yet heard to run.
QString Run::stoppingCost(const QList<const InstrumentSession *> &underWay) const
{
    double secondsLeft = 0;
    int stranded = 0;
    int unconfirmed = 0;
    for (const InstrumentSession *session : underWay) {
        if (waitsInBootloader(session->left())) {
            ++stranded;
            secondsLeft = std::max(secondsLeft, session->estimatedSecondsLeft());
        } else {
            ++unconfirmed;
        }
    }
    QStringList leaves;
    if (stranded > 0)
        leaves << (stranded == 1
                           ? QStringLiteral("the instrument in its bootloader")
                           : QStringLiteral("%1 instruments in their bootloader").arg(stranded));
    if (unconfirmed > 0)
        leaves << (unconfirmed == 1
                           ? QStringLiteral("an instrument whose new image is not yet confirmed")
                           : QStringLiteral("%1 instruments whose new image is not yet confirmed")
                                     .arg(unconfirmed));
    const QString left = stranded > 0
            ? QStringLiteral("about %1 of the update is left").arg(Report::duration(secondsLeft))
            : QStringLiteral("its restart and its version are being checked");
    const QString then = stranded == 0 ? QStringLiteral("then check it with rq4x0-update info")
            : unconfirmed == 0         ? QStringLiteral("then run rq4x0-update recover")
                                       : QStringLiteral("then do as each port's result says");
    return QStringLiteral("Stopping now leaves %1; %2, and it goes on. Press Ctrl-C again within "
                          "%3 s to stop anyway (%4).")
            .arg(leaves.join(QStringLiteral(" and ")), left)
            .arg(InterruptionPolicy::kSecondInterruptWindow.count())
            .arg(then);
}

void Run::stopAll(const QString &why)
{
    _confirmation.cancel();
    _reporter.resume();
    _reporter.note(why);
    for (auto &session : _sessions)
        session->stop();
    checkAllFinished();
}

void Run::checkAllFinished()
{
    if (_finished)
        return;
    const bool allFinished = std::all_of(_sessions.begin(), _sessions.end(),
                                         [](const auto &s) { return s->isFinished(); });
    if (!allFinished)
        return;
    _finished = true;
    QTimer::singleShot(0, &_loop, &QEventLoop::quit);
}

// Written as each update begins and as each instrument ends, so that a run cut short, even by
// SIGKILL, still leaves the record of what it had begun and what had ended.
void Run::writeLogLine(QJsonObject record)
{
    if (!_log)
        return;
    QString problem;
    if (!appendRunRecord(*_log, std::move(record), commandName(_request.command),
                         engineTimingFor(_request), &problem))
        _reporter.note(problem);
}

// Every unit's row at its end, also the units that never reached the update request. An ending
// the history cannot take goes to standard error; the update stands, and the exit code tells.
void Run::writeHistoryEnding(const InstrumentSession &session)
{
    if (!_history)
        return;
    QString problem;
    if (!_history->finish(session, UnitPlace(), &problem))
        _reporter.note(QStringLiteral("%1: %2 The record of %1 is on standard error, one JSON "
                                      "line.")
                               .arg(session.portName(), problem));
}

QList<const InstrumentSession *> Run::sessionList() const
{
    QList<const InstrumentSession *> list;
    for (const auto &session : _sessions)
        list << session.get();
    return list;
}
