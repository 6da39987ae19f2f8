/*
 * Plays the instrument's end of a serial link to a host program. Host bytes come through the
 * m_input queue into takeInput(), which hands them to the firmware's query parser or the
 * bootloader protocol, whichever m_mode selects. Replies are shaped by any matching injected
 * faults and queued on m_output, and the queue's callbacks write them to the log. Steps that must
 * follow a reply, such as the restart after an update, are queued on m_output too, so they keep
 * their place behind the bytes. An uploaded image is held aside until that restart, which is when
 * the reported firmware version changes.
 */
#include "sim/simulator.h"

#include "sim/firmwareimage.h"
#include "sim/queryprotocol.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

Q_LOGGING_CATEGORY(lcSim, "rq4x0.sim")

namespace rq4x0sim {

namespace {

const QByteArray kUnknownCommandText = QByteArrayLiteral("UNKNOWN COMMAND");

// The block number shows up for data echoes alone. Firmware steps read "reply to ...", and the
// remaining bootloader steps read "ack of ...".
QString answerName(Step step, int block)
{
    switch (step) {
    case Step::Data:
        return QStringLiteral("echo of block %1").arg(block);
    case Step::Status:
        return QStringLiteral("status");
    default:
        break;
    }
    return (isFirmwareStep(step) ? QStringLiteral("reply to ") : QStringLiteral("ack of "))
            + stepName(step);
}

} // namespace

// Any model other than RQ410 gets the 46001234 number, even an invalid one, because the
// constructor calls this before start() has checked the options.
QString defaultSerialNumber(const QString &model)
{
    return model == QLatin1String("RQ410") ? QStringLiteral("41001234")
                                           : QStringLiteral("46001234");
}

// Returns the first problem found, or an empty string if the options are usable. Zero is accepted
// for both times. reenumerateDelayMs is not checked because a negative value has a meaning there:
// the port stays when an update begins.
QString optionsProblem(const Options &options)
{
    if (options.model != QLatin1String("RQ460") && options.model != QLatin1String("RQ410"))
        return QStringLiteral("model must be RQ460 or RQ410, not \"%1\"").arg(options.model);
    if (!isStandardBaud(options.queryBaud))
        return QStringLiteral("%1 is not a serial line speed").arg(options.queryBaud);
    if (options.eraseTimeMs < 0)
        return QStringLiteral("the erase time cannot be negative");
    if (options.bootloaderStartMs < 0)
        return QStringLiteral("the bootloader's start time cannot be negative");
    if (options.linkPath.isEmpty())
        return QStringLiteral("the port needs a link path");
    return {};
}

// The options are taken unchecked here; start() refuses bad ones. Requests are matched against the
// model name as given, while replies are wrapped in its lower-case form: RQ460 is answered as
// rq460.
Simulator::Simulator(const Options &options, QObject *parent)
    : QObject(parent), m_options(options), m_ownRoot(options.model.toLatin1()),
      m_replyRoot(options.model.toLower().toLatin1()),
      m_serialNumber(options.serialNumber.isEmpty() ? defaultSerialNumber(options.model)
                                                    : options.serialNumber),
      m_input([this](const QByteArray &bytes, int) {
          // The full size is returned even when takeInput() drops the bytes, so bytes that nobody
          // listened to count as consumed and are not offered again.
          takeInput(bytes);
          return bytes.size();
      }),
      m_output([this](const QByteArray &bytes, int baud) { return writeHost(bytes, baud); }),
      m_mode(options.startInBootloader ? Mode::Bootloader : Mode::Firmware),
      m_installedVersion(options.installedVersion), m_bootloader(options.eraseTimeMs)
{
    m_clock.start();
    m_input.setPaced(options.paced);
    m_output.setPaced(options.paced);
    m_hangupTimer.setSingleShot(true);
    connect(&m_hangupTimer, &QTimer::timeout, this, [this] {
        if (m_readNotifier)
            m_readNotifier->setEnabled(true);
    });
    m_reappearTimer.setSingleShot(true);
    connect(&m_reappearTimer, &QTimer::timeout, this, &Simulator::reappear);
    m_bootloaderStartTimer.setSingleShot(true);
    connect(&m_bootloaderStartTimer, &QTimer::timeout, this, [this] {
        // While this flag is set takeInput() discards everything, so clearing it is what lets the
        // host be heard again.
        m_startingBootloader = false;
        enterBootloader();
        logEvent(QStringLiteral("bootloader started, %1 ms after the update request")
                         .arg(m_options.bootloaderStartMs));
    });
}

Simulator::~Simulator()
{
    stop();
}

// Does nothing and succeeds when already running. After a failure m_running stays false and the
// log is closed, so it can be called again; each new start truncates the log file.
bool Simulator::start(QString *error)
{
    if (m_running)
        return true;
    QString problem = optionsProblem(m_options);
    if (problem.isEmpty() && !m_options.logPath.isEmpty()) {
        m_logFile.setFileName(m_options.logPath);
        if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            problem = QStringLiteral("cannot write the log %1: %2")
                              .arg(m_options.logPath, m_logFile.errorString());
        else
            m_logFile.write(kLogHeader);
    }
    // The port comes last, so bad options or an unwritable log leave no link behind. Failure is
    // recognised by the text left in problem, not by a return value.
    if (problem.isEmpty())
        createPort(&problem);
    if (!problem.isEmpty()) {
        m_logFile.close();
        if (error)
            *error = problem;
        return false;
    }
    m_running = true;
    logEvent(QStringLiteral("%1 firmware %2, serial number %3, queries at %4 baud; port %5 -> %6%7")
                     .arg(m_options.model, m_installedVersion, m_serialNumber)
                     .arg(m_options.queryBaud)
                     .arg(m_options.linkPath, m_pty.slavePath(),
                          m_mode == Mode::Bootloader ? QStringLiteral("; in its bootloader")
                                                     : QString()));
    return true;
}

// A second call returns at once, so the destructor can call this after an explicit stop.
void Simulator::stop()
{
    if (!m_running)
        return;
    m_reappearTimer.stop();
    if (m_startingBootloader) {
        // Whatever holds the instrument up, its bootloader is there when it is met again.
        m_bootloaderStartTimer.stop();
        m_startingBootloader = false;
        enterBootloader();
    }
    destroyPort();
    // Logged while the file is still open; closing it first would keep this entry out of the file.
    logEvent(QStringLiteral("stopped"));
    m_running = false;
    m_logFile.close();
}

void Simulator::setPaced(bool paced)
{
    m_input.setPaced(paced);
    m_output.setPaced(paced);
}

// Returns false and leaves the list alone if the fault is invalid. Accepted faults keep their
// order, and the same fault added twice is held, and can fire, twice.
bool Simulator::injectFault(const Fault &fault)
{
    const QString problem = faultProblem(fault);
    if (!problem.isEmpty()) {
        qCWarning(lcSim) << "fault" << faultToString(fault) << "refused:" << problem;
        return false;
    }
    m_faults.append(fault);
    return true;
}

// Depends on the mode at the moment of the call. Code that queues a reply therefore stores the
// result, so that a later mode change does not alter the speed of bytes already queued.
int Simulator::lineRate() const
{
    return m_mode == Mode::Firmware ? m_options.queryBaud : kBootloaderBaud;
}

void Simulator::takeInput(const QByteArray &bytes)
{
    if (!m_pty.isOpen() || m_startingBootloader)
        return;
    if (m_mode == Mode::Firmware)
        takeFirmwareInput(bytes);
    else
        takeBootloaderInput(bytes);
}

// Requests may arrive in fragments or several at once. Each pass takes one off the front of the
// buffer; when nothing can be consumed, the remainder waits for the next bytes. A false from
// answer() means the port has vanished, so parsing stops there.
void Simulator::takeFirmwareInput(const QByteArray &bytes)
{
    m_firmwareBuffer += bytes;
    for (;;) {
        const TakenRequest taken = takeRequest(m_firmwareBuffer, m_ownRoot);
        if (taken.consumed == 0)
            return;
        // Copied before the removal because the foreign-envelope case still quotes the request in
        // the log.
        const QByteArray text = m_firmwareBuffer.left(taken.consumed);
        m_firmwareBuffer.remove(0, taken.consumed);
        switch (taken.request) {
        case Request::Junk:
            break;
        case Request::Who:
            if (!answer(Step::Who, 0, xmlReply(m_replyRoot, "ack", m_ownRoot)))
                return;
            break;
        // The reply has the same bytes as the one to Who, but its own step, so a fault can hit one
        // and spare the other.
        case Request::Root:
            if (!answer(Step::Root, 0, xmlReply(m_replyRoot, "ack", m_ownRoot)))
                return;
            break;
        case Request::Version:
            if (!answer(Step::Version, 0,
                        xmlReply(m_replyRoot, "ver", m_installedVersion.toUtf8())))
                return;
            break;
        case Request::SerialNumber:
            if (!answer(Step::SerialNumber, 0,
                        xmlReply(m_replyRoot, "serialnum", m_serialNumber.toUtf8())))
                return;
            break;
        // This reply bypasses answer(), so injected faults do not touch it.
        case Request::Unknown: {
            const QByteArray reply = xmlReply(m_replyRoot, "error", kUnknownCommandText);
            const int rate = lineRate();
            m_output.appendBytes(reply, rate, [this, reply, rate] {
                record(LogEntry::Direction::Out, reply, rate,
                       QStringLiteral("reply to an unknown command"));
            });
            break;
        }
        case Request::ForeignEnvelope:
            logEvent(QStringLiteral("no reply: \"%1\" is not in this instrument's envelope")
                             .arg(QString::fromLatin1(text.trimmed())));
            break;
        case Request::Program: {
            const ShapedAnswer shaped =
                    shapeAnswer(Step::Program, {}, takeFaults(Step::Program, 0), m_replyRoot);
            // An ignored request leaves the instrument in firmware mode, and the loop goes on with
            // whatever follows in the buffer.
            if (shaped.ignoreRequest) {
                logEvent(QStringLiteral("update request ignored"));
                break;
            }
            // A parting word from the firmware goes out at its own speed, before the reboot.
            for (const auto &piece : shaped.pieces) {
                m_output.appendPause(piece.pauseMs);
                // The callback can run after shaped is gone, so it captures its own copy of the
                // bytes.
                const QByteArray bytes = piece.bytes;
                const int rate = m_options.queryBaud;
                m_output.appendBytes(bytes, rate, [this, bytes, rate] {
                    record(LogEntry::Direction::Out, bytes, rate,
                           QStringLiteral("sent with the update request"));
                });
            }
            if (m_options.bootloaderStartMs > 0) {
                // Whatever came with the request, or comes before the bootloader is up, is lost.
                m_startingBootloader = true;
                m_firmwareBuffer.clear();
                m_input.clear();
                m_bootloaderStartTimer.start(m_options.bootloaderStartMs);
                logEvent(QStringLiteral("starting the bootloader: nothing is heard for %1 ms")
                                 .arg(m_options.bootloaderStartMs));
            } else {
                // With no start time the mode changes at once, while a parting word may still be
                // queued; that keeps the query speed stored with it.
                enterBootloader();
            }
            // The instrument re-enumerates once what it was sending has gone.
            const int backAfterMs =
                    shaped.vanish ? shaped.vanishBackMs : m_options.reenumerateDelayMs;
            // A vanish fault's own return time takes precedence over the configured delay. Without
            // such a fault, a delay of -1 keeps the port in place, while 0 still makes it vanish,
            // with a return time of 0 ms.
            if (shaped.vanish || m_options.reenumerateDelayMs >= 0)
                m_output.appendCall([this, backAfterMs] { vanish(backAfterMs); });
            // Leaves the loop rather than continuing it: the buffer has been cleared, and later
            // bytes are no longer firmware queries.
            return;
        }
        }
    }
}

// One chunk can yield several protocol events, handled in order. If an answer makes the port
// vanish, the events after it are dropped.
void Simulator::takeBootloaderInput(const QByteArray &bytes)
{
    if (m_restarting)
        return;
    const auto events = m_bootloader.feed(bytes);
    for (const auto &happened : events) {
        switch (happened.type) {
        case BootloaderProtocol::Event::Type::Answer:
            if (!answer(happened.step, happened.block, happened.bytes, happened.delayMs))
                return;
            break;
        case BootloaderProtocol::Event::Type::Ignored:
            logEvent(QStringLiteral("bootloader ignores %1: %2")
                             .arg(QString::fromLatin1(happened.bytes.toHex()), happened.note));
            break;
        case BootloaderProtocol::Event::Type::ImageComplete:
            keepImage(happened.bytes);
            break;
        case BootloaderProtocol::Event::Type::Restart:
            // Bytes arriving before the acknowledgement is out find nobody listening.
            m_restarting = true;
            // Queued behind the acknowledgement, so the switch to firmware mode, and with it the
            // other line speed, waits its turn.
            m_output.appendCall([this] { finishRestart(); });
            return;
        }
    }
}

// Dropping m_imageToInstall means an image completed in an earlier session but not followed by a
// restart is not installed later. The mode is set last, so slots on modeChanged() find the state
// already reset.
void Simulator::enterBootloader()
{
    m_bootloader.reset();
    m_imageToInstall.clear();
    m_firmwareBuffer.clear();
    m_input.clear();
    setMode(Mode::Bootloader);
}

void Simulator::finishRestart()
{
    m_restarting = false;
    // A restart without a completed image keeps the installed version. An image with no readable
    // label is installed as kUnknownVersion.
    if (!m_imageToInstall.isEmpty()) {
        const QString label = versionLabelOf(m_imageToInstall);
        m_installedVersion = label.isEmpty() ? kUnknownVersion : label;
    }
    m_imageToInstall.clear();
    m_bootloader.reset();
    m_firmwareBuffer.clear();
    m_input.clear();
    setMode(Mode::Firmware);
    logEvent(QStringLiteral("firmware %1 running").arg(m_installedVersion));
    emit restarted(m_installedVersion);
}

// Holds the image for finishRestart() to install. A failure to store it on disk is logged and
// signalled, but the update carries on and imageReceived() is still emitted.
void Simulator::keepImage(const QByteArray &image)
{
    m_receivedImage = image;
    m_imageToInstall = image;
    const QString label = versionLabelOf(image);
    logEvent(QStringLiteral("image complete: %1 bytes, label \"%2\"")
                     .arg(image.size())
                     .arg(label.isEmpty() ? kUnknownVersion : label));
    if (!m_options.flashOutPath.isEmpty()) {
        QFile out(m_options.flashOutPath);
        // The flush is part of the test because a buffered write can report the full size and fail
        // only when the data reaches the disk.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(image) != image.size() || !out.flush()) {
            const QString error = QStringLiteral("cannot store the image in %1: %2")
                                          .arg(m_options.flashOutPath, out.errorString());
            logEvent(error);
            emit errorOccurred(error);
        }
    }
    emit imageReceived(image);
}

