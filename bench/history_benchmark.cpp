// The history's two figures, on a SQLite file of the benchmark's own:
// - a record written locally: the time of begin() (the "begun" row, committed before the update
//   request goes out) and of finish() (the row completed), median and 95th percentile;
// - a serial number found among 1,000,000 rows: the file filled in one statement, then query()
//   for serial numbers spread over it, median and slowest.
//
//   rq4x0-bench-history [--records 500] [--rows 1000000] [--lookups 200] [--folder DIR]
#include "history/historystore.h"
#include "history/sqlconnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kUnitsPerSerial = 10; // each unit comes back this many times in the filled file

// All three figures are in milliseconds and are actual samples, not interpolated values.
struct Spread
{
    double median;
    double p95;
    double max;
};

// Takes the samples by value because it sorts them, leaving the caller's order alone. At least one
// sample is needed.
Spread spreadOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    // With 500 samples the median is index 250, the upper of the two middle ones, and the 95th
    // percentile is index 475.
    return { ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back() };
}

// Builds a record as it stands when a unit begins; the ending fields are left for main to fill in.
// Slot and port repeat every 32 units while the serial keeps counting: index 33 gives slot 2,
// /dev/ttyUSB1 and serial 46-000033.
HistoryRecord unit(int index)
{
    HistoryRecord record;
    record.id = QUuid::createUuid();
    record.started = QDateTime::currentDateTimeUtc();
    record.host = "bench-pc";
    record.stationName = "station-1";
    record.operatorName = "ana";
    record.command = "station";
    record.slot = index % 32 + 1;
    record.port = QStringLiteral("/dev/ttyUSB%1").arg(index % 32);
    record.model = "RQ-460";
    record.serial = QStringLiteral("46-%1").arg(index, 6, 10, QLatin1Char('0'));
    record.versionBefore = "1.0.5";
    record.firmwareLabel = "1.0.6";
    record.firmwareSource = "built-in";
    record.firmwareSha256 = QString(64, QLatin1Char('a'));
    record.pace = "prompt";
    record.programVersion = "1.1.0";
    return record;
}

