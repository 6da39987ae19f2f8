/*
 * Turns a refusal into text on standard error and an exit code, for the commands to return. Both
 * openers answer 0 to go on, so a caller tests the number and returns it at once if it is not 0.
 */
#include "commands/usage.h"

#include "commandline/commandline.h"
#include "records/runlog.h"
#include "records/unithistory.h"
#include "session/outcome.h"

#include <QCoreApplication>

#include <cstdio>

int usageError(const QString &reason)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(reason),
                 qPrintable(QCoreApplication::applicationName()));
    return exitCode(Outcome::UsageError);
}

int openRunLog(const QString &path, RunLog &log)
{
    if (path.isEmpty())
        return 0;
    QString problem;
    if (!log.open(path, &problem))
        return usageError(problem);
    return 0;
}

int openHistory(const Request &request, UnitHistory &history)
{
    if (request.noHistory)
        return 0;
    QString problem;
    // The ways out are appended to open()'s own reason, which therefore has to read as a finished
    // sentence.
    if (!history.open(request.database, &problem))
        return usageError(problem
                          + QStringLiteral(" Mend it, or choose another with --database, or keep "
                                           "no record with --no-history."));
    return 0;
}
