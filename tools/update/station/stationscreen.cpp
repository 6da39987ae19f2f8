#include "station/stationscreen.h"

#include "reports/reporter.h"
#include "session/instrumentsession.h"
#include "session/plaintext.h"
#include "reports/screentext.h"

#include <QMap>

#include <sys/ioctl.h>

#include <algorithm>
#include <numeric>

namespace {

constexpr int kNameWidth = 16; // columns
constexpr int kSerialWidth = 9;

void put(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

// Which slots a small screen shows first: the lower, the sooner someone has to look.
int attention(SlotView::State state)
{
    switch (state) {
    case SlotView::State::Failed:
        return 0;
    case SlotView::State::Identifying:
    case SlotView::State::Updating:
    case SlotView::State::Verifying:
        return 1;
    case SlotView::State::Passed:
    case SlotView::State::Skipped:
        return 2; // to be removed
    case SlotView::State::Waiting:
        return 3;
    case SlotView::State::Off:
        break;
    }
    return 4;
}

// "… 20 more: 18 waiting, 2 passed", the states in their own order.
QString othersLine(const QList<SlotView> &others, int columns)
{
    QMap<SlotView::State, int> perState;
    for (const SlotView &view : others)
        ++perState[view.state];
    QStringList counts;
    for (auto it = perState.cbegin(); it != perState.cend(); ++it)
        counts << QStringLiteral("%1 %2").arg(it.value()).arg(stateName(it.key()));
    return ScreenText::fitted(QStringLiteral("… %1 more: %2")
                                      .arg(others.size())
                                      .arg(counts.join(QStringLiteral(", "))),
                              columns);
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
    const QString line =
            ScreenText::padded(ScreenText::fittedFromFront(view.name, kNameWidth), kNameWidth)
            + QLatin1Char(' ')
            + ScreenText::padded(view.serial.isEmpty() ? QStringLiteral("-") : view.serial,
                                 kSerialWidth)
            + QLatin1Char(' ') + PlainText::oneLine(slotStateText(view));
    return ScreenText::fitted(line, width);
}

QString stationHeader(const StationCounts &counts, double unitsPerHour, int width)
{
    return ScreenText::fitted(QStringLiteral("passed %1  failed %2  skipped %3  %4 units/h")
                                      .arg(counts.passed)
                                      .arg(counts.failed)
                                      .arg(counts.skipped)
                                      .arg(qRound(unitsPerHour)),
                              width);
}

QStringList liveBlock(const StationCounts &counts, double unitsPerHour,
                      const QList<SlotView> &views, int rows, int columns)
{
    QStringList block;
    if (rows < 1)
        return block;
    block << stationHeader(counts, unitsPerHour, columns);
    const qsizetype room = rows - 1;
    if (views.size() <= room) {
        for (const SlotView &view : views)
            block << slotLine(view, columns);
        return block;
    }
    if (room == 0)
        return block;
    QList<qsizetype> order(views.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return attention(views.at(a).state) < attention(views.at(b).state);
    });
    const qsizetype shown = room - 1;
    QList<SlotView> others;
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (i < shown)
            block << slotLine(views.at(order.at(i)), columns);
        else
            others << views.at(order.at(i));
    }
    block << othersLine(others, columns);
    return block;
}

StationScreen::StationScreen(Mode mode, FILE *out) : _mode(mode), _out(out)
{
    ScreenText::useTerminalLocale();
    _clock.start();
    _redraw.setSingleShot(true);
    _redraw.setInterval(kRedrawIntervalMs);
    QObject::connect(&_redraw, &QTimer::timeout, &_redraw, [this] { drawLive(); });
}

StationScreen::~StationScreen()
{
    std::fflush(_out);
}

StationScreen::Size StationScreen::terminalSize() const
{
    Size size;
    winsize terminal {};
    if (_mode != Mode::Live || ::ioctl(::fileno(_out), TIOCGWINSZ, &terminal) != 0)
        return size;
    if (terminal.ws_row > 0)
        size.rows = terminal.ws_row;
    if (terminal.ws_col > 0)
        size.columns = terminal.ws_col;
    return size;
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
        _drawnWidths.clear(); // the last screen stays
    }
    QList<QStringList> rows { { "SLOT", "SERIAL", "RESULT", "NEXT" } };
    for (const UnitEnding &ending : endings) {
        if (ending.outcome == Outcome::Success || ending.outcome == Outcome::AlreadyCurrent)
            continue;
        rows << QStringList { ending.slot, ending.serial.isEmpty() ? "-" : ending.serial,
                              outcomeSummary(ending.outcome),
                              ending.record.value("recover").toString(QStringLiteral("-")) };
    }
    QStringList lines { QString() };
    lines << brokenToWidth(QStringLiteral("Station stopped: %1 units, passed %2, failed %3, "
                                          "skipped %4.")
                                   .arg(counts.total())
                                   .arg(counts.passed)
                                   .arg(counts.failed)
                                   .arg(counts.skipped));
    if (rows.size() > 1)
        lines << ScreenText::table(rows, _mode == Mode::Live ? terminalSize().columns - 1 : 0);
    put(_out, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    std::fflush(_out);
}

void StationScreen::terminalResized()
{
    if (_mode == Mode::Live)
        drawLive();
}

QStringList StationScreen::brokenToWidth(const QString &text) const
{
    const QString line = PlainText::oneLine(text);
    if (_mode == Mode::Live)
        return ScreenText::wrapped(line, terminalSize().columns - 1);
    return { ScreenText::shown(line) };
}

void StationScreen::above(const QString &line, FILE *stream)
{
    clearLive();
    std::fflush(_out);
    // On the live screen a long note is broken at blanks to the terminal's width, not wherever
    // the terminal runs out of columns.
    put(stream, brokenToWidth(line).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    std::fflush(stream);
    if (_mode == Mode::Live)
        drawLive();
}

void StationScreen::clearLive()
{
    if (_drawnWidths.isEmpty())
        return;
    // Up to the header, and everything from there down. A terminal made narrower since may have
    // broken the lines at its new width: each takes the rows it needs in that width now. The
    // header's row is erased on its own, and the rest from the row below: an erase to the end
    // of the screen from its top left corner is what some terminals (tmux) take for a clear
    // screen, and they keep what it erased in their scrollback.
    const int columns = terminalSize().columns;
    int rows = 0;
    for (const int width : std::as_const(_drawnWidths))
        rows += std::max(1, (width + columns - 1) / columns);
    put(_out, QStringLiteral("\r\033[%1A\033[2K\n\033[J\033[1A").arg(rows));
    _drawnWidths.clear();
}

void StationScreen::drawLive()
{
    if (_mode != Mode::Live)
        return;
    clearLive();
    // One column spare: a line that fills the last column wraps on some terminals. One row
    // spare: the cursor rests on the line below the block, and a block as high as the screen
    // would push its header out of reach of the way back up, leaving a copy in the scrollback
    // at every redraw.
    const Size size = terminalSize();
    QList<SlotView> views;
    for (const QString &path : std::as_const(_order))
        views << _views.value(path);
    const QStringList block =
            liveBlock(_counts, _unitsPerHour, views, size.rows - 1, size.columns - 1);
    if (block.isEmpty())
        return;
    for (const QString &line : block)
        _drawnWidths << ScreenText::width(line);
    put(_out, block.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    std::fflush(_out);
}