// Writes all rows through a connection of its own, in one transaction, instead of calling begin()
// and finish() for each. The unit_history table must exist already, so main opens a HistoryStore
// on the file first.
bool fill(const QString &path, int rows, QString *error)
{
    SqlConnection connection;
    if (!connection.openSqlite(path, error) || !connection.beginWrite(error))
        return false;
    // A fixed start keeps the filled times the same from run to run. Rows start 30 s apart and end
    // 28 s after they start, so a million of them cover about 347 days.
    const qint64 t0 = QDateTime(QDate(2023, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    // A million rows give 100,000 serials. The lower bound of 1 keeps the modulo in the statement
    // from dividing by zero when there are fewer than ten rows.
    const int serials = std::max(1, rows / kUnitsPerSerial);
    // The recursive n counts up from 0 and each i becomes one row. Multiplying by 7919 scatters
    // neighbouring rows over the serials: with 100,000 serials, rows 0, 1 and 13 get 0, 7919 and
    // 2947. At that size the factor shares no divisor with the serial count, so each serial gets
    // exactly ten rows, far apart in the table. One row in fifty is a failed update.
    const QString sql = QStringLiteral(
            "INSERT INTO unit_history (id, started_ms, ended_ms, seconds, host, station_name,"
            " operator_name, command, slot, port, model, instrument_serial, version_before,"
            " version_after, firmware_label, firmware_source, pace, outcome, exit_code,"
            " in_bootloader, blocks_echoed_right, blocks_total, status_byte,"
            " restart_acknowledged, version_read_back, program_version, revision)"
            " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
            " SELECT printf('%08x-0000-4000-8000-%012x', i, i), %2 + i * 30000,"
            " %2 + i * 30000 + 28000, 28.0, 'bench-pc', 'station-' || (i % 8), 'ana',"
            " 'station', i % 32 + 1, '/dev/ttyUSB' || (i % 32), 'RQ-460',"
            " printf('46-%06d', (i * 7919) % %3), '1.0.5', '1.0.6', '1.0.6', 'built-in',"
            " 'prompt', CASE WHEN i % 50 = 0 THEN 'update-failed' ELSE 'success' END,"
            " CASE WHEN i % 50 = 0 THEN 8 ELSE 0 END, 0, 287, 287, 0, 1, '1.0.6', '1.1.0', 2"
            " FROM n");
    // The recursion includes its limit, hence rows - 1 for exactly that many rows. The commit is
    // reached only if the insert succeeded.
    return connection.exec(sql.arg(rows - 1).arg(t0).arg(serials), error)
            && connection.commit(error);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ "records", "records written locally", "N", "500" });
    parser.addOption({ "rows", "rows in the file searched", "N", "1000000" });
    parser.addOption({ "lookups", "serial numbers looked up", "N", "200" });
    parser.addOption({ "folder", "where the files go (a temporary folder by default)", "DIR" });
    parser.process(app);
    const int records = parser.value("records").toInt();
    const int rows = parser.value("rows").toInt();
    const int lookups = parser.value("lookups").toInt();
    // The temporary folder is removed with its files when main returns; files written to a given
    // --folder stay there.
    QTemporaryDir temporary;
    const QDir folder(parser.isSet("folder") ? parser.value("folder") : temporary.path());

    QString error;
    {
        HistoryStore store;
        if (!store.open(folder.filePath("writes.sqlite"), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::vector<double> begins;
        std::vector<double> finishes;
        for (int i = 0; i < records; ++i) {
            // The record is built before the timer starts, so making its id and strings is not
            // counted.
            HistoryRecord record = unit(i);
            QElapsedTimer timer;
            timer.start();
            if (!store.begin(record, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            begins.push_back(timer.nsecsElapsed() / 1e6);
            // The ending fields are filled in between the two timings, so neither figure includes
            // them.
            record.ended = QDateTime::currentDateTimeUtc();
            record.outcome = "success";
            record.exitCode = 0;
            record.versionAfter = "1.0.6";
            timer.restart();
            if (!store.finish(record, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            finishes.push_back(timer.nsecsElapsed() / 1e6);
        }
        const Spread begin = spreadOf(begins);
        const Spread finish = spreadOf(finishes);
        std::printf("a record written locally, %d units, journal synchronised at each commit:\n",
                    records);
        std::printf("  begin()   median %6.2f ms   p95 %6.2f ms   max %6.2f ms\n", begin.median,
                    begin.p95, begin.max);
        std::printf("  finish()  median %6.2f ms   p95 %6.2f ms   max %6.2f ms\n", finish.median,
                    finish.p95, finish.max);
    }

    // A store is opened and closed on the second file so that it has its tables before fill()
    // connects to it.
    const QString big = folder.filePath("million.sqlite");
    {
        HistoryStore store; // the tables
        if (!store.open(big, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    QElapsedTimer filling;
    filling.start();
    if (!fill(big, rows, &error)) {
        std::fprintf(stderr, "filling: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%d rows filled in %.1f s (%.0f MB)\n", rows, filling.elapsed() / 1000.0,
                QFileInfo(big).size() / 1e6);

    // Opened outside the timed loops, so the lookups measure queries on a store that is already
    // open.
    HistoryStore store;
    if (!store.open(big, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Must match the formula in fill(); a larger range here would draw serials that no row has.
    const int serials = std::max(1, rows / kUnitsPerSerial);
    std::vector<double> times;
    int found = 0;
    // The fixed seed draws the same serials on each run, which keeps runs comparable.
    QRandomGenerator random(4604);
    for (int i = 0; i < lookups; ++i) {
        HistoryFilter filter;
        // Six digits padded with zeros, the same form as the serials written by fill(); any other
        // width would find nothing.
        filter.serial =
                QStringLiteral("46-%1").arg(random.bounded(serials), 6, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        const auto result = store.query(filter, &error);
        // Taken before the result is looked at, so the time covers the whole query() call and
        // nothing after it.
        times.push_back(timer.nsecsElapsed() / 1e6);
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        found += int(result->size());
    }
    const Spread lookup = spreadOf(times);
    // At the default sizes each serial has ten rows, so the average printed here also shows
    // whether the lookups found what was filled in.
    std::printf("a serial number among %d rows, %d lookups (%.1f rows each):\n", rows, lookups,
                double(found) / lookups);
    std::printf("  query()   median %6.2f ms   p95 %6.2f ms   max %6.2f ms\n", lookup.median,
                lookup.p95, lookup.max);

    std::vector<double> newest;
    // Twenty queries go round the eight station names, so each is asked for two or three times. A
    // station holds an eighth of the rows, 125,000 in a million, of which the limit lets 50
    // through.
    for (int i = 0; i < 20; ++i) {
        HistoryFilter filter;
        filter.stationName = QStringLiteral("station-%1").arg(i % 8);
        filter.limit = 50;
        QElapsedTimer timer;
        timer.start();
        if (!store.query(filter, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        newest.push_back(timer.nsecsElapsed() / 1e6);
    }
    const Spread station = spreadOf(newest);
    std::printf("a station's newest 50 among %d rows:\n", rows);
    std::printf("  query()   median %6.2f ms   p95 %6.2f ms   max %6.2f ms\n", station.median,
                station.p95, station.max);
    return 0;
}
