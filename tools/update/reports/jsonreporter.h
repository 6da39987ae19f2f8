#pragma once

#include "reports/jsonlines.h"
#include "reports/reporter.h"

#include <QJsonObject>

// One JSON object per line on standard output, for scripts and production logs. Every object
// has "event", and "port" where one port is concerned, "t" (seconds since the start) and "time"
// (the wall clock, ISO 8601 with the offset from UTC). The
// stream ends with one "result" per port, in the order the ports were given.
class JsonReporter : public Reporter
{
public:
    // Takes over standard output (see JsonLines): the engine's own diagnostic lines go to
    // standard error, where they cannot break the stream.
    JsonReporter() = default;

    void sessionEvent(const InstrumentSession &session, const SessionEvent &event) override;
    void note(const QString &text) override;
    // A "warning" object, and the text on standard error for the person who pressed Ctrl-C.
    void warning(const QString &text) override;
    void finish(Command command, const QList<const InstrumentSession *> &sessions) override;

    // The object for one event of a port's work, without "port", "t" and "time"; empty for the
    // result, which ends the stream instead.
    static QJsonObject eventObject(const InstrumentSession &session, const SessionEvent &event);

private:
    JsonLines _lines;
};
