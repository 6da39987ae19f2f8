#include "sim/replay.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace rq4x0sim {

namespace {

constexpr qint64 kMaxDelayMs = 60000; // a longer captured wait is played as this long
// The port comes back this much before the capture's next open, so the host finds it as it did.
constexpr qint64 kReappearAheadMs = 100;
constexpr qsizetype kPreviewBytes = 8; // bytes of each side shown in a difference
// A write the host repeats while nothing answers it (the sync offered again, a query asked
// again) is repeated as often as the host's clock allows before it gives up: up to this many
// copies more or fewer than captured, in one run, are the same exchange.
constexpr int kMaxRepeatSlack = 3;

qint64 delayMs(qint64 fromUs, qint64 toUs)
{
    return qBound<qint64>(0, (toUs - fromUs) / 1000, kMaxDelayMs);
}

QString speedText(const LineSettings &line)
{
    return line.stopBits == 1 ? QString::number(line.baud) : line.describe();
}

} // namespace

Replay::Replay(const Capture &capture, const ReplayOptions &options, QObject *parent)
    : QObject(parent), _capture(capture), _options(options)
{
    buildScript();
    _actionTimer.setSingleShot(true);
    connect(&_actionTimer, &QTimer::timeout, this, &Replay::perform);
    _endTimer.setSingleShot(true);
    connect(&_endTimer, &QTimer::timeout, this, &Replay::finish);
}

Replay::~Replay()
{
    stop();
}

void Replay::buildScript()
{
    const QList<CaptureEvent> &events = _capture.events;
    int baud = 0;
    int step = -1;
    int anchor = -1;
    int vanished = -1; // the vanish still waiting for its port to come back
    bool closedSinceAnchor = false;
    const auto timeOf = [&](int index) {
        return index < 0 ? 0 : events.at(index).timeUs;
    };
    for (int i = 0; i < events.size(); ++i) {
        const CaptureEvent &event = events.at(i);
        using K = CaptureEvent::Kind;
        switch (event.kind) {
        case K::Open:
            baud = event.baud;
            anchor = i;
            closedSinceAnchor = false;
            _openEvents.append(i);
            if (vanished >= 0) {
                _actions.append(
                        { Action::Kind::Reappear, i, vanished,
                          qMax<qint64>(0,
                                       delayMs(timeOf(vanished), event.timeUs) - kReappearAheadMs),
                          0 });
                vanished = -1;
            }
            break;
        case K::Baud:
            baud = event.baud;
            break;
        case K::Write: {
            Segment segment { _expected.size(), event.bytes.size(), baud, i, step };
            segment.run = int(_segments.size());
            if (!_segments.isEmpty()) {
                const Segment &before = _segments.constLast();
                if (!before.answered && before.baud == baud && before.size > 0
                    && _expected.mid(before.start) == event.bytes) {
                    segment.copyOf = int(_segments.size()) - 1;
                    segment.run = before.run;
                }
            }
            _segments.append(segment);
            _expected += event.bytes;
            anchor = i;
            closedSinceAnchor = false;
            break;
        }
        case K::Read:
            if (!_segments.isEmpty())
                _segments.last().answered = true;
            _actions.append({ Action::Kind::Answer, i, anchor,
                              delayMs(timeOf(anchor), event.timeUs), baud });
            break;
        case K::Lost:
        case K::Absent:
            // Once gone, later absences are the host still waiting for it.
            if (vanished < 0) {
                _actions.append({ Action::Kind::Vanish, i, anchor,
                                  delayMs(timeOf(anchor), event.timeUs), 0,
                                  event.kind == K::Absent && closedSinceAnchor });
                vanished = i;
            }
            break;
        case K::Close:
            closedSinceAnchor = true;
            break;
        case K::Step:
            step = i;
            break;
        default:
            break;
        }
    }
}

