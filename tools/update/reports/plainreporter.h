#pragma once

#include "reports/reporter.h"

#include <QElapsedTimer>
#include <QHash>

// Progress as plain lines, for logs and pipes: each change of step, each message but the
// per-block ones, and the transfer at most every few seconds.
class PlainReporter : public Reporter
{
public:
    void sessionEvent(const InstrumentSession &session, const SessionEvent &event) override;
    void note(const QString &text) override;
    void warning(const QString &text) override;
    void finish(Command command, const QList<const InstrumentSession *> &sessions) override;

    // At most one transfer line per instrument in this time, besides the last one.
    static constexpr qint64 kProgressIntervalMs = 5000;

private:
    void progressLine(const InstrumentSession &session);

    QHash<QString, qint64> _lastProgressAt; // by port, ms on _clock
    QElapsedTimer _clock;
};
