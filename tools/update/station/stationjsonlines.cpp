/*
 * Writes a station run as JSON lines: each callback that has something to say builds one object
 * and hands it to _lines. What a slot last reported is remembered per path in _lastState, so
 * repeated reports of one state stay out of the output. Session events are filtered by kind.
 */
#include "station/stationjsonlines.h"

#include "reports/jsonreporter.h"
#include "session/instrumentsession.h"

StationJsonLines::~StationJsonLines()
{
    _lines.close();
}

// Reports of Waiting, Updating at 10%, then Updating at 20% give two lines: the third differs only
// in its fraction. A path not seen before is always written.
void StationJsonLines::slotChanged(const SlotView &view, const StationCounts &, double)
{
    // Progress has events of its own; a slot's state is worth a line when it changes.
    if (_lastState.contains(view.path) && _lastState.value(view.path) == view.state)
        return;
    _lastState.insert(view.path, view.state);
    _lines.write({ { "event", "slot" },
                   { "slot", view.path },
                   { "state", stateName(view.state) },
                   { "serial", view.serial } });
}

void StationJsonLines::sessionEvent(const SlotView &view, const InstrumentSession &session,
                                    const SessionEvent &event)
{
    switch (event.kind) {
    case SessionEvent::Kind::Identified:
    case SessionEvent::Kind::Step:
    case SessionEvent::Kind::Message:
    case SessionEvent::Kind::Progress:
    case SessionEvent::Kind::Error:
        break;
    default:
        // Connecting, connected and the result: the slot's own events and the result say them.
        return;
    }
    // The slot and port are added here; insert() replaces a value already under either key.
    QJsonObject object = JsonReporter::eventObject(session, event);
    object.insert("slot", view.path);
    object.insert("port", session.portName());
    _lines.write(object);
}

void StationJsonLines::unitEnded(const SlotView &, const QJsonObject &record)
{
    QJsonObject object = record;
    object.insert("event", "result");
    _lines.write(object);
}

void StationJsonLines::note(const QString &text)
{
    _lines.note(text);
}

void StationJsonLines::warning(const QString &text)
{
    _lines.warning(text);
}

void StationJsonLines::finish(const StationCounts &counts, const QList<UnitEnding> &)
{
    // Written even when no unit ran, with the counts as they stand.
    _lines.write({ { "event", "summary" },
                   { "units", counts.total() },
                   { "passed", counts.passed },
                   { "failed", counts.failed },
                   { "skipped", counts.skipped } });
}