int Replay::segmentAt(qint64 offset) const
{
    // Segments are in stream order; the last one that starts at or before `offset` holds it.
    int low = 0;
    int high = int(_segments.size()) - 1;
    int found = -1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (_segments.at(middle).start <= offset) {
            found = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    // An empty write shares its start with the next one: the byte is in the one that has it.
    while (found >= 0 && found + 1 < _segments.size()
           && _segments.at(found).start + _segments.at(found).size <= offset
           && _segments.at(found + 1).start <= offset)
        ++found;
    return found;
}

QString Replay::stepAt(qint64 offset) const
{
    const int segment = segmentAt(offset);
    const int step = segment < 0 ? -1 : _segments.at(segment).step;
    if (step < 0)
        return QStringLiteral("before the update");
    const CaptureEvent &event = _capture.events.at(step);
    return event.block >= 0 ? QStringLiteral("step %1, block %2").arg(event.text).arg(event.block)
                            : QStringLiteral("step %1").arg(event.text);
}

bool Replay::start(QString *error)
{
    if (_running)
        return true;
    QString problem;
    if (_options.linkPath.isEmpty())
        problem = QStringLiteral("the port needs a link path");
    if (problem.isEmpty() && !_options.logPath.isEmpty()) {
        _logFile.setFileName(_options.logPath);
        if (!_logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            problem = QStringLiteral("cannot write the log %1: %2")
                              .arg(_options.logPath, _logFile.errorString());
        else
            _logFile.write(kLogHeader);
    }
    if (problem.isEmpty())
        createPort(&problem);
    if (!problem.isEmpty()) {
        _logFile.close();
        if (error)
            *error = problem;
        return false;
    }
    _running = true;
    _clock.start();
    logEvent(QStringLiteral("replaying %1: %2 bytes expected from the host, %3 answers; port "
                            "%4 -> %5")
                     .arg(_capture.name)
                     .arg(_expected.size())
                     .arg(std::count_if(_actions.cbegin(), _actions.cend(),
                                        [](const Action &action) {
                                            return action.kind == Action::Kind::Answer;
                                        }))
                     .arg(_options.linkPath, _pty.slavePath()));
    markWritesReached();
    scheduleNext();
    watchForEnd();
    return true;
}

void Replay::stop()
{
    if (!_running)
        return;
    if (!_finished)
        finish();
    destroyPort();
    _running = false;
    _logFile.close();
}

bool Replay::isHostOpen() const
{
    if (!_pty.isOpen())
        return false;
    return _pty.watchFd() < 0 || _hostOpenCount > 0;
}

int Replay::exitCode() const
{
    if (_byteDifferences > 0 || _speedDifferences > 0)
        return kReplayDiffered;
    return isPlayedThrough() && _answersLost == 0 ? kReplayFollowed : kReplayStopped;
}

bool Replay::createPort(QString *error)
{
    if (!openBehindLink(_pty, _options.linkPath, error))
        return false;
    _hostOpenCount = 0;
    _readNotifier = std::make_unique<QSocketNotifier>(_pty.masterFd(), QSocketNotifier::Read);
    connect(_readNotifier.get(), &QSocketNotifier::activated, this, &Replay::readHost);
    _writeNotifier = std::make_unique<QSocketNotifier>(_pty.masterFd(), QSocketNotifier::Write);
    _writeNotifier->setEnabled(false);
    connect(_writeNotifier.get(), &QSocketNotifier::activated, this, &Replay::writePending);
    if (_pty.watchFd() >= 0) {
        _watchNotifier = std::make_unique<QSocketNotifier>(_pty.watchFd(), QSocketNotifier::Read);
        connect(_watchNotifier.get(), &QSocketNotifier::activated, this, &Replay::takeHostEvents);
    }
    return true;
}

void Replay::destroyPort()
{
    // The notifiers may be the ones being served right now, so they go through deleteLater.
    for (auto *notifier : { &_readNotifier, &_watchNotifier, &_writeNotifier }) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    if (_pty.isOpen())
        removeLink(_pty.slavePath(), _options.linkPath);
    _pty.close();
    _pending.clear();
    _hostOpenCount = 0;
}

// Each open and close in the order they came: the host's close and reopen for the bootloader
// come within a millisecond, and each has its own consequences.
void Replay::takeHostEvents()
{
    const QList<int> steps = _pty.takeOpensAndCloses();
    if (steps.isEmpty())
        return;
    for (const int step : steps) {
        const bool wasOpen = _hostOpenCount > 0;
        _hostOpenCount = qMax(0, _hostOpenCount + step);
        const bool open = _hostOpenCount > 0;
        if (open == wasOpen)
            continue;
        if (open)
            hostOpened();
        else
            hostClosed();
    }
    hostActive();
    scheduleNext();
}

void Replay::hostOpened()
{
    ++_hostOpens;
    logEvent(QStringLiteral("host opened the port"));
    if (_hostOpens <= _openEvents.size())
        markReached(_openEvents.at(_hostOpens - 1));
}

void Replay::hostClosed()
{
    // What the host had not read yet is gone with its descriptor, as on a real port.
    _pty.discardUnreadOutput();
    _pending.clear();
    logEvent(QStringLiteral("host closed the port"));
    if (!_halted && !_carry.isEmpty()) {
        // It let go in the middle of what might have been one more copy of a write.
        ++_byteDifferences;
        difference(QStringLiteral("expected %1, got %2 and the port closed")
                           .arg(_received < _expected.size()
                                        ? hexPreview(_expected.mid(_received), kPreviewBytes)
                                        : QStringLiteral("nothing more"),
                                hexPreview(_carry, kPreviewBytes)),
                   _received);
        _skew += _carry.size();
        _carry.clear();
    }
    if (!_halted)
        skipCopiesAtClose();
    if (_nextAction < _actions.size() && _actions.at(_nextAction).atHostClose
        && (_actions.at(_nextAction).anchor < 0
            || _reachedAtMs.contains(_actions.at(_nextAction).anchor))) {
        _actionTimer.stop();
        perform();
    }
}

void Replay::readHost()
{
    takeHostEvents();
    bool hungUp = false;
    const QByteArray chunk = _pty.readAvailable(&hungUp);
    if (hungUp && _readNotifier)
        _readNotifier->setEnabled(false);
    if (chunk.isEmpty() || _finished)
        return;
    const LineSettings line = _pty.lineSettings();
    record(LogEntry::Direction::In, chunk, line.baud);
    compare(chunk, line);
    markWritesReached();
    hostActive();
    scheduleNext();
}

void Replay::compare(const QByteArray &chunk, const LineSettings &line)
{
    if (_halted) {
        _skew += chunk.size(); // counted, no longer compared
        return;
    }
    const qint64 start = _received;
    const qint64 end = start + chunk.size();
    // The line speed, for each captured write the chunk touches. A host that switches speed
    // right after a write may do so before the replay reads that write's last bytes: the speed
    // of the write that follows is taken too, then.
    for (int s = qMax(0, segmentAt(start)); s < _segments.size(); ++s) {
        const Segment &segment = _segments.at(s);
        if (segment.start >= end)
            break;
        if (segment.size == 0 || segment.start + segment.size <= start)
            continue;
        const bool reachesEnd = end >= segment.start + segment.size;
        const bool nextSpeed =
                reachesEnd && s + 1 < _segments.size() && line.matches(_segments.at(s + 1).baud);
        if (!line.matches(segment.baud) && !nextSpeed) {
            ++_speedDifferences;
            difference(QStringLiteral("line at %1, capture at %2")
                               .arg(speedText(line))
                               .arg(segment.baud),
                       qMax(start, segment.start));
            if (_halted)
                return;
        }
    }
    QByteArray data = _carry + chunk;
    _carry.clear();
    qsizetype at = 0;
    while (at < data.size()) {
        if (_received < _expected.size() && _expected.at(_received) == data.at(at)) {
            ++_received;
            ++at;
            continue;
        }
        const RepeatFit fit = fitRepeat(data.mid(at));
        if (fit.kind == RepeatFit::Kind::NeedMore) {
            _carry = data.mid(at);
            return;
        }
        if (fit.kind == RepeatFit::Kind::Extra) {
            _repeatSlack[fit.run] += 1;
            logEvent(QStringLiteral("the host repeated a write once more than captured"));
            _skew += fit.bytes;
            at += fit.bytes;
            continue;
        }
        if (fit.kind == RepeatFit::Kind::Fewer) {
            _repeatSlack[fit.run] += fit.copies;
            logEvent(QStringLiteral("the host repeated a write %1 times fewer than captured")
                             .arg(fit.copies));
            _skew -= fit.bytes;
            _received += fit.bytes;
            markWritesReached();
            continue;
        }
        ++_byteDifferences;
        difference(QStringLiteral("expected %1, got %2")
                           .arg(_received < _expected.size()
                                        ? hexPreview(_expected.mid(_received), kPreviewBytes)
                                        : QStringLiteral("nothing more"),
                                hexPreview(data.mid(at), kPreviewBytes)),
                   _received);
        if (_halted)
            return;
        ++_received;
        ++at;
    }
}

// The segment that starts at `offset` of the expected stream, or -1 (also at its end).
int Replay::segmentStartingAt(qint64 offset) const
{
    const int segment = segmentAt(offset);
    if (segment < 0 || offset >= _expected.size())
        return -1;
    int found = segment;
    while (found > 0 && _segments.at(found - 1).start == offset)
        --found;
    return _segments.at(found).start == offset ? found : -1;
}

// The copies of its run from `segment` on, `segment` among them.
qint64 Replay::remainingCopies(int segment) const
{
    qint64 copies = 0;
    for (int s = segment; s < _segments.size() && _segments.at(s).copyOf == s - 1; ++s)
        ++copies;
    return copies;
}

// At a boundary between captured writes, whether the host's `rest` is one more copy of the
// unanswered write just before, or has moved on past the copies the capture still holds.
Replay::RepeatFit Replay::fitRepeat(const QByteArray &rest) const
{
    const bool atEnd = _received == _expected.size();
    const int next = atEnd ? int(_segments.size()) : segmentStartingAt(_received);
    if (next < 0)
        return {};
    if (next > 0) {
        const Segment &before = _segments.at(next - 1);
        const QByteArray copy = _expected.mid(before.start, before.size);
        if (!before.answered && !copy.isEmpty()
            && _repeatSlack.value(before.run) < kMaxRepeatSlack) {
            if (rest.size() < copy.size() && copy.startsWith(rest))
                return { RepeatFit::Kind::NeedMore, 0, before.run };
            if (rest.startsWith(copy))
                return { RepeatFit::Kind::Extra, copy.size(), before.run };
        }
    }
    if (atEnd || _segments.at(next).copyOf != next - 1)
        return {};
    const qint64 copies = remainingCopies(next);
    const int after = next + int(copies);
    if (after >= _segments.size()
        || _repeatSlack.value(_segments.at(next).run) + copies > kMaxRepeatSlack)
        return {};
    const qint64 skipped = _segments.at(after).start - _received;
    const QByteArray moved = _expected.mid(_segments.at(after).start, rest.size());
    if (!moved.startsWith(rest.left(moved.size())) || moved.isEmpty())
        return {};
    return { RepeatFit::Kind::Fewer, skipped, _segments.at(next).run, int(copies) };
}

// A host that lets go of the port in the middle of a run of copies has given up waiting
// sooner than the capture's: what is left of the run is not missing.
void Replay::skipCopiesAtClose()
{
    const int next = segmentStartingAt(_received);
    if (next <= 0 || _segments.at(next).copyOf != next - 1)
        return;
    const qint64 copies = remainingCopies(next);
    if (_repeatSlack.value(_segments.at(next).run) + copies > kMaxRepeatSlack)
        return;
    _repeatSlack[_segments.at(next).run] += int(copies);
    const int after = next + int(copies);
    const qint64 end = after < _segments.size() ? _segments.at(after).start : _expected.size();
    logEvent(QStringLiteral("the host let go after fewer copies of a write than captured"));
    _skew -= end - _received;
    _received = end;
    markWritesReached();
}

void Replay::difference(const QString &what, qint64 offset)
{
    if (_differenceReported)
        return;
    _differenceReported = true;
    QString where;
    if (offset < _expected.size()) {
        const int segment = segmentAt(offset);
        where = QStringLiteral("%1; capture line %2")
                        .arg(stepAt(offset))
                        .arg(_capture.events.at(_segments.at(segment).event).line);
    } else {
        where = QStringLiteral("after the capture's last write")
                + (_segments.isEmpty()
                           ? QString()
                           : QStringLiteral(", line %1")
                                     .arg(_capture.events.at(_segments.constLast().event).line));
    }
    // The host's own byte count, which copies it sent more or fewer than captured move away
    // from the capture's.
    report(QStringLiteral("replay: the host differs from the capture at byte %1 (%2): %3")
                   .arg(offset + _skew)
                   .arg(where, what));
    logEvent(QStringLiteral("difference at byte %1: %2").arg(offset + _skew).arg(what));
    if (!_options.lenient) {
        _halted = true;
        _actionTimer.stop();
        report(QStringLiteral("replay: nothing more is answered"));
    }
}

void Replay::markReached(int event)
{
    if (!_reachedAtMs.contains(event))
        _reachedAtMs.insert(event, _clock.elapsed());
}

void Replay::markWritesReached()
{
    while (_nextSegmentToReach < _segments.size()) {
        const Segment &segment = _segments.at(_nextSegmentToReach);
        if (segment.start + segment.size > _received)
            break;
        markReached(segment.event);
        ++_nextSegmentToReach;
    }
}

void Replay::scheduleNext()
{
    if (!_running || _finished || _halted)
        return;
    if (_nextAction >= _actions.size()) {
        watchForEnd();
        return;
    }
    const Action &action = _actions.at(_nextAction);
    qint64 anchorMs = 0;
    if (action.anchor >= 0) {
        const auto reached = _reachedAtMs.constFind(action.anchor);
        if (reached == _reachedAtMs.cend()) {
            watchForEnd(); // waiting for the host
            return;
        }
        anchorMs = *reached;
    }
    _endTimer.stop(); // the replay's own turn: the host is waiting for it
    _actionTimer.start(int(qMax<qint64>(0, anchorMs + action.delayMs - _clock.elapsed())));
}

void Replay::perform()
{
    if (_finished || _halted || _nextAction >= _actions.size())
        return;
    const Action action = _actions.at(_nextAction++);
    const CaptureEvent &event = _capture.events.at(action.event);
    switch (action.kind) {
    case Action::Kind::Answer:
        ++_answersSent;
        if (!isHostOpen()) {
            // The capture's host was there to read it: this one left sooner.
            ++_answersLost;
            logEvent(QStringLiteral("output lost: the host has the port closed (capture line %1)")
                             .arg(event.line));
            if (_firstLostAnswerLine < 0)
                _firstLostAnswerLine = event.line;
            break;
        }
        record(LogEntry::Direction::Out, event.bytes, action.baud);
        _pending += event.bytes;
        writePending();
        break;
    case Action::Kind::Vanish:
        vanish();
        markReached(action.event);
        break;
    case Action::Kind::Reappear:
        reappear();
        break;
    }
    _lastActivityMs = _clock.elapsed();
    scheduleNext();
}

void Replay::writePending()
{
    if (_writeNotifier)
        _writeNotifier->setEnabled(false);
    while (!_pending.isEmpty() && _pty.isOpen()) {
        const ssize_t written =
                ::write(_pty.masterFd(), _pending.constData(), size_t(_pending.size()));
        if (written > 0) {
            _pending.remove(0, written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            if (_writeNotifier)
                _writeNotifier->setEnabled(true);
            return;
        }
        logEvent(QStringLiteral("write failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        _pending.clear();
    }
}

void Replay::vanish()
{
    logEvent(QStringLiteral("port vanishes, as in the capture"));
    destroyPort();
    emit portVanished();
}

void Replay::reappear()
{
    QString error;
    if (!createPort(&error)) {
        logEvent(QStringLiteral("port cannot come back: %1").arg(error));
        report(QStringLiteral("replay: the port cannot come back: %1").arg(error));
        return;
    }
    logEvent(QStringLiteral("port back: %1 -> %2").arg(_options.linkPath, _pty.slavePath()));
    emit portRestored(_pty.slavePath());
}

void Replay::hostActive()
{
    _lastActivityMs = _clock.elapsed();
    watchForEnd();
}

bool Replay::isPlayedThrough() const
{
    return _received >= _expected.size() && _nextAction >= _actions.size();
}

// How long the line was quiet in the capture before event `until` (the events' end for the
// capture's end): since the last byte either way, or since the start. The host's silence is
// measured from its last byte too, not from whatever event came just before.
qint64 Replay::quietSinceLastByteMs(int until) const
{
    const QList<CaptureEvent> &events = _capture.events;
    if (until <= 0 || events.isEmpty())
        return 0;
    const int last = qMin(until, int(events.size())) - 1;
    const qint64 endUs = until < events.size() ? events.at(until).timeUs : events.at(last).timeUs;
    for (int i = last; i >= 0; --i) {
        const CaptureEvent::Kind kind = events.at(i).kind;
        if (kind == CaptureEvent::Kind::Write || kind == CaptureEvent::Kind::Read)
            return delayMs(events.at(i).timeUs, endUs);
    }
    return delayMs(0, endUs);
}

void Replay::watchForEnd()
{
    // Before the host first comes it is not silent but not there yet: a user starts the replay
    // and then the program, in their own time.
    if (!_running || _finished || _actionTimer.isActive() || _hostOpens == 0)
        return;
    qint64 limitMs = 0;
    if (_halted) {
        limitMs = isHostOpen() ? _options.silenceFloorMs : _options.letGoMs;
    } else if (isPlayedThrough()) {
        // A host may hold the port long after the last byte (waiting out a deadline for an
        // answer that never came): as long as the capture's host did, and more.
        limitMs = isHostOpen() ? qMax<qint64>(_options.silenceFloorMs,
                                              3 * quietSinceLastByteMs(_capture.events.size()))
                               : _options.letGoMs;
    } else {
        // What the host is to do next, and how long the capture waited for it.
        int next = -1;
        if (_received < _expected.size())
            next = _segments.at(segmentAt(_received)).event;
        else if (_nextAction < _actions.size())
            next = _actions.at(_nextAction).anchor;
        limitMs = qMax<qint64>(_options.silenceFloorMs, 3 * quietSinceLastByteMs(next));
    }
    _endTimer.start(int(qMax<qint64>(0, _lastActivityMs + limitMs - _clock.elapsed())));
}

void Replay::finish()
{
    if (_finished)
        return;
    _finished = true;
    _actionTimer.stop();
    _endTimer.stop();
    const int code = exitCode();
    switch (code) {
    case kReplayFollowed:
        report(QStringLiteral("replay: the host followed the capture to its end: %1 bytes as "
                              "captured, %2 answers")
                       .arg(_received)
                       .arg(_answersSent));
        break;
    case kReplayDiffered:
        if (_options.lenient)
            report(QStringLiteral("replay: differences from the capture: %1 bytes, %2 pieces "
                                  "at another line speed")
                           .arg(_byteDifferences)
                           .arg(_speedDifferences));
        break;
    default: {
        QString where;
        if (_received < _expected.size())
            where = QStringLiteral("%1; capture line %2")
                            .arg(stepAt(_received))
                            .arg(_capture.events.at(_segments.at(segmentAt(_received)).event).line);
        else if (_nextAction < _actions.size())
            where = QStringLiteral("every byte sent; capture line %1 not played")
                            .arg(_capture.events.at(_actions.at(_nextAction).event).line);
        else
            where = QStringLiteral("every byte sent; the port was closed when the answer of "
                                   "capture line %1 was due")
                            .arg(_firstLostAnswerLine);
        report(QStringLiteral("replay: the host stopped before the capture's end, at byte %1 of "
                              "%2 (%3)")
                       .arg(_received)
                       .arg(_expected.size())
                       .arg(where));
        break;
    }
    }
    logEvent(QStringLiteral("replay ends, exit code %1").arg(code));
    emit finished(code);
}

void Replay::record(LogEntry::Direction direction, const QByteArray &bytes, int baud,
                    const QString &note)
{
    LogEntry entry { direction, _clock.isValid() ? _clock.nsecsElapsed() / 1000 : 0, baud, bytes,
                     note };
    if (_logFile.isOpen()) {
        _logFile.write(formatLogEntry(entry).toUtf8() + '\n');
        _logFile.flush();
    }
    emit logged(entry);
}

void Replay::report(const QString &line)
{
    _reports << line;
    emit reported(line);
}

} // namespace rq4x0sim
