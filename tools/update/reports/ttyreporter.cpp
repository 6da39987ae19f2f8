/*
 * Keeps a block of live lines at the bottom of the terminal and prints lasting texts above it. An
 * event either goes through above(), which erases the block, writes the text and draws the block
 * again, or just redraws it with drawLive(). Both rely on _drawnLines being the number of lines on
 * screen and on the cursor standing on the line below them. pause() and finish() erase the block
 * and stop further drawing, while texts are still printed.
 */
#include "reports/ttyreporter.h"

#include "reports/liveline.h"
#include "session/instrumentsession.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

bool standardOutputRedraws()
{
    return ::isatty(STDOUT_FILENO) == 1 && qgetenv("TERM") != "dumb";
}

namespace {

// A live line must never wrap, or moving back up over the block would miss lines.
int terminalColumns()
{
    // The size is asked for at each redraw, so a resized window counts from the next one. Some
    // terminals report 0 columns, which is treated like a failed call.
    winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void write(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

const char kUp[] = "\x1b[1A"; // cursor one line up
// The carriage return is needed because erasing a line leaves the cursor in its column.
const char kClearLine[] = "\r\x1b[2K";
const char kRed[] = "\x1b[31m";
const char kGreen[] = "\x1b[32m";
const char kPlain[] = "\x1b[0m";

bool isGood(Outcome outcome)
{
    // Compares exit codes rather than outcomes, so every outcome that exits like Success is shown
    // as good.
    return exitCode(outcome) == exitCode(Outcome::Success);
}

} // namespace

void TtyReporter::track(const InstrumentSession &session)
{
    // The list keeps the order in which ports first reported, which is the order of the live
    // lines. It holds bare pointers that each redraw follows, so the sessions must outlive the
    // drawing.
    if (!_sessions.contains(&session))
        _sessions.append(&session);
}

void TtyReporter::sessionEvent(const InstrumentSession &session, const SessionEvent &event)
{
    track(session);
    const QString port = session.portName() + QStringLiteral(": ");
    switch (event.kind) {
    case SessionEvent::Kind::Identified:
        above(port
              + QStringLiteral("%1, serial number %2, installed version %3")
                        .arg(session.model(), session.serialNumber(), session.installedVersion()));
        break;
    case SessionEvent::Kind::Message:
        // The per-block texts live in the live line; the others are worth keeping on screen.
        if (session.step() != SerialUpdater::SendingFileData)
            above(port + Report::oneLine(event.text));
        else
            drawLive();
        break;
    case SessionEvent::Kind::NoFirmware:
        above(port + event.text);
        break;
    case SessionEvent::Kind::Error:
        above(Report::errorLine(session.portName(), event.text), true, kRed);
        break;
    case SessionEvent::Kind::Result:
        above(port + outcomeSummary(session.outcome()), false,
              isGood(session.outcome()) ? kGreen : kRed);
        break;
    // Connecting, Connected, Step and Progress leave no lasting text. They only refresh the live
    // line, which reads its state from the session.
    default:
        drawLive();
        break;
    }
}

QString TtyReporter::liveLine(const InstrumentSession &session, int width) const
{
    const QString port = session.portName() + QStringLiteral("  ");
    // Only Confirming and Updating go on to the progress line below. The other phases return a
    // short text cut to the width.
    switch (session.phase()) {
    case InstrumentSession::Phase::Idle:
    case InstrumentSession::Phase::Connecting:
        return (port + QStringLiteral("connecting...")).left(width);
    case InstrumentSession::Phase::Identifying:
        return (port + QStringLiteral("identifying...")).left(width);
    case InstrumentSession::Phase::Ready:
        if (session.isRecovery())
            return (port + QStringLiteral("no firmware answers")).left(width);
        return (port
                + QStringLiteral("%1 %2, version %3")
                          .arg(session.model(), session.serialNumber(), session.installedVersion()))
                .left(width);
    case InstrumentSession::Phase::Verifying:
        return (port + QStringLiteral("verifying: waiting for the instrument to come back..."))
                .left(width);
    case InstrumentSession::Phase::Finished:
        return (port + outcomeSummary(session.outcome())).left(width);
    case InstrumentSession::Phase::Confirming:
    case InstrumentSession::Phase::Updating:
        break;
    }
    LiveLineParts parts;
    parts.port = session.portName();
    // As in the window, the step counter shows only while update mode is on.
    if (session.updateModeOn())
        parts.step = session.step();
    parts.fraction = session.fraction();
    parts.bytes = session.bytesVerified();
    parts.total = session.imageSize();
    if (session.bytesPerSecond() > 0.0)
        parts.rate = Report::rate(session.bytesPerSecond());
    // The estimate is left out once the fraction reaches 1, even if the session still gives one.
    if (const auto left = session.secondsLeft(); left && session.fraction() < 1.0)
        parts.timeLeft = QStringLiteral("%1 left").arg(Report::duration(*left));
    parts.message = session.stepMessage();
    return fitLiveLine(parts, width);
}

void TtyReporter::clearLive()
{
    // The terminal may have echoed "^C" on the line below the live block.
    if (_drawnLines > 0)
        write(stdout, QString::fromLatin1(kClearLine));
    // From the line below the block, each round moves up one line and erases it. With 2 live lines
    // the cursor ends on what was the first of them, where the next text is written.
    for (int i = 0; i < _drawnLines; ++i)
        write(stdout, QString::fromLatin1(kUp) + QString::fromLatin1(kClearLine));
    // With the count at 0 a second call does nothing, so text printed above the block is not
    // erased.
    _drawnLines = 0;
}

void TtyReporter::drawLive()
{
    // While paused nothing is erased or drawn. pause() has already removed the block.
    if (_paused)
        return;
    clearLive();
    // The last column stays free: a line that fills it wraps on some terminals.
    const int width = terminalColumns() - 1;
    // Each line ends with a line break, which leaves the cursor below the block as clearLive()
    // expects.
    for (const InstrumentSession *session : std::as_const(_sessions))
        write(stdout, liveLine(*session, width) + QLatin1Char('\n'));
    _drawnLines = int(_sessions.size());
    std::fflush(stdout);
}

void TtyReporter::above(const QString &line, bool toStderr, const char *colour)
{
    clearLive();
    // The erasing must reach the terminal before the text does. Left in the buffer, it could come
    // after a text on standard error and wipe that out.
    std::fflush(stdout);
    FILE *stream = toStderr ? stderr : stdout;
    // Standard error may be a file while standard output is the terminal.
    if (colour && _colour && ::isatty(fileno(stream)) == 1)
        write(stream, QString::fromLatin1(colour) + line + QString::fromLatin1(kPlain) + '\n');
    else
        write(stream, line + QLatin1Char('\n'));
    std::fflush(toStderr ? stderr : stdout);
    // While paused this draws nothing, but the text itself has been printed.
    drawLive();
}

void TtyReporter::note(const QString &text)
{
    above(text);
}

void TtyReporter::warning(const QString &text)
{
    above(text, true);
}

void TtyReporter::pause()
{
    // The block has to go before the prompt appears. Lines the prompt adds are not in _drawnLines,
    // so a later erase would hit the wrong ones.
    clearLive();
    std::fflush(stdout);
    _paused = true;
}

void TtyReporter::resume()
{
    // The flag is cleared first, or drawLive() would return at once.
    _paused = false;
    drawLive();
}

void TtyReporter::finish(Command command, const QList<const InstrumentSession *> &sessions)
{
    clearLive();
    // The pause is not lifted here, so a late event cannot draw a live block under the table.
    _paused = true;
    write(stdout, QLatin1Char('\n') + Report::table(command, sessions));
    std::fflush(stdout);
}
