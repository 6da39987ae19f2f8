#pragma once

#include "reports/jsonlines.h"
#include "station/station.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdio>

// One JSON object per line, as the other commands' --json: every object has "event", "slot"
// where one slot is concerned, "t" and "time"; each unit's "result" as it ends, and a "summary"
// at the end.
class StationJsonLines : public StationReporter
{
public:
    // Takes over standard output, as the other commands' JSON does: the engine's own lines go
    // to standard error. `out`: a stream of its own instead, and standard output stays as it is.
    explicit StationJsonLines(FILE *out = nullptr) : _lines(out) { }
    ~StationJsonLines() override;

    void slotChanged(const SlotView &view, const StationCounts &counts,
                     double unitsPerHour) override;
    void sessionEvent(const SlotView &view, const InstrumentSession &session,
                      const SessionEvent &event) override;
    void unitEnded(const SlotView &view, const QJsonObject &record) override;
    void note(const QString &text) override;
    void warning(const QString &text) override;
    void finish(const StationCounts &counts, const QList<UnitEnding> &endings) override;

private:
    JsonLines _lines;
    QHash<QString, SlotView::State> _lastState;
};
