#pragma once

#include "reporter.h"

#include <QList>
#include <QString>

// Live progress on a terminal: one line per instrument at the bottom, redrawn in place, with
// the step out of 8, a bar, percent, bytes, rate and time left. Texts that matter later
// (identities, messages, errors) scroll above the live lines.
class TtyReporter : public Reporter
{
public:
    void sessionEvent(const InstrumentSession &session, const SessionEvent &event) override;
    void note(const QString &text) override;
    void warning(const QString &text) override;
    void pause() override;
    void resume() override;
    void finish(Command command, const QList<const InstrumentSession *> &sessions) override;

    static constexpr int kBarWidth = 24;

private:
    void track(const InstrumentSession &session);
    void clearLive();
    void drawLive();
    void above(const QString &line, bool toStderr = false);
    QString liveLine(const InstrumentSession &session) const;

    QList<const InstrumentSession *> _sessions;
    int _drawnLines = 0;
    bool _paused = false;
};
