#include "commands/usage.h"

#include "records/runlog.h"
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
