#pragma once

// An RQ-410 / RQ-460 stand-in on a pseudo-terminal, for tests, demos and benchmarks.
//
//   rq4x0sim::Options options;
//   options.linkPath = dir.filePath("ttyRQ460");   // unique per test: tests run in parallel
//   options.paced = false;                          // full speed where timing is not the point
//   rq4x0sim::Simulator sim(options);
//   QString error;
//   if (!sim.start(&error)) ...
//   port.setPortName(sim.portPath());               // what a QSerialPort opens
//
// The instrument runs on the thread's event loop: nothing happens unless it runs (QTRY_*, a
// QSignalSpy wait, QEventLoop). It behaves as the real one does on the wire:
// - Firmware mode answers "<WHO>", and the version, serial-number and bare root queries in its own
//   model's envelope, with the root element in lower case ("<rq460><ver>1.0.4</ver></rq460>").
//   It only understands bytes sent at its query speed, 8N1; others are garbage to it.
// - The update request "<RQ460><PROGRAM>TRUE</PROGRAM></RQ460>" switches to the bootloader,
//   which only understands 115200 8N1: sync 0x0D -> 0xAA, erase 0x02 -> 0x02 (after the erase
//   time), length 0x03 "DATA:n:" -> 0x03, data 0x04 -> 0x04, then n image bytes with every
//   512-byte block (and the shorter last one) echoed once whole and the status byte 0x00 after the
//   last echo; restart 0x06 -> 0x06, and the firmware reports the label of the image it received
//   (see firmwareimage.h).
// - With startInBootloader it starts where a failed or interrupted update leaves an instrument:
//   in its bootloader, with no firmware to answer queries.
// - A host that closes the port in the bootloader ends the exchange under way (its line drops
//   DTR): the bootloader then waits for a new sync, as after power-up, and stays in its mode.
//   With bootloaderKeepsState it goes on where it was instead, as a real one need not notice:
//   the next host's bytes complete the block or the length text under way (a sync in the data
//   step is an image byte, and nothing answers it).
// - With reenumerateDelayMs >= 0 the port vanishes on entering the bootloader (link removed, the
//   host's descriptor hung up) and comes back as a new pseudo-terminal behind the same link.
// - Paced (the default), its output takes the line time: 10 bits a byte at the line speed.
// - A host that closes the port loses what was under way; the instrument keeps its state.
// Evidence: receivedImage(), log() (and the files behind flashOutPath and logPath) and the signals.
// Faults (fault.h) spoil chosen answers: injectFault({Fault::Kind::EchoShort, Step::Data, 3}).

#include "sim/bootloaderprotocol.h"
#include "sim/fault.h"
#include "sim/logentry.h"
#include "sim/pacedline.h"
#include "sim/pseudoterminal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace rq4x0sim {

constexpr int kBootloaderBaud = 115200; // bits per second; the bootloader's only line speed
inline const QString kDefaultLinkPath = QStringLiteral("/tmp/ttyRQ460");

struct Options
{
    QString model = QStringLiteral("RQ460"); // or "RQ410"
    // Both go out as UTF-8 as they are, also characters that no instrument should send.
    QString installedVersion = QStringLiteral("1.0.4");
    QString serialNumber; // empty: "46001234" for an RQ460, "41001234" for an RQ410
    int queryBaud = 9600; // the firmware's line speed: 9600 or 38400
    QString linkPath = kDefaultLinkPath;
    int eraseTimeMs = 1000; // how long the erase takes before its acknowledgement
    bool paced = true; // output at line speed; false: at once
    int reenumerateDelayMs = -1; // >= 0: the port vanishes on bootloader entry for this long
    QString flashOutPath; // where to store each complete image received; empty: nowhere
    QString logPath; // where to write the log, one line an entry; empty: memory only
    bool startInBootloader = false; // as left by a failed update: no firmware answers
    // A host that closes the port leaves the bootloader where it was (a half-received block, the
    // length text under way) instead of ending its exchange.
    bool bootloaderKeepsState = false;
    // After the update request the firmware takes this long to start its bootloader (a busy
    // firmware does): what the host sends meanwhile is lost, the first sync among it.
    int bootloaderStartMs = 0;
};

QString defaultSerialNumber(const QString &model);
// Why the options cannot run an instrument, or an empty string.
QString optionsProblem(const Options &options);

