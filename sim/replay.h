#pragma once

// A captured instrument played back on a pseudo-terminal, for a host program to run against:
//
//   const rq4x0sim::CaptureReading reading = rq4x0sim::readCapture(path);
//   rq4x0sim::ReplayOptions options;
//   options.linkPath = dir.filePath("ttyRQ");
//   rq4x0sim::Replay replay(reading.capture, options);
//   replay.start(&error);                       // then the host opens replay.linkPath()
//   ... the event loop runs until finished(exitCode)
//
// What the host writes is compared, as one stream by byte offset (however it is cut into pieces),
// with the capture's writes, each byte also with the line speed in force for it. Each captured
// read goes out whole once the host has sent through the end of the write before it in the
// capture (or opened the port, if the read followed an open), after the captured delay. A lost or
// absent port vanishes as it did (the link removed, the host's descriptor hung up) and comes back
// as a new pseudo-terminal shortly before the capture's next open.
//
// At the first difference it reports the offset, the capture's step and line, and what it
// expected beside what it got, and stops answering; lenient, it goes on by byte count and counts
// the differences. It ends once the capture is played through and the host has let go of the
// port, or when the host, once it came, has been silent far longer than the capture waited.

#include "sim/capture.h"
#include "sim/logentry.h"
#include "sim/pseudoterminal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace rq4x0sim {

constexpr int kReplayFollowed = 0; // exit code: the host followed the capture to its end
constexpr int kReplayDiffered = 1; // it sent other bytes, or at another line speed
constexpr int kReplayStopped = 3; // it stopped before the capture's end

struct ReplayOptions
{
    QString linkPath = QStringLiteral("/tmp/ttyRQ460");
    bool lenient = false; // go on by byte count after a difference
    QString logPath; // every exchange in the simulator's log format; empty: none
    // A host silent this long while bytes are still expected has stopped (or 3 times the
    // capture's own wait there, if that is longer).
    int silenceFloorMs = 10000;
    // Once the capture is played through, a host that has closed the port and not opened it
    // again for this long has finished.
    int letGoMs = 1000;
};

class Replay : public QObject
{
    Q_OBJECT
public:
    Replay(const Capture &capture, const ReplayOptions &options, QObject *parent = nullptr);
    ~Replay() override;

    bool start(QString *error = nullptr);
    // Removes the link and the pseudo-terminal; ends the replay if it has not ended yet.
    void stop();

    QString linkPath() const { return _options.linkPath; }
    QString slavePath() const { return _pty.slavePath(); } // empty while the port is gone
    bool isPortPresent() const { return _pty.isOpen(); }
    bool isHostOpen() const;

    bool isFinished() const { return _finished; }
    int exitCode() const; // as it stands now, if the replay ended here
    qint64 hostBytesReceived() const { return _received + _skew; }
    qint64 expectedBytes() const { return _expected.size(); }
    int answersSent() const { return _answersSent; }
    int byteDifferences() const { return _byteDifferences; }
    int speedDifferences() const { return _speedDifferences; }
    QStringList reports() const { return _reports; } // what went to reported(), in order

    // The step the capture stood at for the host's byte at `offset`: "SendingFileData, block 2",
    // or "before the update".
    QString stepAt(qint64 offset) const;

signals:
    void reported(const QString &line); // a difference, and the verdict at the end
    void logged(const rq4x0sim::LogEntry &entry);
    void portVanished();
    void portRestored(const QString &slavePath);
    void finished(int exitCode);

private:
    // One captured write, as a piece of the host's expected stream.
    struct Segment
    {
        qint64 start = 0;
        qint64 size = 0;
        int baud = 0; // the line speed the capture had for it
        int event = 0; // index in the capture's events
        int step = -1; // the latest step event before it
        // The write before it, when this one repeats it with no answer between (a host trying
        // again while it waits); -1 otherwise.
        int copyOf = -1;
        bool answered = false; // something was read after it, before the next write
        int run = 0; // the first write of the run of copies it belongs to
    };
    // How the host's bytes at a boundary between captured writes fit a run of copies.
    struct RepeatFit
    {
        enum class Kind { None, NeedMore, Extra, Fewer } kind = Kind::None;
        qint64 bytes = 0; // Extra: host bytes taken as one more copy; Fewer: expected bytes skipped
        int run = 0;
        int copies = 1; // Fewer: the copies skipped
    };
    // What the instrument's side does, in the capture's order.
    struct Action
    {
        enum class Kind { Answer, Vanish, Reappear };
        Kind kind = Kind::Answer;
        int event = 0;
        int anchor = -1; // the event whose moment it follows; -1: the replay's start
        qint64 delayMs = 0;
        int baud = 0; // an answer's: the line speed the capture had for it
        // A vanish the capture's host found only after closing the port itself (re-opening for
        // the bootloader): the device went while the host let go, so it goes when the host lets
        // go here too, or the host would find it still there.
        bool atHostClose = false;
    };

    void buildScript();
    int segmentAt(qint64 offset) const;
    qint64 quietSinceLastByteMs(int until) const;

    bool createPort(QString *error);
    void destroyPort();
    void readHost();
    void takeHostEvents();
    void hostOpened();
    void hostClosed();
    void writePending();
    void compare(const QByteArray &chunk, const LineSettings &line);
    RepeatFit fitRepeat(const QByteArray &rest) const;
    int segmentStartingAt(qint64 offset) const;
    qint64 remainingCopies(int segment) const;
    void skipCopiesAtClose();
    void difference(const QString &what, qint64 offset);

    void markReached(int event);
    void markWritesReached();
    void scheduleNext();
    void perform();
    void vanish();
    void reappear();

    void hostActive();
    void watchForEnd();
    bool isPlayedThrough() const;
    void finish();

    void record(LogEntry::Direction direction, const QByteArray &bytes, int baud,
                const QString &note = {});
    void logEvent(const QString &note) { record(LogEntry::Direction::Event, {}, 0, note); }
    void report(const QString &line);

    Capture _capture;
    ReplayOptions _options;

    QByteArray _expected; // every captured write, in order
    QList<Segment> _segments;
    QList<Action> _actions;
    QList<int> _openEvents; // the capture's successful opens, in order
    QHash<int, qint64> _reachedAtMs; // by event: when the host (or the replay) got there

    PseudoTerminal _pty;
    std::unique_ptr<QSocketNotifier> _readNotifier;
    std::unique_ptr<QSocketNotifier> _watchNotifier;
    std::unique_ptr<QSocketNotifier> _writeNotifier;
    QByteArray _pending; // an answer the line has not taken whole yet
    int _hostOpenCount = 0;
    int _hostOpens = 0; // times the host opened the port, over every pseudo-terminal
    bool _running = false;

    qint64 _received = 0; // how far into the expected stream the host's bytes have come
    qint64 _skew = 0; // host bytes beyond that: copies it sent more, less those it sent fewer
    QByteArray _carry; // host bytes at a boundary that may yet be one more copy
    QHash<int, int> _repeatSlack; // by run: copies more or fewer than captured, so far
    int _nextSegmentToReach = 0;
    int _nextAction = 0;
    QTimer _actionTimer;
    int _answersSent = 0;
    int _answersLost = 0; // due while the host had the port closed
    int _firstLostAnswerLine = -1;
    bool _halted = false; // a difference was found and the replay is strict
    int _byteDifferences = 0;
    int _speedDifferences = 0;
    bool _differenceReported = false;

    QTimer _endTimer;
    qint64 _lastActivityMs = 0;
    bool _finished = false;
    QStringList _reports;
    QFile _logFile;
    QElapsedTimer _clock;
};

} // namespace rq4x0sim
