/*
 * Writes a run as lines that are never redrawn, each flushed as it is written. sessionEvent()
 * turns an event into a line for its port, sending errors to standard error and the rest to
 * standard output. Progress events pass through a time limit kept per port before progressLine()
 * formats them. finish() ends the output with the table.
 */
#include "reports/plainreporter.h"

#include "session/instrumentsession.h"

#include <cstdio>

namespace {

void out(const QString &line)
{
    // Standard output is fully buffered when it is a pipe or a file, so without the flush a reader
    // would see the lines late and in bursts.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void err(const QString &line)
{
    // Lines already written to standard output go out first, which keeps the order right where
    // both streams end up in the same log.
    std::fflush(stdout);
    std::fputs(qPrintable(line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

} // namespace

void PlainReporter::sessionEvent(const InstrumentSession &session, const SessionEvent &event)
{
    const QString port = session.portName() + QStringLiteral(": ");
    switch (event.kind) {
    case SessionEvent::Kind::Connecting:
        out(port + QStringLiteral("connecting"));
        break;
    case SessionEvent::Kind::Connected:
        out(port + QStringLiteral("connected, identifying"));
        break;
    case SessionEvent::Kind::Identified:
        out(port
            + QStringLiteral("%1, serial number %2, installed version %3")
                      .arg(session.model(), session.serialNumber(), session.installedVersion()));
        break;
    case SessionEvent::Kind::NoFirmware:
        out(port + event.text);
        break;
    case SessionEvent::Kind::Step:
        // A step outside 1 to kStepCount has no place in "step n of m" and prints nothing.
        if (session.step() > 0 && session.step() <= Report::kStepCount)
            out(port + QStringLiteral("step %1 of %2").arg(session.step()).arg(Report::kStepCount));
        break;
    case SessionEvent::Kind::Message:
        // One text per block during the transfer: the progress lines stand for them.
        if (session.step() != SerialUpdater::SendingFileData)
            out(port + Report::oneLine(event.text));
        break;
    case SessionEvent::Kind::Progress: {
        // The clock starts with the first progress event of any port and is shared by all of them.
        // Only differences between its readings matter.
        if (!_clock.isValid())
            _clock.start();
        const qint64 now = _clock.elapsed();
        const auto last = _lastProgressAt.constFind(session.portName());
        // A finished transfer passes the time limit, so the closing line is not lost when it comes
        // soon after another. An image size of 0 counts as complete too.
        const bool complete = session.bytesVerified() >= session.imageSize();
        // A port's first progress event is printed at once. After a line at 1000 ms, an event at
        // 5900 is dropped and one at 6000 is printed.
        if (complete || last == _lastProgressAt.constEnd() || now - *last >= kProgressIntervalMs) {
            // Only printed lines set the time. If dropped events did so too, a steady stream of
            // them would hold back the next line until the end.
            _lastProgressAt.insert(session.portName(), now);
            progressLine(session);
        }
        break;
    }
    case SessionEvent::Kind::Error:
        err(Report::errorLine(session.portName(), event.text));
        break;
    case SessionEvent::Kind::Result:
        out(port + outcomeSummary(session.outcome()));
        break;
    }
}

void PlainReporter::progressLine(const InstrumentSession &session)
{
    QString line = session.portName()
            + QStringLiteral(": %1% %2/%3 bytes")
                      .arg(qRound(session.fraction() * 100.0))
                      .arg(Report::bytes(session.bytesVerified()),
                           Report::bytes(session.imageSize()));
    if (session.bytesPerSecond() > 0.0)
        line += QStringLiteral(", ") + Report::rate(session.bytesPerSecond());
    // The time left is dropped once every byte is verified, even if the session still gives an
    // estimate.
    if (const auto left = session.secondsLeft();
        left && session.bytesVerified() < session.imageSize())
        line += QStringLiteral(", %1 left").arg(Report::duration(*left));
    out(line);
}

void PlainReporter::note(const QString &text)
{
    out(text);
}

void PlainReporter::warning(const QString &text)
{
    err(text);
}

void PlainReporter::finish(Command command, const QList<const InstrumentSession *> &sessions)
{
    // The table ends each row with its own line break, so only the blank line before it is added
    // here.
    std::fputs(qPrintable(QLatin1Char('\n') + Report::table(command, sessions)), stdout);
    std::fflush(stdout);
}
