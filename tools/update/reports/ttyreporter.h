#pragma once

#include "reports/reporter.h"

#include <QList>
#include <QString>

// Live progress on a terminal: one line per instrument at the bottom, redrawn in place, with
// the step out of 8, a bar, percent, bytes, rate and time left, fitted to the terminal's width.
// Texts that matter later (identities, messages, errors) scroll above the live lines; with
// colour, errors are red and each instrument's result green or red.
// Standard output is a terminal that can move the cursor back up over live lines (a dumb one
// cannot): the live displays are drawn there, plain lines elsewhere.
bool standardOutputRedraws();

class TtyReporter : public Reporter
{
public:
    // `colour`: the user has not asked for none (NO_COLOR) and the terminal can show it.
    explicit TtyReporter(bool colour) : _colour(colour) { }

    void sessionEvent(const InstrumentSession &session, const SessionEvent &event) override;
    void note(const QString &text) override;
    void warning(const QString &text) override;
    void pause() override;
    void resume() override;
    void finish(Command command, const QList<const InstrumentSession *> &sessions) override;

private:
    void track(const InstrumentSession &session);
    void clearLive();
    void drawLive();
    void above(const QString &line, bool toStderr = false, const char *colour = nullptr);
    QString liveLine(const InstrumentSession &session, int width) const;

    QList<const InstrumentSession *> _sessions;
    int _drawnLines = 0;
    bool _paused = false;
    bool _colour = false;
};
