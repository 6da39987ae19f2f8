// The history in a SQLite file: what a record keeps, when it is committed, the files it refuses
// and why, many writers at once, and the queries.
#include "historytesting.h"

#include "history/historycolumns.h"
#include "history/historyformat.h"
#include "history/historyschema.h"
#include "history/historystore.h"

#include <QCryptographicHash>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

using namespace historytesting;

Q_DECLARE_METATYPE(HistoryFilter)

class HistoryStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void record_keepsEveryField();
    void record_unknownValuesAreNull();
    void begin_isCommittedWhenItReturns();
    void finish_withoutBegin_makesTheRowAtTheEnd();
    void finish_refusedWithoutAnOutcome();
    void open_makesTheDefaultFileInTheUsersDataFolder();

    void newerSchema_refusedAndLeftAsItIs();
    void unusableFile_refusedWithTheReason_data();
    void unusableFile_refusedWithTheReason();
    void fullDisk_foundBeforeTheUpdateAndAtItsEnd();
    void readOnlyFileSystem_refused();

    void thirtyTwoWriters_noneRefused();
    void severalProcesses_writeOneFile();
    void otherThread_refused();

    void query_filtersNewestFirst_data();
    void query_filtersNewestFirst();

private:
    QTemporaryDir _dir;
};

void HistoryStoreTest::initTestCase()
{
    QVERIFY(_dir.isValid());
    // Nothing here may reach the history of whoever runs the test.
    qputenv("XDG_DATA_HOME", _dir.filePath("data-home").toLocal8Bit());
    qunsetenv("RQ4X0_DATABASE");
}

void HistoryStoreTest::record_keepsEveryField()
{
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(_dir.filePath("every-field.sqlite"), &error), qPrintable(error));
    HistoryRecord record = updatedUnit("46-00172");
    record.firmwareSource = "package";
    record.firmwareFile = "/srv/firmware/rq460-1.0.7.rqpkg";
    record.signerKeyId = "RWQ3nR5kY2x1";
    record.errors = QStringList { "Block 3 echoed wrong.", "Second, with \"quotes\", and ünï" };
    record.statusByte = 255;
    record.inBootloader = true;
    QVERIFY2(store.finish(record, &error), qPrintable(error));

    const auto rows = store.query({}, &error);
    QVERIFY2(rows, qPrintable(error));
    QCOMPARE(rows->size(), 1);
    QCOMPARE(historyRecordJson(rows->first()), historyRecordJson(record));
    QCOMPARE(rows->first().started, record.started);
    QCOMPARE(rows->first().started.timeSpec(), Qt::UTC);
}

void HistoryStoreTest::record_unknownValuesAreNull()
{
    const QString path = _dir.filePath("nulls.sqlite");
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    // An instrument that never answered: its port and time are all that is known.
    HistoryRecord record;
    record.id = QUuid::createUuid();
    record.started = QDateTime::currentDateTimeUtc();
    record.port = "/dev/ttyUSB0";
    record.outcome = "no-answer";
    record.serial = ""; // empty is unknown too
    QVERIFY2(store.finish(record, &error), qPrintable(error));

    SqlConnection reader;
    QVERIFY2(reader.openSqlite(path, &error), qPrintable(error));
    const QStringList known { "id", "started_ms", "port", "outcome" };
    for (const HistoryColumn &column : historyColumns()) {
        const QString type = readOne(reader,
                                     QStringLiteral("SELECT typeof(%1) FROM unit_history")
                                             .arg(QLatin1String(column.sql)))
                                     .toString();
        QVERIFY2(known.contains(column.sql) ? type != "null" : type == "null",
                 qPrintable(QStringLiteral("%1 is %2").arg(column.sql, type)));
    }
}

void HistoryStoreTest::begin_isCommittedWhenItReturns()
{
    const QString path = _dir.filePath("begun.sqlite");
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    HistoryRecord record = updatedUnit("46-00200");
    QVERIFY2(store.begin(record, &error), qPrintable(error));

    // Another connection, as another process would be: it sees only what was committed.
    SqlConnection other;
    QVERIFY2(other.openSqlite(path, &error), qPrintable(error));
    const QString id = record.id.toString(QUuid::WithoutBraces);
    QCOMPARE(readOne(other, "SELECT outcome FROM unit_history WHERE id = '" + id + "'").toString(),
             QString("begun"));
    QCOMPARE(readOne(other, "SELECT typeof(ended_ms) FROM unit_history").toString(),
             QString("null"));
    QCOMPARE(readOne(other, "SELECT typeof(exit_code) FROM unit_history").toString(),
             QString("null"));

    QVERIFY2(store.finish(record, &error), qPrintable(error));
    QCOMPARE(readOne(other, "SELECT count(*) FROM unit_history").toInt(), 1);
    QCOMPARE(readOne(other, "SELECT outcome FROM unit_history WHERE id = '" + id + "'").toString(),
             QString("success"));
    QCOMPARE(readOne(other, "SELECT ended_ms FROM unit_history").toLongLong(),
             record.ended.toMSecsSinceEpoch());
}