// Collects the matching faults in the order they were injected and uses up one firing of each.
// With times at 2, the first hit leaves 1 and the second reaches 0 and removes the fault; a fault
// whose times starts at 0 stays for good.
QList<Fault> Simulator::takeFaults(Step step, int block)
{
    QList<Fault> hits;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (!faultHits(*it, step, block)) {
            ++it;
            continue;
        }
        hits.append(*it);
        const QString name = faultToString(*it);
        logEvent(QStringLiteral("fault %1").arg(name));
        emit faultFired(name);
        if (it->times > 0 && --it->times == 0)
            it = m_faults.erase(it);
        else
            ++it;
    }
    return hits;
}

// Returns false only when a fault makes the port vanish, which happens at once rather than through
// the queue; callers must then stop handling input. A silenced answer returns true, since the
// conversation goes on. The matching faults are used up in either case.
bool Simulator::answer(Step step, int block, const QByteArray &bytes, int delayMs)
{
    const ShapedAnswer shaped = shapeAnswer(step, bytes, takeFaults(step, block), m_replyRoot);
    if (shaped.vanish) {
        vanish(shaped.vanishBackMs);
        return false;
    }
    const QString name = answerName(step, block);
    if (shaped.silent) {
        logEvent(QStringLiteral("no %1").arg(name));
        return true;
    }
    // This pause comes on top of the first piece's own: a delay of 200 ms and a piece pause of 50
    // ms queue 250 ms before the first byte.
    m_output.appendPause(delayMs);
    const int rate = lineRate();
    for (qsizetype i = 0; i < shaped.pieces.size(); ++i) {
        const auto &piece = shaped.pieces.at(i);
        m_output.appendPause(piece.pauseMs);
        const QString note = shaped.pieces.size() > 1
                ? QStringLiteral("%1, part %2 of %3").arg(name).arg(i + 1).arg(shaped.pieces.size())
                : name;
        const QByteArray pieceBytes = piece.bytes;
        m_output.appendBytes(pieceBytes, rate, [this, pieceBytes, rate, note] {
            record(LogEntry::Direction::Out, pieceBytes, rate, note);
        });
    }
    return true;
}

