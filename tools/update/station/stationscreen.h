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
// columns at most (the name is shortened from the front, where by-path names are all alike).
QString slotLine(const SlotView &view, int width);
// The counts over the slot lines: passed, failed, skipped and units per hour.
QString stationHeader(const StationCounts &counts, double unitsPerHour, int width);
// What the slot is doing, in words ("updating 42% 1.0 kB/s 12s left").
QString slotStateText(const SlotView &view);

// A station on a terminal (Live): the header and one line per slot at the bottom, redrawn in
// place a few times a second, with what matters later (errors, results) scrolling above. In a
// pipe (Lines): a line when a slot changes what it does, progress now and then.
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

    static constexpr int kRedrawIntervalMs = 200;
    static constexpr int kProgressIntervalMs = 10000; // Lines: between two progress lines

private:
    void above(const QString &line, FILE *stream);
    void clearLive();
    void drawLive();
    int width() const;

    Mode _mode;
    FILE *_out;
    QList<QString> _order; // slot paths as they first showed
    QHash<QString, SlotView> _views;
    QHash<QString, QString> _lastLine; // Lines: the last state text printed per slot
    QHash<QString, qint64> _lastProgressAt;
    QElapsedTimer _clock;
    StationCounts _counts;
    double _unitsPerHour = 0.0;
    int _drawnLines = 0;
    QTimer _redraw;
};
