#include "updater/serialupdater.h"

#include "firmware/catalogue.h"
#include "serial/portcapture.h"

#include <QMetaEnum>

const QStringList SerialUpdater::_binaryFiles = FirmwareCatalogue::builtInLabels();
const QStringList SerialUpdater::_binaryFilesURL = FirmwareCatalogue::builtInResources();

SerialUpdater::SerialUpdater(QObject *parent) : QObject(parent)
{
    _xmlHandlers.insert(Protocol::kRq410Root, &SerialUpdater::handleRQ410);
    _xmlHandlers.insert(Protocol::kRq460Root, &SerialUpdater::handleRQ460);

    _responseDeadline.setSingleShot(true);
    connect(&_responseDeadline, &QTimer::timeout, this, &SerialUpdater::handleResponseDeadline);
    _lineQuietTimer.setSingleShot(true);
    _lineQuietTimer.setTimerType(Qt::PreciseTimer);
    connect(&_lineQuietTimer, &QTimer::timeout, this, &SerialUpdater::handleLineQuiet);
    _offerTimer.setSingleShot(true);
    connect(&_offerTimer, &QTimer::timeout, this, &SerialUpdater::offerAgain);
    _drainTimer.setSingleShot(true);
    connect(&_drainTimer, &QTimer::timeout, this, &SerialUpdater::drainedOffers);
    _syncBurstTimer.setSingleShot(true);
    connect(&_syncBurstTimer, &QTimer::timeout, this, &SerialUpdater::judgeSyncBurst);
    _silenceTimer.setSingleShot(true);
    connect(&_silenceTimer, &QTimer::timeout, this, [this] {
        if (_instrumentState == Listening)
            setInstrumentState(Silent);
    });
}

SerialUpdater::~SerialUpdater()
{
    if (_binaryFile) {
        _binaryFile->close();
        delete _binaryFile;
    }
}

// Emits on every valid write, also of the current index.
void SerialUpdater::setBinaryFileIndex(int index)
{
    if (index < 0 || index >= _catalogue.size())
        return;
    _binaryFileIndex = index;
    emit binaryFileIndexChanged();
}

QStringList SerialUpdater::binaryFiles() const
{
    QStringList labels;
    for (const FirmwareEntry &entry : _catalogue.entries())
        labels << entry.listLabel();
    return labels;
}

int SerialUpdater::addPackage(const FirmwarePackage &package)
{
    const int before = _catalogue.size();
    const int index = _catalogue.addPackage(package);
    if (_catalogue.size() != before)
        emit binaryFilesChanged();
    return index;
}

void SerialUpdater::setEmbver(const QString &embver)
{
    _embver = embver;
    takeStanding(_versionHeard, _versionDoubt, embver);
    _reading.setVersion = _reading.setVersion || _reading.active;
    noteAnswer(embver);
    emit embverChanged();
    emit instrumentStateChanged(); // identified() reads it
}

// The value is in place before its standing is told (heardChanged).
void SerialUpdater::setTavrixSerialNum(const QString &serialNum)
{
    const bool changed = serialNum != _tavrixSerialNum;
    _tavrixSerialNum = serialNum;
    _reading.setSerialNum = _reading.setSerialNum || _reading.active;
    takeStanding(_serialNumHeard, _serialNumDoubt, serialNum);
    if (!changed)
        return;
    noteAnswer(serialNum);
    emit tavrixSerialNumChanged();
    emit instrumentStateChanged();
}

// The instrument names itself in lower case ("rq460"); the window shows "RQ-460". The stored
// title differs from the raw name, so the same name written twice emits twice. An empty title
// clears the header (Disconnect writes one).
void SerialUpdater::setTitle(const QString &title)
{
    if (title == _title)
        return;
    if (title.isEmpty()) {
        _title.clear();
        emit titleChanged();
        emit instrumentStateChanged();
        return;
    }
    if (!title.contains(QLatin1String("rq"), Qt::CaseInsensitive))
        return;
    _title = title.toUpper();
    _title.insert(2, QLatin1Char('-'));
    noteAnswer(_title);
    emit titleChanged();
    emit instrumentStateChanged();
}

