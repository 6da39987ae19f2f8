#include "reports/quietreporter.h"

void QuietReporter::sessionEvent(const InstrumentSession &session, const SessionEvent &event)
{
    // The final result is the table (or the JSON results) that finish() writes.
    if (event.kind == SessionEvent::Kind::Error)
        _shown->sessionEvent(session, event);
}
