/*
 * Keeps a block of one line per session at the bottom of standard output and prints lasting texts
 * over it. An event first registers its session, then either redraws the block or goes through
 * above(), which clears it, prints and draws it again. clearLive() relies on _drawnLines matching
 * what drawLive() last put on the screen. Sessions are held by pointer and read at each redraw, so
 * they must stay alive as long as the block is drawn.
 */
#include "ttyreporter.h"

#include "instrumentsession.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A live line must never wrap, or moving back up over the block would miss lines.
int terminalColumns()
{
    // Asked again at each redraw, so a resized terminal is followed. The 80 below also serves a
    // terminal that reports zero columns.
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
// Erasing a line leaves the cursor in its column; the carriage return makes the next text start at
// the left edge.
const char kClearLine[] = "\r\x1b[2K";

} // namespace

void TtyReporter::track(const InstrumentSession &session)
{
    // A session listed twice would get two lines. The order of first events is the order on the
    // screen.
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
        above(Report::errorLine(session.portName(), event.text), true);
        break;
    case SessionEvent::Kind::Result:
        above(port + outcomeSummary(session.outcome()));
        break;
    default:
        drawLive();
        break;
    }
}

QString TtyReporter::liveLine(const InstrumentSession &session) const
{
    QString line = session.portName() + QStringLiteral("  ");
    switch (session.phase()) {
    case InstrumentSession::Phase::Idle:
    case InstrumentSession::Phase::Connecting:
        return line + QStringLiteral("connecting...");
    case InstrumentSession::Phase::Identifying:
        return line + QStringLiteral("identifying...");
    case InstrumentSession::Phase::Ready:
        if (session.isRecovery())
            return line + QStringLiteral("no firmware answers");
        return line
                + QStringLiteral("%1 %2, version %3")
                          .arg(session.model(), session.serialNumber(), session.installedVersion());
    case InstrumentSession::Phase::Verifying:
        return line + QStringLiteral("verifying: waiting for the instrument to come back...");
    case InstrumentSession::Phase::Finished:
        return line + outcomeSummary(session.outcome());
    case InstrumentSession::Phase::Updating:
        break;
    }
    // As in the window, the step counter shows only while update mode is on.
    if (session.updateModeOn())
        line += QStringLiteral("Step %1 of %2 ").arg(session.step()).arg(Report::kStepCount);
    // A fraction of 0.42 gives qRound(10.08) = 10 marks and 14 dots. The bounds keep both lengths
    // from going negative.
    const int filled = qBound(0, qRound(session.fraction() * kBarWidth), kBarWidth);
    line += QStringLiteral("[%1%2] %3%  %4/%5 B")
                    .arg(QString(filled, QLatin1Char('#')),
                         QString(kBarWidth - filled, QLatin1Char('.')))
                    .arg(qRound(session.fraction() * 100.0), 3)
                    .arg(Report::bytes(session.bytesVerified()),
                         Report::bytes(session.imageSize()));
    if (session.bytesPerSecond() > 0.0)
        line += QStringLiteral("  ") + Report::rate(session.bytesPerSecond());
    if (const auto left = session.secondsLeft(); left && session.fraction() < 1.0)
        line += QStringLiteral("  %1 left").arg(Report::duration(*left));
    if (!session.stepMessage().isEmpty())
        line += QStringLiteral("  ") + Report::oneLine(session.stepMessage());
    return line;
}

void TtyReporter::clearLive()
{
    // The terminal may have echoed "^C" on the line below the live block.
    if (_drawnLines > 0)
        write(stdout, QString::fromLatin1(kClearLine));
    // The cursor rests on the row below the block, so with two lines drawn, two steps up end where
    // the first one stood. With none drawn nothing is written, and a repeated call does no harm.
    for (int i = 0; i < _drawnLines; ++i)
        write(stdout, QString::fromLatin1(kUp) + QString::fromLatin1(kClearLine));
    _drawnLines = 0;
}

void TtyReporter::drawLive()
{
    if (_paused)
        return;
    clearLive();
    const int columns = terminalColumns();
    // One column stays free, as a full last column can wrap: at 80 columns a line is cut to 79
    // characters.
    for (const InstrumentSession *session : std::as_const(_sessions))
        write(stdout, liveLine(*session).left(columns - 1) + QLatin1Char('\n'));
    _drawnLines = int(_sessions.size());
    std::fflush(stdout);
}

void TtyReporter::above(const QString &line, bool toStderr)
{
    clearLive();
    // The two streams are buffered apart: without this flush the erase codes could reach the
    // terminal after a line sent to standard error and wipe it out.
    std::fflush(stdout);
    write(toStderr ? stderr : stdout, line + QLatin1Char('\n'));
    std::fflush(toStderr ? stderr : stdout);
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
    clearLive();
    std::fflush(stdout);
    // Set after the block is gone. Until resume(), texts still print through above(), but no block
    // is drawn under them.
    _paused = true;
}

void TtyReporter::resume()
{
    _paused = false;
    drawLive();
}

void TtyReporter::finish(Command command, const QList<const InstrumentSession *> &sessions)
{
    clearLive();
    // Keeps a later event from drawing the block again below the final table.
    _paused = true;
    write(stdout, QLatin1Char('\n') + Report::table(command, sessions));
    std::fflush(stdout);
}
