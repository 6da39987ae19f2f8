#include "station/slot.h"

#include "records/resultrecord.h"
#include "records/unitcapture.h"
#include "records/unitchecks.h"
#include "records/unitwork.h"
#include "session/instrumentsession.h"
#include "session/plaintext.h"
#include "session/portidentity.h"
#include "session/verification.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QSerialPortInfo>
#include <QTimer>

namespace {

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

Slot::Slot(const QString &path, const StationOptions &options, QObject *parent)
    : QObject(parent), _path(path), _options(options)
{
    _view.name = name();
    _view.path = path;
}

Slot::~Slot()
{
    if (_session)
        _session->setCapture(nullptr);
}

QString Slot::name() const
{
    return QFileInfo(_path).fileName();
}

void Slot::setPresent(bool present)
{
    if (present == _present)
        return;
    _present = present;
    if (_session) {
        // Its own re-enumeration, or a unit pulled under the session: its port says which.
        if (!present)
            _goneDuringWork = true;
        return;
    }
    if (!present) {
        // The unit is gone: whatever comes next is a new plug.
        _lastSerial.clear();
        arm();
        return;
    }
    if (_armed && _state == State::Waiting)
        startUnit(false);
}

void Slot::arm()
{
    if (!_armed) {
        _state = State::Off;
        emit changed();
        return;
    }
    _state = State::Waiting;
    _view = SlotView();
    _view.name = name();
    _view.path = _path;
    emit changed();
    if (_present)
        startUnit(false);
}

void Slot::startUnit(bool recheck)
{
    // A unit is not taken on while its record could not be kept: the slot stays unarmed until
    // that unit is gone.
    QString problem;
    if (!recheck && _options.history && !_options.history->probeWritable(&problem)) {
        _state = State::Failed;
        _view.reason = QStringLiteral("Not armed: %1").arg(PlainText::oneLine(problem));
        emit historyProblem(problem);
        emit changed();
        return;
    }
    // Named now: the device behind a stable link is the one just plugged in.
    const QString device = QFileInfo(_path).canonicalFilePath();
    const QString location = device.isEmpty() ? portSystemLocation(_path) : device;
    _byPath = byIdPath(location, _options.byPathFolder);
    _byId = byIdPath(location, _options.byIdFolder);
    // Asking the port list costs a look at every port on the system: only where a USB device may
    // be, not for a pseudo-terminal.
    _usbSerial.clear();
    if (location.startsWith(QLatin1String("/dev/"))
        && !location.startsWith(QLatin1String("/dev/pts/")))
        _usbSerial = QSerialPortInfo(location).serialNumber();
    if (_byPath.isEmpty() && QFileInfo(_path).path() == _options.byPathFolder)
        _byPath = _path;
    if (_byId.isEmpty() && QFileInfo(_path).path() == _options.byIdFolder)
        _byId = _path;

    _begunLogged = false;
    _goneDuringWork = false;
    _session = std::make_unique<InstrumentSession>(
            _path, _options.baudRateIndex, _options.firmwareIndex, _options.timingForTesting);
    _session->setPacing(_options.pace);
    if (_options.package)
        _session->usePackage(*_options.package, _options.allowDowngrade);
    // Nobody is asked at a station.
    _session->setConfirmDelay(std::chrono::milliseconds(0));
    _session->setVerification(true,
                              _options.comebackDeadlineForTesting.value_or(kComebackDeadline));
    connect(_session.get(), &InstrumentSession::happened, this, &Slot::onSessionEvent);
    // A recheck keeps the ending on show: it says nothing unless another unit is there.
    _state = recheck ? State::Rechecking : State::Identifying;
    if (!recheck)
        emit changed();
    startCapture();
    _session->connectAndIdentify();
}

void Slot::startCapture()
{
    _capture.reset();
    _captureNamed = false;
    _captureWarned = false;
    if (_options.captureFolder.isEmpty())
        return;
    // Named before anything is known of the unit, and again once its serial number is.
    _captureStarted = QDateTime::currentDateTimeUtc();
    auto capture = std::make_unique<PortCapture>();
    const QString path = UnitCapture::freePath(
            _options.captureFolder, UnitCapture::baseName(name(), QString(), _captureStarted));
    QString problem;
    if (!capture->open(path, UnitCapture::headerFor(QStringLiteral("station"), _path), &problem)) {
        emit captureProblem(QStringLiteral("warning: %1").arg(problem));
        return;
    }
    _capture = std::move(capture);
    _session->setCapture(_capture.get());
}

void Slot::nameCapture(const InstrumentSession &session)
{
    if (!_capture || _captureNamed || session.serialNumber().isEmpty())
        return;
    _captureNamed = true;
    const QString path = UnitCapture::freePath(
            _options.captureFolder,
            UnitCapture::baseName(name(), session.serialNumber(), _captureStarted));
    QString problem;
    if (!_capture->rename(path, &problem))
        emit captureProblem(QStringLiteral("warning: %1").arg(problem));
}

void Slot::warnIfCaptureStopped()
{
    if (!_capture || _captureWarned || _capture->problem().isEmpty())
        return;
    _captureWarned = true;
    emit captureProblem(UnitCapture::stoppedWarning(*_capture));
}

// A recheck that found no other unit was not a unit of its own: its capture goes.
void Slot::endCapture(InstrumentSession &session, bool keep)
{
    if (!_capture)
        return;
    if (keep)
        nameCapture(session);
    UnitCapture::finish(*_capture, session,
                        keep ? std::optional<int>(exitCode(session.outcome())) : std::nullopt);
    if (keep)
        warnIfCaptureStopped();
    else
        QFile::remove(_capture->path());
    _capture.reset();
}

void Slot::onSessionEvent(const SessionEvent &event)
{
    InstrumentSession &session = *_session;
    warnIfCaptureStopped();
    if (_state != State::Rechecking)
        nameCapture(session);
    if (updateBeginsWith(session, event) && !_begunLogged) {
        _begunLogged = true;
        QJsonObject record = begunRecord(session);
        const QJsonObject fields = slotFields();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            record.insert(it.key(), it.value());
        emit updateBegins(record);
    }
    if (_state != State::Rechecking) {
        if (const auto next = nextStepBefore(session, event))
            emit sessionEvent(session, *next);
        emit sessionEvent(session, event);
    }
    switch (event.kind) {
    case SessionEvent::Kind::Identified:
        onIdentified();
        break;
    case SessionEvent::Kind::Result:
        endUnit();
        return;
    default:
        break;
    }
    refreshView();
}

void Slot::onIdentified()
{
    InstrumentSession &session = *_session;
    if (_state == State::Rechecking) {
        // Still the unit just handled: its port came back after the session had ended.
        if (session.serialNumber() == _lastSerial) {
            session.conclude(Outcome::Stopped);
            return;
        }
        // Another unit: it is a plug of its own, from its identification on.
        _state = State::Identifying;
        _view = SlotView();
        _view.name = name();
        _view.path = _path;
        nameCapture(session);
        emit sessionEvent(session, SessionEvent { SessionEvent::Kind::Identified });
    }
    if (!_armed) {
        session.stop();
        return;
    }
    // A unit of another model, or one the package may not go over, is recorded and not updated.
    if (session.refuseUnfitPackage())
        return;
    if (concludeIfCurrent(session, _options.force))
        return;
    // Its "begun" row is committed before the update request can go out.
    if (QString problem; _options.history && !_options.history->begin(session, place(), &problem)) {
        emit historyProblem(problem);
        session.conclude(Outcome::Stopped,
                         QStringLiteral("Not updated: its record could not be kept."));
        return;
    }
    session.beginUpdate();
}

void Slot::endUnit()
{
    // Out of the session's own signal: it is deleted here.
    std::unique_ptr<InstrumentSession> session = std::move(_session);
    InstrumentSession *raw = session.release();
    raw->deleteLater();

    endCapture(*raw, _state != State::Rechecking);
    if (_state == State::Rechecking) {
        // Not another unit, or none that told who it is: the one just handled (back late, or
        // in its bootloader) has its record already, and the slot waits for it to go. Only a
        // failure is rechecked.
        _state = State::Failed;
        emit changed();
        if (!_present && _armed) {
            _lastSerial.clear();
            arm();
        }
        return;
    }

    const Outcome outcome = raw->outcome();
    // A unit that did not answer after its restart is still the one identified before it.
    if (!raw->serialNumber().isEmpty())
        _view.serial = raw->serialNumber();
    _view.version = raw->installedVersion(); // empty once erased: unknown
    _view.fraction = raw->fraction();
    _view.secondsLeft.reset();
    switch (outcome) {
    case Outcome::Success:
        _state = State::Passed;
        break;
    case Outcome::AlreadyCurrent:
        _state = State::Skipped;
        break;
    default:
        _state = State::Failed;
        _view.reason = raw->errors().isEmpty() ? outcomeSummary(outcome)
                                               : PlainText::oneLine(raw->errors().constFirst());
        if (raw->inBootloader())
            _view.nextStep = raw->recoverCommand();
        else if (const QString next = nextStep(*raw); !next.isEmpty())
            _view.nextStep = next;
        break;
    }

    QJsonObject record = resultRecord(*raw, RecordedCommand::Update);
    record.remove("event");
    // The record is the unit's: it keeps the serial number it was identified by.
    if (record.value("serial").toString().isEmpty() && !_view.serial.isEmpty())
        record.insert("serial", _view.serial);
    const QJsonObject fields = slotFields();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.insert(it.key(), it.value());
    if (_begunLogged)
        record.insert("checks", checksJson(unitChecks(*raw)));
    QString problem;
    if (_options.history && !_options.history->finish(*raw, place(), &problem, _view.serial))
        emit historyProblem(QStringLiteral("%1: %2 Its record is on standard error, one JSON "
                                           "line.")
                                    .arg(name(), problem));
    _lastSerial = raw->serialNumber();
    emit unitEnded(outcome, record);

    emit changed();
    if (!_armed)
        return;
    if (!_present) {
        _lastSerial.clear();
        arm();
        return;
    }
    // A unit that failed while its path went and came may have been pulled under the session and
    // the next one plugged in already. Its serial number tells. (After a success the unit there
    // is the one that just answered, back from its own re-enumeration.)
    if (_goneDuringWork && outcome != Outcome::Success && outcome != Outcome::AlreadyCurrent)
        startUnit(true);
}

void Slot::stopArming()
{
    _armed = false;
    if (_session && !_session->updateBegun()) {
        _session->stop();
        return;
    }
    // A result on show stays: it is what the operator still has to see to.
    if (!_session && _state == State::Waiting) {
        _state = State::Off;
        emit changed();
    }
}

void Slot::stopNow()
{
    _armed = false;
    if (_session)
        _session->stop();
}

bool Slot::updateUnderWay() const
{
    return _session && _session->updateBegun() && !_session->isFinished();
}

double Slot::secondsLeft() const
{
    return updateUnderWay() ? _session->estimatedSecondsLeft() : 0.0;
}

SlotView Slot::view() const
{
    SlotView view = _view;
    view.state = shownAs(_state);
    return view;
}

SlotView::State Slot::shownAs(State state)
{
    switch (state) {
    case State::Waiting:
        return SlotView::State::Waiting;
    case State::Identifying:
        return SlotView::State::Identifying;
    case State::Rechecking:
        // Only a failure is rechecked, and its ending stays on show meanwhile.
        return SlotView::State::Failed;
    case State::Updating:
        return SlotView::State::Updating;
    case State::Verifying:
        return SlotView::State::Verifying;
    case State::Passed:
        return SlotView::State::Passed;
    case State::Skipped:
        return SlotView::State::Skipped;
    case State::Failed:
        return SlotView::State::Failed;
    case State::Off:
        return SlotView::State::Off;
    }
    return SlotView::State::Off;
}

QJsonObject Slot::slotFields() const
{
    QJsonObject fields { { "slot", _path },
                         { "byPath", orNull(_byPath) },
                         { "byId", orNull(_byId) } };
    if (!_usbSerial.isEmpty())
        fields.insert("usbSerial", _usbSerial);
    return fields;
}

UnitPlace Slot::place() const
{
    UnitPlace place;
    if (const qsizetype index = _options.slotPaths.indexOf(_path); index >= 0)
        place.slot = int(index) + 1;
    place.byPath = _byPath;
    place.byId = _byId;
    place.usbSerial = _usbSerial;
    return place;
}

void Slot::refreshView()
{
    if (!_session)
        return;
    const InstrumentSession &session = *_session;
    if (_state == State::Rechecking)
        return;
    // The restarted unit is asked again who it is: what it said before stands meanwhile.
    if (!session.serialNumber().isEmpty())
        _view.serial = session.serialNumber();
    if (!session.installedVersion().isEmpty())
        _view.version = session.installedVersion();
    switch (session.phase()) {
    case InstrumentSession::Phase::Updating:
        _state = State::Updating;
        break;
    case InstrumentSession::Phase::Verifying:
        _state = State::Verifying;
        break;
    case InstrumentSession::Phase::Finished:
        return;
    default:
        _state = State::Identifying;
        break;
    }
    _view.fraction = session.fraction();
    _view.bytesPerSecond = session.bytesPerSecond();
    _view.secondsLeft = session.secondsLeft();
    emit changed();
}

QString stateName(SlotView::State state)
{
    switch (state) {
    case SlotView::State::Waiting:
        return QStringLiteral("waiting");
    case SlotView::State::Identifying:
        return QStringLiteral("identifying");
    case SlotView::State::Updating:
        return QStringLiteral("updating");
    case SlotView::State::Verifying:
        return QStringLiteral("verifying");
    case SlotView::State::Passed:
        return QStringLiteral("passed");
    case SlotView::State::Skipped:
        return QStringLiteral("skipped");
    case SlotView::State::Failed:
        return QStringLiteral("failed");
    case SlotView::State::Off:
        return QStringLiteral("off");
    }
    return QString();
}
