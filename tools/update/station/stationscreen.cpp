#include "station/stationscreen.h"

#include "commandline/options.h"
#include "reports/jsonreporter.h"
#include "reports/reporter.h"
#include "session/instrumentsession.h"

#include <sys/ioctl.h>

namespace {

constexpr int kNameWidth = 16;
constexpr int kSerialWidth = 9;
constexpr int kDefaultWidth = 80;

// The end of a name tells slots apart: by-path names differ in their last part.
QString shortName(const QString &name, int width)
{
    if (name.size() <= width)
        return name;
    return QStringLiteral("…") + name.right(width - 1);
}

QString fitted(const QString &line, int width)
{
    return line.size() <= width ? line : line.left(width - 1) + QStringLiteral("…");
}

void put(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

} // namespace

QString slotStateText(const SlotView &view)
{
    switch (view.state) {
    case SlotView::State::Waiting:
        return QStringLiteral("waiting for an instrument");
    case SlotView::State::Identifying:
        return QStringLiteral("identifying");
    case SlotView::State::Updating: {
        QString text = QStringLiteral("updating %1%").arg(qRound(view.fraction * 100.0));
        if (view.bytesPerSecond > 0)
            text += QLatin1Char(' ') + Report::rate(view.bytesPerSecond);
        if (view.secondsLeft)
            text += QLatin1Char(' ') + Report::duration(*view.secondsLeft)
                    + QStringLiteral(" left");
        return text;
    }
    case SlotView::State::Verifying:
        return QStringLiteral("verifying");
    case SlotView::State::Passed:
        return QStringLiteral("done, version %1: remove the instrument").arg(view.version);
    case SlotView::State::Skipped:
        return QStringLiteral("already %1, not updated: remove the instrument").arg(view.version);
    case SlotView::State::Failed: {
        // The reason may say the next step itself ("... Run: rq4x0-update recover ...").
        const bool said = view.nextStep.isEmpty() || view.reason.contains(view.nextStep);
        return QStringLiteral("FAILED: %1%2")
                .arg(view.reason, said ? QString() : QStringLiteral(" Next: ") + view.nextStep);
    }
    case SlotView::State::Off:
        return QStringLiteral("not armed");
    }
    return QString();
}

QString slotLine(const SlotView &view, int width)
{
    const QString line = shortName(view.name, kNameWidth).leftJustified(kNameWidth)
            + QLatin1Char(' ')
            + (view.serial.isEmpty() ? QStringLiteral("-") : view.serial)
                      .left(kSerialWidth)
                      .leftJustified(kSerialWidth)
            + QLatin1Char(' ') + PlainText::oneLine(slotStateText(view));
    return fitted(line, width);
}

QString stationHeader(const StationCounts &counts, double unitsPerHour, int width)
{
    return fitted(QStringLiteral("passed %1  failed %2  skipped %3  %4 units/h")
                          .arg(counts.passed)
                          .arg(counts.failed)
                          .arg(counts.skipped)
                          .arg(qRound(unitsPerHour)),
                  width);
}

StationScreen::StationScreen(Mode mode, FILE *out) : _mode(mode), _out(out)
{
    _clock.start();
    _redraw.setSingleShot(true);
    _redraw.setInterval(kRedrawIntervalMs);
    QObject::connect(&_redraw, &QTimer::timeout, &_redraw, [this] { drawLive(); });
}

StationScreen::~StationScreen()
{
    std::fflush(_out);
}

int StationScreen::width() const
{
    winsize size {};
    if (_mode == Mode::Live && ::ioctl(::fileno(_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultWidth;
}

void StationScreen::slotChanged(const SlotView &view, const StationCounts &counts,
                                double unitsPerHour)
{
    if (!_views.contains(view.path))
        _order << view.path;
    _views.insert(view.path, view);
    _counts = counts;
    _unitsPerHour = unitsPerHour;
    if (_mode == Mode::Live) {
        // The engine reports each block: the screen only needs a few looks a second.
        if (!_redraw.isActive())
            _redraw.start();
        return;
    }
    const QString text = view.state == SlotView::State::Updating
            ? stateName(view.state)
            : PlainText::oneLine(slotStateText(view));
    const qint64 now = _clock.elapsed();
    if (_lastLine.value(view.path) == text) {
        if (view.state != SlotView::State::Updating
            || now - _lastProgressAt.value(view.path) < kProgressIntervalMs)
            return;
    }
    _lastLine.insert(view.path, text);
    _lastProgressAt.insert(view.path, now);
    above(QStringLiteral("%1: %2").arg(view.name, PlainText::oneLine(slotStateText(view))), _out);
}

void StationScreen::sessionEvent(const SlotView &view, const InstrumentSession &session,
                                 const SessionEvent &event)
{
    switch (event.kind) {
    case SessionEvent::Kind::Identified:
        above(QStringLiteral("%1: %2, serial number %3, installed version %4")
                      .arg(view.name, session.model(), session.serialNumber(),
                           session.installedVersion()),
              _out);
        break;
    case SessionEvent::Kind::Error:
        above(Report::errorLine(view.name, event.text), _out);
        break;
    default:
        break;
    }
}

void StationScreen::unitEnded(const SlotView &view, const QJsonObject &record)
{
    // Kept above the live lines: the slot's own line moves on when the next unit comes.
    const QString serial = record.value("serial").toString();
    above(QStringLiteral("%1: unit %2: %3")
                  .arg(view.name, serial.isEmpty() ? QStringLiteral("(no serial number)") : serial,
                       slotStateText(view)),
          _out);
    // In plain lines this one says the ending; the slot's own line need not say it again.
    if (_mode == Mode::Lines)
        _lastLine.insert(view.path, PlainText::oneLine(slotStateText(view)));
}

void StationScreen::note(const QString &text)
{
    above(text, _out);
}

void StationScreen::warning(const QString &text)
{
    above(text, stderr);
}

void StationScreen::finish(const StationCounts &counts, const QList<UnitEnding> &endings)
{
    _redraw.stop();
    if (_mode == Mode::Live) {
        drawLive();
        _drawnLines = 0; // the last screen stays
    }
    QList<QStringList> rows { { "SLOT", "SERIAL", "RESULT", "NEXT" } };
    for (const UnitEnding &ending : endings) {
        if (ending.outcome == Outcome::Success || ending.outcome == Outcome::AlreadyCurrent)
            continue;
        rows << QStringList { ending.slot, ending.serial.isEmpty() ? "-" : ending.serial,
                              outcomeSummary(ending.outcome),
                              ending.record.value("recover").toString(QStringLiteral("-")) };
    }
    put(_out,
        QStringLiteral("\nStation stopped: %1 units, passed %2, failed %3, skipped %4.\n")
                .arg(counts.total())
                .arg(counts.passed)
                .arg(counts.failed)
                .arg(counts.skipped));
    if (rows.size() > 1)
        put(_out, Report::alignedColumns(rows));
    std::fflush(_out);
}

void StationScreen::above(const QString &line, FILE *stream)
{
    clearLive();
    std::fflush(_out);
    // On the live screen a long note is broken at blanks to the terminal's width, not wherever
    // the terminal runs out of columns.
    const QString text = PlainText::oneLine(line);
    put(stream,
        (_mode == Mode::Live ? CommandLine::wrapped(text, width() - 1) : text) + QLatin1Char('\n'));
    std::fflush(stream);
    if (_mode == Mode::Live)
        drawLive();
}

void StationScreen::clearLive()
{
    if (_drawnLines == 0)
        return;
    // Up to the header, and everything from there down.
    put(_out, QStringLiteral("\r\033[%1A\033[J").arg(_drawnLines));
    _drawnLines = 0;
}

void StationScreen::drawLive()
{
    if (_mode != Mode::Live)
        return;
    clearLive();
    // One column spare: a line that fills the last column wraps on some terminals.
    const int columns = width() - 1;
    QString block = stationHeader(_counts, _unitsPerHour, columns) + QLatin1Char('\n');
    for (const QString &path : std::as_const(_order))
        block += slotLine(_views.value(path), columns) + QLatin1Char('\n');
    put(_out, block);
    std::fflush(_out);
    _drawnLines = int(_order.size()) + 1;
}
