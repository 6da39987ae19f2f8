#pragma once

#include <QString>

class RunLog;

// `reason` on standard error as the program's own refusal, with the hint to its help; returns
// the usage error's exit code.
int usageError(const QString &reason);

// Opens the --log file of a command before any port is touched: a run that was asked to keep a
// record must be able to. No path: nothing to open. Returns 0, or the usage error's exit code
// once the reason is said.
int openRunLog(const QString &path, RunLog &log);
