#pragma once

#include "station/station.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTimer>

#include <cstdio>

// One slot's line: its name, the unit's serial number and what the slot is doing, in `width`
// screen columns at most (the name is shortened from the front, where by-path names are all
// alike).
QString slotLine(const SlotView &view, int width);
// The counts over the slot lines: passed, failed, skipped and units per hour.
QString stationHeader(const StationCounts &counts, double unitsPerHour, int width);
// What the slot is doing, in words ("updating 42% 1.0 kB/s 12s left").
QString slotStateText(const SlotView &view);
// The live screen's lines: the header, then a line per slot (`views` in the slots' order), in
// `rows` lines and `columns` columns at most. Where the slots do not all fit, those that need
// someone come first (failed, then working, then done and waiting for removal), and the last
// line sums up the others ("… 20 more: 18 waiting, 2 passed").
QStringList liveBlock(const StationCounts &counts, double unitsPerHour,
                      const QList<SlotView> &views, int rows, int columns);

// A station on a terminal (Live): the header and one line per slot at the bottom, redrawn in
// place a few times a second within the terminal's rows and columns, with what matters later
// (errors, results) scrolling above. In a pipe (Lines): a line when a slot changes what it does,
// progress now and then. Texts from outside are shown made safe (see ScreenText::shown()).
class StationScreen : public StationReporter
{
public:
    enum class Mode { Live, Lines };

    // `out`: where the lines go; standard output by default.
    explicit StationScreen(Mode mode, FILE *out = stdout);
    ~StationScreen() override;

    void slotChanged(const SlotView &view, const StationCounts &counts,
                     double unitsPerHour) override;
    void sessionEvent(const SlotView &view, const InstrumentSession &session,
                      const SessionEvent &event) override;
    void unitEnded(const SlotView &view, const QJsonObject &record) override;
    void note(const QString &text) override;
    void warning(const QString &text) override;
    void finish(const StationCounts &counts, const QList<UnitEnding> &endings) override;
    // Live: drawn again at once in the terminal's new size.
    void terminalResized() override;

    static constexpr int kRedrawIntervalMs = 200;
    static constexpr int kProgressIntervalMs = 10000; // Lines: between two progress lines

    static constexpr int kDefaultRows = 24; // where the terminal does not say its size
    static constexpr int kDefaultColumns = 80;

private:
    struct Size
    {
        int rows = kDefaultRows;
        int columns = kDefaultColumns;
    };

    void above(const QString &line, FILE *stream);
    // Live: broken at blanks to the terminal's width; Lines: whole.
    QStringList brokenToWidth(const QString &text) const;
    void clearLive();
    void drawLive();
    Size terminalSize() const;

    Mode _mode;
    FILE *_out;
    QList<QString> _order; // slot paths as they first showed
    QHash<QString, SlotView> _views;
    QHash<QString, QString> _lastLine; // Lines: the last state text printed per slot
    QHash<QString, qint64> _lastProgressAt;
    QElapsedTimer _clock;
    StationCounts _counts;
    double _unitsPerHour = 0.0;
    QList<int> _drawnWidths; // Live: the columns of each line of the block on the screen
    QTimer _redraw;
};
