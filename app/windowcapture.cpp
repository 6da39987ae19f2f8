#include "app/windowcapture.h"

#include "app/capturename.h"
#include "app/windowoutcome.h"

#include "serial/portcapture.h"
#include "serial/serialportio.h"
#include "updater/serialupdater.h"
#include "updater/updateresult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcWindowCapture, "rq4x0.capture", QtWarningMsg)

namespace {

const QString kProgram = QStringLiteral("rq4x0-updater");
const QString kCommand = QStringLiteral("window");
const QString kRecoverNote = QStringLiteral("recover");

// Every missing folder of `path` is made for its owner alone: a capture holds the instrument's
// serial number and everything said on its line.
bool makeFolder(const QString &path, QString *error)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString made;
    for (const QString &part : parts) {
        made += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(made);
        if (::mkdir(name.constData(), 0700) == 0 || errno == EEXIST) {
            if (QFileInfo(made).isDir())
                continue;
            errno = ENOTDIR;
        }
        *error = QObject::tr("Cannot make the capture folder %1: %2")
                         .arg(absolute, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace

QString WindowCapture::chosenFolder()
{
    return qEnvironmentVariable(kFolderVariable);
}

WindowCapture::WindowCapture(const QString &folder, SerialPortIO &io, SerialUpdater &updater,
                             QObject *parent)
    : QObject(parent), _folder(folder), _io(&io), _updater(&updater)
{
    // Before the window's OK opens the port: the capture then holds the port's attempts, its
    // open and DTR as the port's owner writes them, and the window's first question.
    connect(&io, &SerialPortIO::aboutToOpen, this, &WindowCapture::onOpening);
    connect(&io, &SerialPortIO::serialConnectedChanged, this, &WindowCapture::onConnectionChanged);
    connect(&io, &SerialPortIO::portLost, this, &WindowCapture::onPortLost);
    // The port's owner says this when its attempts to connect have all failed.
    connect(&io, &SerialPortIO::showMessage, this, &WindowCapture::onGivenUp);
    connect(&updater, &SerialUpdater::currentStepChanged, this, &WindowCapture::onStepChanged);
    connect(&updater, &SerialUpdater::percentChanged, this, &WindowCapture::checkStopped);
    connect(&updater, &SerialUpdater::instrumentStateChanged, this, &WindowCapture::onIdentity);
    connect(&updater, &SerialUpdater::tavrixSerialNumChanged, this, &WindowCapture::onIdentity);
    connect(&updater, &SerialUpdater::titleChanged, this, &WindowCapture::onIdentity);
    connect(&updater, &SerialUpdater::errorMessageChanged, this, &WindowCapture::onErrorMessage);
    connect(&updater, &SerialUpdater::updateFinished, this, &WindowCapture::onFinished);
}

// A capture with an update in it that never got its end stays as the partial file it is, as
// after a crash; one without is of no use to anybody.
WindowCapture::~WindowCapture()
{
    if (_updateBegan)
        detach();
    else
        discard();
}

QString WindowCapture::currentPath() const
{
    return _capture ? _capture->path() : QString();
}

// The connection before, if any, is over: opening closes it.
void WindowCapture::onOpening()
{
    if (_updateBegan || _updater->updateModeOn())
        return;
    start(false);
}

void WindowCapture::onConnectionChanged()
{
    if (!_io)
        return;
    if (_io->connected()) {
        // Opened without the capture in place before: it begins with the port as it stands.
        if (!_capture && !_updater->updateModeOn())
            start(false);
    } else if (!_updateBegan) {
        discard();
    }
}

void WindowCapture::onGivenUp()
{
    if (!_reporting && _io && !_io->connected() && !_updateBegan)
        discard();
}

void WindowCapture::onPortLost()
{
    if (!_updateBegan)
        discard();
}

// Preparing is entered before the update request is written. An update goes only to an
// instrument whose firmware answers and a recovery only where none does, so the state then tells
// the two apart.
void WindowCapture::onStepChanged()
{
    checkStopped();
    if (!_capture || _updateBegan || _updater->currentStep() != SerialUpdater::Preparing)
        return;
    _updateBegan = true;
    _texts.clear();
    if (_updater->instrumentState() != SerialUpdater::Answering)
        _capture->note(kRecoverNote);
}

void WindowCapture::onIdentity()
{
    if (!_capture || !_updater->identified())
        return;
    const QString model = _updater->title();
    const QString serialNumber = _updater->tavrixSerialNum();
    const QString version = _updater->embver();
    const QString identity = model + QLatin1Char('\n') + serialNumber + QLatin1Char('\n') + version;
    if (identity == _identity)
        return;
    _identity = identity;
    _capture->instrument(model, serialNumber, version);
    if (serialNumber != _serialNamed) {
        _serialNamed = serialNumber;
        moveTo(freePath(serialNumber, CaptureName::kPartial));
    }
    checkStopped();
}

// Each text the engine sets is one the window opens its error dialog with.
void WindowCapture::onErrorMessage()
{
    const QString text = _updater->errorMessage();
    if (_capture && _updateBegan && !text.isEmpty())
        _texts << text;
}

void WindowCapture::onFinished(const UpdateResult &result)
{
    if (_updateBegan)
        keep(result);
    else
        discard();
    if (_io && _io->connected())
        start(true);
}

void WindowCapture::start(bool instrumentKnown)
{
    discard();
    if (!_io || !_updater)
        return;
    QString error;
    if (!makeFolder(_folder, &error)) {
        report(error);
        return;
    }
    PortCapture::Header header;
    header.program = kProgram;
    header.version = QStringLiteral(RQ4X0_VERSION);
    header.command = kCommand;
    // The port as the user gave it: typed, or chosen from the list (the port object has it).
    header.port =
            _io->connected() || !_io->manualEnabled() ? _io->selectedPort() : _io->manualPortName();
    if (instrumentKnown) {
        header.model = _updater->title();
        header.serialNumber = _updater->tavrixSerialNum();
    }
    const QString &serialNumber = header.serialNumber;
    _started = QDateTime::currentDateTimeUtc();
    auto capture = std::make_unique<PortCapture>();
    const QString path = freePath(serialNumber, CaptureName::kPartial);
    if (!capture->open(path, header, &error)) {
        // No file had that name; one the header did not fit in (a full disk) is no capture.
        if (QFileInfo(path).isFile())
            QFile::remove(path);
        report(error);
        return;
    }
    _capture = std::move(capture);
    _serialNamed = serialNumber;
    _identity.clear();
    _updateBegan = false;
    _texts.clear();
    _stopTold = false;
    // The port's state is the capture's first line.
    _io->setCapture(_capture.get());
    onIdentity();
}

void WindowCapture::keep(const UpdateResult &result)
{
    _updateBegan = false;
    if (!_capture)
        return;
    QStringList texts = _texts;
    if (!result.error.isEmpty() && !texts.contains(result.error))
        texts << result.error;
    _capture->end(outcomeName(windowOutcome(result)), std::nullopt, texts);
    if (_io)
        _io->setCapture(nullptr);
    checkStopped();
    // A capture that stopped has no end line: it keeps the name that says so.
    if (_capture->problem().isEmpty()) {
        moveTo(freePath(_serialNamed, CaptureName::kFinished));
        if (!_capture->path().endsWith(CaptureName::kPartial))
            _problemTold = false;
    }
    _capture.reset();
}

void WindowCapture::discard()
{
    _updateBegan = false;
    if (!_capture)
        return;
    const QString path = _capture->path();
    detach();
    if (!QFile::remove(path))
        qCWarning(lcWindowCapture).noquote() << "Could not remove the capture" << path;
}

void WindowCapture::detach()
{
    if (_io && _capture && _io->capture() == _capture.get())
        _io->setCapture(nullptr);
    _capture.reset();
}

QString WindowCapture::freePath(const QString &serialNumber, const QString &suffix) const
{
    const QDir folder(_folder);
    const QString own = _capture ? _capture->path() : QString();
    const auto taken = [&own](const QString &path) {
        return path != own && QFileInfo::exists(path);
    };
    for (int nth = 1;; ++nth) {
        const QString base = folder.filePath(CaptureName::baseName(serialNumber, _started, nth));
        if (!taken(base + CaptureName::kFinished) && !taken(base + CaptureName::kPartial))
            return base + suffix;
    }
}

void WindowCapture::moveTo(const QString &path)
{
    QString error;
    if (!_capture->rename(path, &error))
        report(error, tr("The capture is kept under its first name."));
}

void WindowCapture::checkStopped()
{
    if (!_capture || _stopTold || _capture->problem().isEmpty())
        return;
    _stopTold = true;
    report(_capture->problem(), tr("The update goes on; the rest of it is not captured."));
}

void WindowCapture::report(const QString &text, const QString &consequence)
{
    if (_problemTold) {
        qCDebug(lcWindowCapture).noquote() << text;
        return;
    }
    qCWarning(lcWindowCapture).noquote() << text;
    _problemTold = true;
    // Said through the port's owner, whose messages this also hears.
    _reporting = true;
    emit problem(text + QLatin1Char('\n')
                 + (consequence.isEmpty() ? tr("Updates go on as ever, without a capture.")
                                          : consequence));
    _reporting = false;
}
