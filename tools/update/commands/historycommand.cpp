/*
 * Answers one history request from a single open store: it first sends waiting records if asked,
 * then queries and prints what the filter selects. The order matters, since the listing is read
 * after the send has run. A send that fails or leaves records waiting does not stop the listing;
 * it is only remembered in the exit code returned at the end. A failed query, by contrast, ends
 * the command with nothing listed.
 */
#include "commands/historycommand.h"

#include "commandline/commandline.h"
#include "commands/usage.h"

#include "history/historyformat.h"
#include "history/historystore.h"
#include "session/outcome.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// How a --sync went, in words; `sent` says whether everything went.
QString syncReport(const HistoryStore &store, const HistorySync &sync, bool *allSent)
{
    const QString server = store.location().display();
    *allSent = sync.error.isEmpty() && sync.waiting == 0;
    const auto records = [](int count) {
        return count == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(count);
    };
    if (*allSent)
        return QStringLiteral("Sent %1 to %2; none waits.").arg(records(sync.sent), server);
    // Past the return above, something waits or an error was given, so "none waits" here is always
    // followed by an error. With 3 sent, 1 waiting and the error "timeout", the text ends "Sent 3
    // records to S; 1 record still waits: timeout."; with 2 waiting it says "2 records still
    // wait".
    QString text = sync.waiting == 0
            ? QStringLiteral("Sent %1 to %2; none waits").arg(records(sync.sent), server)
            : QStringLiteral("Sent %1 to %2; %3 still wait%4")
                      .arg(records(sync.sent), server, records(sync.waiting),
                           sync.waiting == 1 ? QStringLiteral("s") : QString());
    if (!sync.error.isEmpty())
        text += QStringLiteral(": ") + maskPasswords(sync.error);
    return text + QLatin1Char('.');
}

} // namespace

int runHistoryCommand(const Request &request)
{
    if (request.json && request.csv)
        return usageError(QStringLiteral("history takes --json or --csv, not both."));
    HistoryStore store;
    QString problem;
    if (!store.open(chosenHistoryDatabase(request.database), &problem))
        return usageError(problem);

    // What is said about the send goes to standard error where standard output is for a
    // program, so that the array or the rows stay whole.
    FILE *said = request.json || request.csv ? stderr : stdout;
    int code = exitCode(Outcome::Success);
    if (request.sync) {
        // A history kept in a file has no server to send to, so --sync is answered with a sentence
        // and the exit code stays at success.
        if (store.location().kind != HistoryLocation::Kind::PostgreSQL) {
            std::fprintf(said, "The history %s is a file on this machine: nothing to send.\n",
                         qPrintable(store.location().display()));
        } else {
            bool allSent = false;
            const QString report = syncReport(store, store.sync(), &allSent);
            std::fprintf(said, "%s\n", qPrintable(report));
            if (!allSent)
                code = exitCode(Outcome::ConnectionFailed);
        }
    }

    const std::optional<QList<HistoryRecord>> records =
            store.query(request.historyFilter, &problem);
    // Only a missing list is a failure; a filter that matches nothing gives an empty list, which
    // is printed like any other.
    if (!records) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(maskPasswords(problem)));
        return exitCode(Outcome::ConnectionFailed);
    }
    QByteArray output;
    if (request.json)
        output = historyJsonArray(*records) + '\n';
    else if (request.csv)
        output = historyCsv(*records);
    else
        output = historyTable(*records).toUtf8();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);
    return code;
}