// Setting the current mode again neither logs nor signals. m_mode changes before the signal, so
// slots that ask for the mode or line rate get the new one.
void Simulator::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    logEvent(mode == Mode::Firmware ? QStringLiteral("firmware mode")
                                    : QStringLiteral("bootloader mode"));
    emit modeChanged(mode);
}

// Times are microseconds since construction, not since start(). Entries are kept in m_log even
// without a log file, and the file is flushed after each one so that it can be followed while the
// simulator runs.
void Simulator::record(LogEntry::Direction direction, const QByteArray &bytes, int baud,
                       const QString &note)
{
    LogEntry entry;
    entry.direction = direction;
    entry.timeUs = m_clock.nsecsElapsed() / 1000;
    entry.baud = baud;
    entry.bytes = bytes;
    entry.note = note;
    m_log.append(entry);
    if (m_logFile.isOpen()) {
        m_logFile.write(formatLogEntry(entry).toUtf8() + '\n');
        m_logFile.flush();
    }
    emit logged(entry);
}

// The speed noted is the one set on the pseudo-terminal, which can differ from lineRate(); it is 0
// while there is no port.
void Simulator::logEvent(const QString &note)
{
    record(LogEntry::Direction::Event, {}, m_pty.isOpen() ? m_pty.lineSettings().baud : 0, note);
}

} // namespace rq4x0sim
