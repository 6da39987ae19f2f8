// The simulator's side of its port: the pseudo-terminal and its link come and go, the host
// opens and closes it, and bytes cross it at the line settings of the moment.
#include "sim/simulator.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace rq4x0sim {

namespace {

constexpr int kHangupRetryMs = 100; // how soon to look again after the master saw a hang-up

} // namespace

bool Simulator::isHostOpen() const
{
    if (!m_pty.isOpen())
        return false;
    return m_pty.watchFd() < 0 || m_hostOpenCount > 0;
}

void Simulator::vanishPort(int backAfterMs)
{
    if (m_running && m_pty.isOpen())
        vanish(backAfterMs);
}

bool Simulator::createPort(QString *error)
{
    if (!openBehindLink(m_pty, m_options.linkPath, error))
        return false;
    m_hostOpenCount = 0;
    m_lossReported.clear();
    m_readNotifier = std::make_unique<QSocketNotifier>(m_pty.masterFd(), QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &Simulator::readHost);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_pty.masterFd(), QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, [this] {
        m_writeNotifier->setEnabled(false);
        m_output.sinkReady();
    });
    if (m_pty.watchFd() >= 0) {
        m_watchNotifier = std::make_unique<QSocketNotifier>(m_pty.watchFd(), QSocketNotifier::Read);
        connect(m_watchNotifier.get(), &QSocketNotifier::activated, this,
                &Simulator::takeHostEvents);
    }
    return true;
}

void Simulator::destroyPort()
{
    m_hangupTimer.stop();
    // The notifiers may be the ones being served right now, so they go through deleteLater.
    for (auto *notifier : { &m_readNotifier, &m_watchNotifier, &m_writeNotifier }) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    removeLink(m_pty.slavePath(), m_options.linkPath);
    const bool hostHadIt = isHostOpen();
    m_pty.close();
    m_input.clear();
    m_output.clear();
    m_hostOpenCount = 0;
    if (hostHadIt)
        emit hostOpenChanged(false);
}

void Simulator::vanish(int backAfterMs)
{
    logEvent(backAfterMs >= 0 ? QStringLiteral("port vanishes, back in %1 ms").arg(backAfterMs)
                              : QStringLiteral("port vanishes for good"));
    destroyPort();
    // Dropping off the bus resets the instrument: whatever was under way is lost.
    m_bootloader.reset();
    m_firmwareBuffer.clear();
    m_imageToInstall.clear();
    if (m_restarting) {
        m_restarting = false;
        setMode(Mode::Firmware);
    }
    emit portVanished();
    if (backAfterMs >= 0)
        m_reappearTimer.start(backAfterMs);
}

void Simulator::reappear()
{
    if (!m_running)
        return;
    QString error;
    if (!createPort(&error)) {
        logEvent(QStringLiteral("port cannot come back: %1").arg(error));
        emit errorOccurred(error);
        return;
    }
    logEvent(QStringLiteral("port back: %1 -> %2").arg(m_options.linkPath, m_pty.slavePath()));
    emit portRestored(m_pty.slavePath());
}

void Simulator::takeHostEvents()
{
    const int change = m_pty.takeOpenCountChange();
    if (change == 0)
        return;
    const bool wasOpen = m_hostOpenCount > 0;
    m_hostOpenCount = qMax(0, m_hostOpenCount + change);
    const bool open = m_hostOpenCount > 0;
    if (open == wasOpen)
        return;
    QString closeNote = QStringLiteral("host closed the port");
    if (!open) {
        // What the host had not read yet is gone with its descriptor, as on a real port.
        m_pty.discardUnreadOutput();
        if (m_mode == Mode::Bootloader && !m_restarting
            && (m_bootloader.isSynced() || m_bootloader.imageBytesReceived() > 0)) {
            if (m_options.bootloaderKeepsState) {
                // A bootloader that does not watch DTR goes on where it was, and what the host
                // already sent still arrives: the next host's bytes continue the exchange.
                closeNote += QStringLiteral("; bootloader keeps its exchange: ")
                        + m_bootloader.describe();
            } else {
                // The line drops DTR as the host lets go; the bootloader starts its exchange
                // afresh, so a host that comes back after an interrupted transfer can sync
                // instead of having its commands taken for image bytes.
                m_bootloader.reset();
                m_input.clear();
                logEvent(QStringLiteral("bootloader exchange dropped: the host closed the port"));
            }
        }
    }
    logEvent(open ? QStringLiteral("host opened the port") : closeNote);
    emit hostOpenChanged(open);
}

void Simulator::readHost()
{
    takeHostEvents();
    bool hungUp = false;
    const QByteArray chunk = m_pty.readAvailable(&hungUp);
    if (hungUp && m_readNotifier) {
        // Cannot happen while the held slave descriptor is open, but a spinning notifier would
        // be worse than a late look.
        m_readNotifier->setEnabled(false);
        m_hangupTimer.start(kHangupRetryMs);
    }
    if (chunk.isEmpty())
        return;

    // The line settings at the moment the bytes came decide whether the UART could read them.
    const LineSettings line = m_pty.lineSettings();
    const int rate = lineRate();
    QString note;
    if (m_restarting)
        note = QStringLiteral("not understood: the instrument is restarting");
    else if (m_startingBootloader)
        note = QStringLiteral("lost: the bootloader has not started yet");
    else if (!line.matches(rate))
        note = QStringLiteral("not understood: host line %1, instrument at %2 8N1")
                       .arg(line.describe())
                       .arg(rate);
    record(LogEntry::Direction::In, chunk, line.baud, note);
    if (!note.isEmpty()) {
        m_firmwareBuffer.clear(); // garbage breaks whatever request was under way
        return;
    }
    m_input.appendBytes(chunk, line.baud);
}

qsizetype Simulator::writeHost(const QByteArray &bytes, int baud)
{
    if (!m_pty.isOpen())
        return bytes.size();
    takeHostEvents();
    QString loss;
    if (!isHostOpen()) {
        loss = QStringLiteral("output lost: the host has the port closed");
    } else {
        const LineSettings line = m_pty.lineSettings();
        if (!line.matches(baud))
            loss = QStringLiteral("output lost: sent at %1 8N1, host line %2")
                           .arg(baud)
                           .arg(line.describe());
    }
    if (!loss.isEmpty()) {
        if (loss != m_lossReported)
            logEvent(loss);
        m_lossReported = loss;
        return bytes.size();
    }
    m_lossReported.clear();
    const ssize_t written = ::write(m_pty.masterFd(), bytes.constData(), size_t(bytes.size()));
    const int writeError = errno;
    if (m_writeNotifier && (written < 0 ? writeError == EAGAIN : written < bytes.size()))
        m_writeNotifier->setEnabled(true);
    if (written >= 0)
        return written;
    if (writeError == EAGAIN || writeError == EINTR)
        return 0;
    logEvent(QStringLiteral("write failed: %1").arg(QString::fromLocal8Bit(strerror(writeError))));
    return bytes.size();
}

} // namespace rq4x0sim
