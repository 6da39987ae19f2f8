#pragma once

#include "reports/reporter.h"

#include <memory>

// --quiet: another reporter, told only the errors and how the run ends (the run's own notes,
// the warnings that ask for the reader now, and each port's final result), so that a script or
// a cron job hears from a run only what went wrong and where each instrument was left.
class QuietReporter : public Reporter
{
public:
    explicit QuietReporter(std::unique_ptr<Reporter> shown) : _shown(std::move(shown)) { }

    void sessionEvent(const InstrumentSession &session, const SessionEvent &event) override;
    void note(const QString &text) override { _shown->note(text); }
    void warning(const QString &text) override { _shown->warning(text); }
    void pause() override { _shown->pause(); }
    void resume() override { _shown->resume(); }
    void finish(Command command, const QList<const InstrumentSession *> &sessions) override
    {
        _shown->finish(command, sessions);
    }

private:
    std::unique_ptr<Reporter> _shown;
};
