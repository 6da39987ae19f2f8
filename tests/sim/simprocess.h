#pragma once

// The rq4x0-sim command as a child process of a test, with the path it printed on its first
// line. Needs RQ4X0_SIM_PATH, the built command.
#include "rawport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/types.h>

struct SimProcess
{
    static constexpr int kTimeoutMs = 15000;

    QProcess process;
    QString path;
    QStringList skipped; // the lines waitForLine() went past

    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(RQ4X0_SIM_PATH), arguments);
        if (!process.waitForStarted(kTimeoutMs))
            return false;
        QDeadlineTimer deadline(kTimeoutMs);
        while (!process.canReadLine() && !deadline.hasExpired()
               && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        if (!process.canReadLine())
            return false;
        path = QString::fromLocal8Bit(process.readLine()).trimmed();
        return true;
    }

    // Waits for the next line on standard output that starts with `prefix`, and returns it
    // whole; the lines before it are kept in `skipped`. Empty when none came in time.
    QString waitForLine(const QString &prefix, int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (process.canReadLine()) {
                const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line;
                skipped << line;
            }
            if (deadline.hasExpired() || process.state() != QProcess::Running)
                return {};
            // The host's port and the line's output both need the loop.
            spin(20);
        }
    }

    // The exit code once it ended by itself (the event loop runs meanwhile), or -1.
    int waitForExit()
    {
        QDeadlineTimer deadline(kTimeoutMs);
        while (process.state() == QProcess::Running && !deadline.hasExpired())
            spin(20);
        if (process.state() == QProcess::Running)
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Signals the command and returns its exit code, or -1 if it did not end in time.
    int stop(int signal = SIGTERM)
    {
        ::kill(pid_t(process.processId()), signal);
        if (!process.waitForFinished(kTimeoutMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    ~SimProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};