// The front end says when a connection begins and ends; a new one starts with nothing known.
void SerialUpdater::setTavrixConnected(bool connected)
{
    _tavrixConnected = connected;
    if (connected) {
        listen();
    } else {
        setInstrumentState(NoConnection);
    }
    emit tavrixConnectedChanged();
}

bool SerialUpdater::identified() const
{
    return _instrumentState == Answering && !_title.isEmpty() && !_tavrixSerialNum.isEmpty()
            && !_embver.isEmpty();
}

void SerialUpdater::setInstrumentState(InstrumentState state)
{
    if (state != Listening)
        _silenceTimer.stop();
    if (state == _instrumentState)
        return;
    _instrumentState = state;
    emit instrumentStateChanged();
}

void SerialUpdater::listen()
{
    setInstrumentState(Listening);
    _silenceTimer.start(_timing.silenceBound);
}

void SerialUpdater::takeStanding(Heard &heard, QString &doubt, const QString &value)
{
    if (_reading.active)
        setHeard(heard, doubt, _reading.wellFormed ? Heard::WellFormed : Heard::NotWellFormed,
                 _reading.doubt);
    else
        setHeard(heard, doubt, value.isEmpty() ? Heard::Nothing : Heard::WellFormed, QString());
}

void SerialUpdater::setHeard(Heard &heard, QString &doubt, Heard now, const QString &why)
{
    const QString nowDoubt = now == Heard::NotWellFormed ? why : QString();
    if (heard == now && doubt == nowDoubt)
        return;
    heard = now;
    doubt = nowDoubt;
    emit heardChanged();
}

// Whatever names the instrument came from its firmware (or from a caller that stands in for
// it): something answers on this port. A reply says so once it has been read to its end
// (parseXML()).
void SerialUpdater::noteAnswer(const QString &value)
{
    if (value.isEmpty() || _reading.active)
        return;
    setInstrumentState(Answering);
    // A firmware runs again on the port.
    setLeftInBootloader(false);
}

void SerialUpdater::setErrorMessage(const QString &errorMessage)
{
    _errorMessage = errorMessage;
    emit errorMessageChanged();
}

void SerialUpdater::setMessage(const QString &message)
{
    _message = message;
    emit messageChanged();
}

void SerialUpdater::setPercent(const QString &percent)
{
    _percent = percent;
    emit percentChanged();
}

void SerialUpdater::setUpdateModeOn(bool on)
{
    if (on != _updateModeOn)
        closeReplyProblems();
    _updateModeOn = on;
    restartResponseDeadline();
    emit updateModeOnChanged();
}

// Entering a step that talks to the bootloader arms its deadline (enterStep); any other step
// waits for nothing.
void SerialUpdater::setCurrentStep(UpdateSteps step)
{
    if (step != _currentStep)
        closeReplyProblems();
    if (PortCapture *capture = portCapture(); capture && step != _currentStep)
        capture->step(QString::fromLatin1(QMetaEnum::fromType<UpdateSteps>().valueToKey(step)));
    _currentStep = step;
    if (!stepRow(step))
        _responseDeadline.stop();
    emit currentStepChanged();
}

bool SerialUpdater::awaitsInstrument() const
{
    return _updateModeOn && stepRow(_currentStep);
}

// Every step that waits for the instrument is bounded: silence for the deadline cancels the
// update like any other failure, instead of leaving the window in its update view for ever.
void SerialUpdater::restartResponseDeadline()
{
    if (awaitsInstrument())
        _responseDeadline.start(_timing.*stepRow(_currentStep)->deadline);
    else
        _responseDeadline.stop();
}

void SerialUpdater::handleResponseDeadline()
{
    if (!awaitsInstrument())
        return;
    if (_currentStep == SendingFileData && !_readData.isEmpty()) {
        // The image's last echo came whole, and its status byte never followed.
        failTransfer(UpdateResult::Reason::NoAnswer);
        return;
    }
    failStep(UpdateResult::Reason::NoAnswer, noAnswerText(*stepRow(_currentStep)));
    doUpdate();
}

void SerialUpdater::setLeftInBootloader(bool left)
{
    if (left == _leftInBootloader)
        return;
    _leftInBootloader = left;
    emit leftInBootloaderChanged();
}
