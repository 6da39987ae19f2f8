// A station of its own for the tests: writes the records of UNITS units from each of THREADS
// threads (each thread a store of its own, as each process of a station would be), begun and
// finished, then waits until the server has them all.
//   history-writer DATABASE OUTBOX UNITS THREADS STATION
// Exits 0 when every record was written and, for a server, nothing waits in the outbox.
#include "historytesting.h"

#include "history/historystore.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: history-writer DATABASE OUTBOX UNITS THREADS STATION\n");
        return 2;
    }
    const QString database = args[1];
    const QString outbox = args[2];
    const int units = args[3].toInt();
    const int threadCount = args[4].toInt();
    const QString station = args[5];

    std::vector<QString> problems(static_cast<size_t>(threadCount));
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            HistoryStore store;
            QString error;
            if (!store.open(database, &error, outbox)) {
                problems[size_t(t)] = error;
                return;
            }
            for (int u = 0; u < units; ++u) {
                HistoryRecord record = historytesting::updatedUnit(
                        QStringLiteral("%1-%2-%3").arg(station).arg(t).arg(u), station);
                record.slot = t + 1;
                if (!store.begin(record, &error) || !store.finish(record, &error)) {
                    problems[size_t(t)] = error;
                    return;
                }
            }
            const HistorySync sync = store.sync();
            if (!sync.error.isEmpty() || sync.waiting != 0)
                problems[size_t(t)] =
                        QStringLiteral("%1 waiting: %2").arg(sync.waiting).arg(sync.error);
        }));
        threads.back()->start();
    }
    int status = 0;
    for (int t = 0; t < threadCount; ++t) {
        threads[size_t(t)]->wait();
        if (!problems[size_t(t)].isEmpty()) {
            std::fprintf(stderr, "thread %d: %s\n", t, qPrintable(problems[size_t(t)]));
            status = 1;
        }
    }
    return status;
}