void HistoryStoreTest::finish_withoutBegin_makesTheRowAtTheEnd()
{
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(_dir.filePath("already-current.sqlite"), &error), qPrintable(error));
    HistoryRecord first = updatedUnit("46-00300");
    first.outcome = "already-current";
    HistoryRecord second = updatedUnit("46-00301");
    QVERIFY2(store.begin(second, &error), qPrintable(error));
    QVERIFY2(store.finish(first, &error), qPrintable(error));
    QVERIFY2(store.finish(second, &error), qPrintable(error));
    const auto rows = store.query({}, &error);
    QVERIFY2(rows, qPrintable(error));
    QCOMPARE(rows->size(), 2);
    QStringList outcomes;
    for (const HistoryRecord &row : *rows)
        outcomes << row.serial + ":" + row.outcome;
    outcomes.sort();
    QCOMPARE(outcomes, QStringList({ "46-00300:already-current", "46-00301:success" }));
}

void HistoryStoreTest::finish_refusedWithoutAnOutcome()
{
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(_dir.filePath("no-outcome.sqlite"), &error), qPrintable(error));
    HistoryRecord record = updatedUnit("46-00400");
    record.outcome.clear();
    QVERIFY(!store.finish(record, &error));
    QVERIFY2(error.contains("outcome"), qPrintable(error));
    record.outcome = "success";
    record.id = QUuid();
    QVERIFY(!store.begin(record, &error));
    QVERIFY2(error.contains("no id"), qPrintable(error));
    const auto rows = store.query({}, &error);
    QVERIFY2(rows, qPrintable(error));
    QVERIFY(rows->isEmpty());
}

void HistoryStoreTest::open_makesTheDefaultFileInTheUsersDataFolder()
{
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(QString(), &error), qPrintable(error));
    const QString expected = _dir.filePath("data-home/rq4x0-updater/history.sqlite");
    QCOMPARE(store.localPath(), expected);
    QVERIFY(QFile::exists(expected));
}

void HistoryStoreTest::newerSchema_refusedAndLeftAsItIs()
{
    const QString path = _dir.filePath("newer.sqlite");
    {
        // What a later program made: a version this one does not know, and a table it added.
        SqlConnection later;
        QString error;
        QVERIFY2(later.openSqlite(path, &error), qPrintable(error));
        QVERIFY2(later.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)", &error),
                 qPrintable(error));
        QVERIFY2(later.exec("INSERT INTO schema_version VALUES (99)", &error), qPrintable(error));
        QVERIFY2(later.exec("CREATE TABLE unit_history_v99 (id TEXT)", &error), qPrintable(error));
    }
    const auto fingerprint = [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = fingerprint();

    HistoryStore store;
    QString error;
    QVERIFY(!store.open(path, &error));
    QVERIFY2(error.contains(path) && error.contains("schema version 99")
                     && error.contains(QStringLiteral("newer than this program knows (%1)")
                                               .arg(historySchemaVersion())),
             qPrintable(error));
    QCOMPARE(fingerprint(), before);
    QVERIFY(!QFile::exists(path + "-wal"));
}

void HistoryStoreTest::unusableFile_refusedWithTheReason_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a text file") << "text"
                                 << "file is not a database";
    QTest::newRow("its tables overwritten") << "overwrite"
                                            << "malformed";
    QTest::newRow("cut short") << "cut"
                               << "malformed";
    QTest::newRow("a file where its folder should be") << "folder"
                                                       << "cannot be made";
}

