#pragma once

#include <QString>

class RunLog;
class UnitHistory;
struct Request;

// `reason` on standard error as the program's own refusal, with the hint to its help; returns
// the usage error's exit code.
int usageError(const QString &reason);

// Opens the --log file of a command before any port is touched: a run that was asked to keep a
// record must be able to. No path: nothing to open. Returns 0, or the usage error's exit code
// once the reason is said.
int openRunLog(const QString &path, RunLog &log);

// Opens the history of a command that records (unless --no-history) before any port is
// touched: a database that cannot be written refuses the run, with the reason. Returns 0, or the
// usage error's exit code once the reason is said.
int openHistory(const Request &request, UnitHistory &history);
