#pragma once

// The host side of the tests: the slave of the simulator's pseudo-terminal opened with plain
// POSIX calls, the way a serial program would, with no project class in between. Waiting runs
// the event loop, so an in-process simulator keeps working meanwhile.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

constexpr int kReplyTimeoutMs = 3000; // generous: the machine is shared
constexpr int kSilenceMs = 150; // how long a test listens to be sure nothing comes

class RawPort
{
public:
    struct Chunk
    {
        qint64 atMs; // since the port was opened
        QByteArray bytes;
    };

    RawPort() = default;
    RawPort(const RawPort &) = delete;
    RawPort &operator=(const RawPort &) = delete;
    ~RawPort();

    // Opens `path` read-write, no controlling terminal, raw, at `baud` with 8 data bits, no
    // parity and `stopBits` stop bits.
    bool open(const QString &path, int baud, int stopBits = 1);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    bool setLine(int baud, int stopBits = 1);
    QString error() const { return m_error; }

    bool write(const QByteArray &bytes);
    // Waits until `count` bytes have come (or the time is up) and takes up to `count` of them.
    QByteArray read(qsizetype count, int timeoutMs = kReplyTimeoutMs);
    // Everything that comes within `ms`, and what had come before.
    QByteArray readFor(int ms);
    bool waitForHangup(int timeoutMs = kReplyTimeoutMs);
    bool hungUp() const { return m_hungUp; }

    // When each piece arrived, since the last clearChunks().
    QList<Chunk> chunks() const { return m_chunks; }
    void clearChunks() { m_chunks.clear(); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    void drain();
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
    QList<Chunk> m_chunks;
    QElapsedTimer m_clock;
    bool m_hungUp = false;
    QString m_error;
};

// Runs the event loop for `ms`; with 0, once over what is pending.
void spin(int ms);
// Whether `path` exists as a directory entry (a dangling link counts).
bool pathPresent(const QString &path);