class Simulator : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Firmware, Bootloader };
    Q_ENUM(Mode)

    explicit Simulator(const Options &options = {}, QObject *parent = nullptr);
    ~Simulator() override;

    // Creates the pseudo-terminal and the link. Stopping removes both; start() may follow again
    // (a new pseudo-terminal, the state of the instrument kept).
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const { return m_running; }

    QString linkPath() const { return m_options.linkPath; }
    QString portPath() const { return m_options.linkPath; } // what the host opens
    QString slavePath() const { return m_pty.slavePath(); } // empty while the port is gone
    bool isPortPresent() const { return m_pty.isOpen(); }
    bool isHostOpen() const; // the host has the port open (always true without inotify)

    const Options &options() const { return m_options; }
    Mode mode() const { return m_mode; }
    QString installedVersion() const { return m_installedVersion; }
    QByteArray receivedImage() const { return m_receivedImage; } // the last complete image
    qint64 imageBytesReceived() const { return m_bootloader.imageBytesReceived(); }
    // Where the bootloader's exchange stands, to look at only.
    const BootloaderProtocol &bootloader() const { return m_bootloader; }

    QList<LogEntry> log() const { return m_log; }
    void clearLog() { m_log.clear(); }

    void setPaced(bool paced);
    bool isPaced() const { return m_output.isPaced(); }
    // Output is still going out on the line (paced, or waiting for the line to take it).
    bool isSending() const { return !m_output.isIdle(); }

    // Faults are checked in the order given; each spoils `times` answers and is then spent.
    // Returns false (and changes nothing) when the fault cannot hit its step.
    bool injectFault(const Fault &fault);
    void clearFaults() { m_faults.clear(); }
    QList<Fault> pendingFaults() const { return m_faults; }

    // The port vanishes now (as a fault would) and comes back after `backAfterMs`, or not if
    // negative.
    void vanishPort(int backAfterMs);

signals:
    void modeChanged(rq4x0sim::Simulator::Mode mode);
    void hostOpenChanged(bool open);
    void portVanished();
    void portRestored(const QString &slavePath);
    void imageReceived(const QByteArray &image);
    void restarted(const QString &installedVersion);
    void faultFired(const QString &fault); // in the command-line form
    void logged(const rq4x0sim::LogEntry &entry);
    void errorOccurred(const QString &message);

private:
    // The port's side (simulatorport.cpp): the pseudo-terminal and its link, the host's opens
    // and closes, and the bytes that cross it.
    bool createPort(QString *error);
    void destroyPort();
    void reappear();
    void vanish(int backAfterMs);

    void readHost();
    void takeHostEvents();
    qsizetype writeHost(const QByteArray &bytes, int baud);

    // The instrument's side: what it understands at its line speed and what it answers.
    int lineRate() const;

    void takeInput(const QByteArray &bytes);
    void takeFirmwareInput(const QByteArray &bytes);
    void takeBootloaderInput(const QByteArray &bytes);
    void enterBootloader();
    void finishRestart();
    void keepImage(const QByteArray &image);

    // Takes the faults aimed at `step` (and `block`), counting them down.
    QList<Fault> takeFaults(Step step, int block);
    // Sends `answer` for `step` through the faults aimed at it; false if the port vanished.
    bool answer(Step step, int block, const QByteArray &answer, int delayMs = 0);
    void setMode(Mode mode);
    void record(LogEntry::Direction direction, const QByteArray &bytes, int baud,
                const QString &note);
    void logEvent(const QString &note);

    Options m_options;
    QByteArray m_ownRoot; // "RQ460": the envelope the host writes
    QByteArray m_replyRoot; // "rq460": the root of the firmware's replies
    QString m_serialNumber;

    PseudoTerminal m_pty;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_watchNotifier;
    // Armed when the line took fewer bytes than offered: output goes on as soon as it has room.
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_hangupTimer; // re-arms reading after the master reported a hang-up
    QTimer m_reappearTimer;
    QTimer m_bootloaderStartTimer; // the firmware starting its bootloader late
    int m_hostOpenCount = 0;
    bool m_running = false;

    PacedLine m_input; // from the host, as it arrives at the instrument's UART
    PacedLine m_output; // to the host
    QString m_lossReported; // why output is being lost, once logged

    Mode m_mode = Mode::Firmware;
    QString m_installedVersion;
    QByteArray m_firmwareBuffer;
    BootloaderProtocol m_bootloader;
    bool m_restarting = false;
    bool m_startingBootloader = false; // the update request came, the bootloader is not up yet
    QByteArray m_imageToInstall; // complete image of this bootloader session
    QByteArray m_receivedImage;

    QList<Fault> m_faults;
    QList<LogEntry> m_log;
    QFile m_logFile;
    QElapsedTimer m_clock;
};

} // namespace rq4x0sim