void HistoryStoreTest::unusableFile_refusedWithTheReason()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath("history.sqlite");
    QString error;
    if (damage == "text") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("port,outcome\n/dev/ttyUSB0,success\n").repeated(200));
    } else if (damage == "folder") {
        QFile file(dir.filePath("in-the-way"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        path = dir.filePath("in-the-way/history.sqlite");
    } else {
        {
            HistoryStore store;
            QVERIFY2(store.open(path, &error), qPrintable(error));
            for (int i = 0; i < 300; ++i)
                QVERIFY2(store.finish(updatedUnit(QString::number(46000000 + i)), &error),
                         qPrintable(error));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 8 * 4096);
        if (damage == "cut") {
            QVERIFY(file.resize(4096));
        } else {
            // The header stays: it still says it is a database.
            file.seek(100);
            file.write(QByteArray(int(file.size()) - 100, '\xA5'));
        }
    }
    HistoryStore store;
    QVERIFY(!store.open(path, &error));
    QVERIFY2(error.contains(path) && error.contains(reason), qPrintable(error));
    QVERIFY(!store.isOpen());
}

void HistoryStoreTest::fullDisk_foundBeforeTheUpdateAndAtItsEnd()
{
    SmallDisk disk(2048);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QString path = disk.filePath("history.sqlite");
    const QString filler = disk.filePath("filler");
    QString error;
    {
        HistoryStore store;
        QVERIFY2(store.open(path, &error), qPrintable(error));
    }

    // Full before the run: refused before any update request.
    fillDisk(filler);
    {
        HistoryStore store;
        QVERIFY(!store.open(path, &error));
        QVERIFY2(error.contains(path) && error.contains("full"), qPrintable(error));
    }
    QVERIFY(QFile::remove(filler));

    // Full while the unit is updated: its ending is refused with the reason, and written once
    // there is room again.
    HistoryStore store;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    const HistoryRecord record = updatedUnit("46-00500");
    QVERIFY2(store.begin(record, &error), qPrintable(error));
    {
        SqlConnection other;
        QVERIFY2(other.openSqlite(path, &error), qPrintable(error));
        // No room kept back in the journal either.
        QCOMPARE(readOne(other, "PRAGMA wal_checkpoint(TRUNCATE)").toInt(), 0);
    }
    fillDisk(filler);
    QVERIFY(!store.probeWritable(&error));
    QVERIFY2(error.contains("full"), qPrintable(error));
    QVERIFY(!store.finish(record, &error));
    QVERIFY2(error.contains(path) && error.contains("full"), qPrintable(error));
    QVERIFY(QFile::remove(filler));
    QVERIFY2(store.probeWritable(&error), qPrintable(error));
    QVERIFY2(store.finish(record, &error), qPrintable(error));
    const auto rows = store.query({}, &error);
    QVERIFY2(rows, qPrintable(error));
    QCOMPARE(rows->size(), 1);
    QCOMPARE(rows->first().outcome, QString("success"));
}

void HistoryStoreTest::readOnlyFileSystem_refused()
{
    SmallDisk disk(1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QString path = disk.filePath("history.sqlite");
    QString error;
    {
        HistoryStore store;
        QVERIFY2(store.open(path, &error), qPrintable(error));
        QVERIFY2(store.finish(updatedUnit("46-00600"), &error), qPrintable(error));
    }
    QVERIFY(disk.remount("ro"));
    HistoryStore store;
    QVERIFY(!store.open(path, &error));
    QVERIFY2(error.contains(path) && error.contains("read-only"), qPrintable(error));
    QVERIFY(disk.remount("rw"));
}

void HistoryStoreTest::thirtyTwoWriters_noneRefused()
{
    constexpr int kWriters = 32;
    constexpr int kUnits = 10;
    // A file nobody made yet: the writers also meet at its making.
    const QString path = _dir.filePath("thirty-two.sqlite");
    std::atomic<int> ready { 0 };
    std::vector<QString> problems(kWriters);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back(QThread::create([&, w] {
            ++ready;
            while (ready < kWriters)
                QThread::yieldCurrentThread();
            HistoryStore store;
            QString error;
            if (!store.open(path, &error)) {
                problems[w] = error;
                return;
            }
            for (int u = 0; u < kUnits; ++u) {
                HistoryRecord record = updatedUnit(QStringLiteral("46-%1-%2").arg(w).arg(u));
                record.slot = w + 1;
                if (!store.begin(record, &error) || !store.finish(record, &error)) {
                    problems[w] = error;
                    return;
                }
            }
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(240000));
    for (int w = 0; w < kWriters; ++w)
        QVERIFY2(problems[w].isEmpty(),
                 qPrintable(QStringLiteral("slot %1: %2").arg(w + 1).arg(problems[w])));

    SqlConnection reader;
    QString error;
    QVERIFY2(reader.openSqlite(path, &error), qPrintable(error));
    QCOMPARE(readOne(reader, "SELECT count(*) FROM unit_history WHERE outcome = 'success'").toInt(),
             kWriters * kUnits);
    QCOMPARE(readOne(reader, "SELECT count(DISTINCT slot) FROM unit_history").toInt(), kWriters);
    QCOMPARE(readOne(reader, "SELECT max(revision) FROM unit_history").toInt(), 2);
}

void HistoryStoreTest::severalProcesses_writeOneFile()
{
    constexpr int kProcesses = 4;
    constexpr int kThreads = 8;
    constexpr int kUnits = 10;
    const QString path = _dir.filePath("processes.sqlite");
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int p = 0; p < kProcesses; ++p) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->setProcessChannelMode(QProcess::MergedChannels);
        writers.back()->start(RQ4X0_HISTORY_WRITER,
                              { path, QString(), QString::number(kUnits), QString::number(kThreads),
                                QStringLiteral("station-%1").arg(p) });
    }
    for (auto &writer : writers) {
        QVERIFY(writer->waitForFinished(240000));
        QVERIFY2(writer->exitCode() == 0, writer->readAll().constData());
    }
    SqlConnection reader;
    QString error;
    QVERIFY2(reader.openSqlite(path, &error), qPrintable(error));
    QCOMPARE(readOne(reader, "SELECT count(*) FROM unit_history WHERE outcome = 'success'").toInt(),
             kProcesses * kThreads * kUnits);
}

void HistoryStoreTest::otherThread_refused()
{
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(_dir.filePath("threads.sqlite"), &error), qPrintable(error));
    bool written = true;
    QString problem;
    std::unique_ptr<QThread> other(
            QThread::create([&] { written = store.finish(updatedUnit("46-00700"), &problem); }));
    other->start();
    QVERIFY(other->wait(10000));
    QVERIFY(!written);
    QVERIFY2(problem.contains("thread"), qPrintable(problem));
}

void HistoryStoreTest::query_filtersNewestFirst_data()
{
    QTest::addColumn<HistoryFilter>("filter");
    QTest::addColumn<QStringList>("serials"); // what comes back, in its order

    // The rows, oldest first: serial, model, station, outcome, minutes after the first.
    const QDateTime t0 = QDateTime(QDate(2024, 5, 6), QTime(8, 0), Qt::UTC);
    HistoryFilter all;
    QTest::newRow("all") << all << QStringList { "S5", "S4", "S1", "S3", "S2", "S1" };
    HistoryFilter serial;
    serial.serial = "S1";
    QTest::newRow("serial") << serial << QStringList { "S1", "S1" };
    HistoryFilter model;
    model.model = "RQ-410";
    QTest::newRow("model") << model << QStringList { "S4", "S2" };
    HistoryFilter station;
    station.stationName = "station-2";
    QTest::newRow("station") << station << QStringList { "S5", "S3" };
    HistoryFilter outcome;
    outcome.outcome = "update-failed";
    QTest::newRow("outcome") << outcome << QStringList { "S3", "S1" };
    HistoryFilter since;
    since.since = t0.addSecs(30 * 60);
    QTest::newRow("since, inclusive") << since << QStringList { "S5", "S4", "S1", "S3" };
    HistoryFilter until;
    until.until = t0.addSecs(10 * 60);
    QTest::newRow("until, inclusive") << until << QStringList { "S2", "S1" };
    HistoryFilter limit;
    limit.limit = 2;
    QTest::newRow("limit") << limit << QStringList { "S5", "S4" };
    HistoryFilter together;
    together.stationName = "station-1";
    together.outcome = "success";
    together.since = t0.addSecs(5 * 60);
    QTest::newRow("together") << together << QStringList { "S4", "S1", "S2" };
    HistoryFilter none;
    none.serial = "S9";
    QTest::newRow("nothing") << none << QStringList {};
}

void HistoryStoreTest::query_filtersNewestFirst()
{
    QFETCH(HistoryFilter, filter);
    QFETCH(QStringList, serials);
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(_dir.filePath(QStringLiteral("query-%1.sqlite")
                                              .arg(QTest::currentDataTag())
                                              .replace(' ', '-')
                                              .remove(',')),
                        &error),
             qPrintable(error));
    struct Row
    {
        const char *serial, *model, *station, *outcome;
        int minutes;
    };
    const Row rows[] {
        { "S1", "RQ-460", "station-1", "update-failed", 0 },
        { "S2", "RQ-410", "station-1", "success", 10 },
        { "S3", "RQ-460", "station-2", "update-failed", 30 },
        { "S1", "RQ-460", "station-1", "success", 40 },
        { "S4", "RQ-410", "station-1", "success", 50 },
        { "S5", "RQ-460", "station-2", "success", 60 },
    };
    const QDateTime t0 = QDateTime(QDate(2024, 5, 6), QTime(8, 0), Qt::UTC);
    // Written out of order: the order comes from the start, not from the writing.
    for (int i : { 3, 0, 5, 1, 4, 2 }) {
        HistoryRecord record = updatedUnit(rows[i].serial, rows[i].station);
        record.model = rows[i].model;
        record.outcome = rows[i].outcome;
        record.started = t0.addSecs(rows[i].minutes * 60);
        QVERIFY2(store.finish(record, &error), qPrintable(error));
    }
    const auto found = store.query(filter, &error);
    QVERIFY2(found, qPrintable(error));
    QStringList got;
    for (const HistoryRecord &record : *found)
        got << record.serial;
    QCOMPARE(got, serials);
}

QTEST_GUILESS_MAIN(HistoryStoreTest)
#include "tst_historystore.moc"
