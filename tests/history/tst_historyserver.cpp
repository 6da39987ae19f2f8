// The history on a PostgreSQL server that a line of stations shares: every record committed
// locally first and sent on, arriving exactly once whatever the server does meanwhile, and
// never holding up or failing the update when the server is down or refuses.
#include "historytesting.h"
#include "postgresfixture.h"

#include "history/historystore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <memory>
#include <vector>

using namespace historytesting;
using namespace postgresfixture;

namespace {

constexpr int kArrivalMs = 30000; // how long a record may take to reach a server that is up

} // namespace

class HistoryServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void record_arrivesOnceAndIsReadFromTheServer();
    void lastRecord_sentAsTheStoreCloses();
    void serverDownBeforeTheRecord_arrivesOnceAfter_data();
    void serverDownBeforeTheRecord_arrivesOnceAfter();
    void serverStoppedWhileSending_eachRecordOnce();
    void twoStations_twoProcesses_oneServer();
    void wrongPassword_recordWaitsAndThePasswordIsNowhere();
    void newerServerSchema_recordsWaitAndItIsLeftAlone();

private:
    // The run's server with a database of the test's own, or a skip.
    bool ownDatabase(QString *url, const QString &owner = "postgres");
    // A record's row on `server`: how many rows have its id, and the outcome of the first.
    static std::pair<int, QString> rowOf(const Server &server, const QString &database,
                                         const HistoryRecord &record);

    QTemporaryDir _dir;
    std::optional<Server> _server;
    QString _skipReason;
};

void HistoryServerTest::initTestCase()
{
    QVERIFY(_dir.isValid());
    qputenv("XDG_DATA_HOME", _dir.filePath("data-home").toLocal8Bit());
    qunsetenv("RQ4X0_DATABASE");
    _server = runServer(&_skipReason);
}

bool HistoryServerTest::ownDatabase(QString *url, const QString &owner)
{
    if (!_server)
        return false;
    QString error;
    const QString database = createDatabase(*_server, &error, owner);
    if (database.isEmpty())
        qWarning("%s", qPrintable(error));
    *url = _server->url(database);
    return !database.isEmpty();
}

std::pair<int, QString> HistoryServerTest::rowOf(const Server &server, const QString &database,
                                                 const HistoryRecord &record)
{
    SqlConnection connection;
    QString error;
    if (!connectAs(connection, server, database, &error))
        return { -1, error };
    const QString id = record.id.toString(QUuid::WithoutBraces);
    QSqlQuery query(connection.database());
    if (!query.exec("SELECT count(*), min(outcome) FROM unit_history WHERE id = '" + id + "'")
        || !query.next())
        return { -1, queryErrorText(query) };
    return { query.value(0).toInt(), query.value(1).toString() };
}

void HistoryServerTest::record_arrivesOnceAndIsReadFromTheServer()
{
    if (!_server)
        QSKIP(qPrintable(_skipReason));
    QString url;
    QVERIFY(ownDatabase(&url));
    const QString database = QUrl(url).path().mid(1);
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(url, &error, _dir.filePath("arrives.sqlite")), qPrintable(error));
    HistoryRecord record = updatedUnit("46-10001");
    QVERIFY2(store.begin(record, &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(*_server, database, record),
                              std::make_pair(1, QString("begun")), kArrivalMs);
    QVERIFY2(store.finish(record, &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(*_server, database, record),
                              std::make_pair(1, QString("success")), kArrivalMs);
    QCOMPARE(store.waiting(&error), std::optional<int>(0));

    // Another station's record, written straight to the server: the query reads the server,
    // not this station's file.
    {
        HistoryStore other;
        QVERIFY2(other.open(url, &error, _dir.filePath("arrives-other.sqlite")), qPrintable(error));
        QVERIFY2(other.finish(updatedUnit("46-10002", "station-7"), &error), qPrintable(error));
        QCOMPARE(other.sync().waiting, 0);
    }
    const auto rows = store.query({}, &error);
    QVERIFY2(rows, qPrintable(error));
    QCOMPARE(rows->size(), 2);
    HistoryFilter serial;
    serial.serial = "46-10001";
    const auto mine = store.query(serial, &error);
    QVERIFY2(mine, qPrintable(error));
    QCOMPARE(mine->size(), 1);
    QCOMPARE(mine->first().id, record.id);
    QCOMPARE(mine->first().ended, record.ended);
    QCOMPARE(mine->first().restartAcknowledged, std::optional<bool>(true));
    QCOMPARE(mine->first().seconds, std::optional<double>(50.2));
}

void HistoryServerTest::lastRecord_sentAsTheStoreCloses()
{
    if (!_server)
        QSKIP(qPrintable(_skipReason));
    QString url;
    QVERIFY(ownDatabase(&url));
    const HistoryRecord record = updatedUnit("46-10101");
    {
        // A run of one unit: its ending is its last write before the program ends.
        HistoryStore store;
        QString error;
        QVERIFY2(store.open(url, &error, _dir.filePath("last-record.sqlite")), qPrintable(error));
        QVERIFY2(store.finish(record, &error), qPrintable(error));
    }
    QCOMPARE(rowOf(*_server, QUrl(url).path().mid(1), record),
             std::make_pair(1, QString("success")));
}

void HistoryServerTest::serverDownBeforeTheRecord_arrivesOnceAfter_data()
{
    QTest::addColumn<bool>("bySync"); // else by the next use of the store
    QTest::newRow("next use") << false;
    QTest::newRow("sync") << true;
}

void HistoryServerTest::serverDownBeforeTheRecord_arrivesOnceAfter()
{
    QFETCH(bool, bySync);
    OwnServer own;
    QString error;
    QVERIFY2(own.start(&error), qPrintable(error));
    const QString database = createDatabase(own.server(), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    QVERIFY2(own.stop(&error), qPrintable(error));

    const QString url = own.server().url(database);
    const QString outbox = _dir.filePath(QStringLiteral("down-%1.sqlite").arg(bySync));
    const HistoryRecord record = updatedUnit("46-20001");
    {
        HistoryStore store;
        // The update is neither refused nor held: the record goes to the outbox.
        QVERIFY2(store.open(url, &error, outbox), qPrintable(error));
        QVERIFY2(store.begin(record, &error), qPrintable(error));
        QVERIFY2(store.finish(record, &error), qPrintable(error));
        QCOMPARE(store.waiting(&error), std::optional<int>(1));
        const HistorySync down = store.sync();
        QVERIFY2(down.error.contains("cannot be reached"), qPrintable(down.error));
        QCOMPARE(down.sent, 0);
        QCOMPARE(down.waiting, 1);
    }

    QVERIFY2(own.start(&error), qPrintable(error));
    HistoryStore store;
    QVERIFY2(store.open(url, &error, outbox), qPrintable(error));
    if (bySync) {
        const HistorySync up = store.sync();
        QVERIFY2(up.error.isEmpty(), qPrintable(up.error));
        QCOMPARE(up.waiting, 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(store.waiting(&error), std::optional<int>(0), kArrivalMs);
    }
    QCOMPARE(rowOf(own.server(), database, record), std::make_pair(1, QString("success")));
    // Nothing more goes: it is sent once.
    QCOMPARE(store.sync().sent, 0);
}

void HistoryServerTest::serverStoppedWhileSending_eachRecordOnce()
{
    constexpr int kUnits = 120;
    OwnServer own;
    QString error;
    QVERIFY2(own.start(&error), qPrintable(error));
    const QString database = createDatabase(own.server(), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    const QString url = own.server().url(database);
    const QString outbox = _dir.filePath("stopped-while-sending.sqlite");

    HistoryStore store;
    QVERIFY2(store.open(url, &error, outbox), qPrintable(error));
    QVERIFY2(store.sync().error.isEmpty(), "the server's tables were not made");
    {
        // A slow server, so that it can be stopped with records on the way.
        SqlConnection admin;
        QVERIFY2(connectAs(admin, own.server(), database, &error), qPrintable(error));
        QVERIFY2(admin.exec("CREATE FUNCTION slow_down() RETURNS trigger AS $$ BEGIN "
                            "PERFORM pg_sleep(0.02); RETURN NEW; END $$ LANGUAGE plpgsql",
                            &error),
                 qPrintable(error));
        QVERIFY2(admin.exec("CREATE TRIGGER slow BEFORE INSERT OR UPDATE ON unit_history "
                            "FOR EACH ROW EXECUTE FUNCTION slow_down()",
                            &error),
                 qPrintable(error));
    }
    std::vector<HistoryRecord> records;
    for (int u = 0; u < kUnits; ++u) {
        records.push_back(updatedUnit(QStringLiteral("46-3%1").arg(u, 4, 10, QChar('0'))));
        QVERIFY2(store.begin(records.back(), &error), qPrintable(error));
        QVERIFY2(store.finish(records.back(), &error), qPrintable(error));
    }
    QTRY_VERIFY_WITH_TIMEOUT(store.waiting(&error).value_or(kUnits) < kUnits - 5, kArrivalMs);
    QVERIFY2(own.kill(&error), qPrintable(error));
    const int left = store.waiting(&error).value_or(-1);
    QVERIFY2(left > 0, "every record went before the server stopped: nothing was cut");

    const HistorySync down = store.sync();
    QVERIFY(!down.error.isEmpty());
    QVERIFY(down.waiting > 0);

    QVERIFY2(own.start(&error), qPrintable(error));
    const HistorySync up = store.sync();
    QVERIFY2(up.error.isEmpty(), qPrintable(up.error));
    QCOMPARE(up.waiting, 0);

    SqlConnection reader;
    QVERIFY2(connectAs(reader, own.server(), database, &error), qPrintable(error));
    QCOMPARE(readOne(reader, "SELECT count(*) FROM unit_history").toInt(), kUnits);
    QCOMPARE(readOne(reader, "SELECT count(*) FROM unit_history WHERE outcome = 'success'").toInt(),
             kUnits);
    QCOMPARE(readOne(reader, "SELECT count(DISTINCT instrument_serial) FROM unit_history").toInt(),
             kUnits);
}

void HistoryServerTest::twoStations_twoProcesses_oneServer()
{
    if (!_server)
        QSKIP(qPrintable(_skipReason));
    constexpr int kThreads = 4;
    constexpr int kUnits = 15;
    QString url;
    QVERIFY(ownDatabase(&url));
    std::vector<std::unique_ptr<QProcess>> stations;
    for (const char *name : { "station-1", "station-2" }) {
        stations.push_back(std::make_unique<QProcess>());
        stations.back()->setProcessChannelMode(QProcess::MergedChannels);
        stations.back()->start(RQ4X0_HISTORY_WRITER,
                               { url, _dir.filePath(QStringLiteral("%1.sqlite").arg(name)),
                                 QString::number(kUnits), QString::number(kThreads), name });
    }
    for (auto &station : stations) {
        QVERIFY(station->waitForFinished(240000));
        QVERIFY2(station->exitCode() == 0, station->readAll().constData());
    }
    SqlConnection reader;
    QString error;
    QVERIFY2(connectAs(reader, *_server, QUrl(url).path().mid(1), &error), qPrintable(error));
    QCOMPARE(readOne(reader, "SELECT count(*) FROM unit_history WHERE outcome = 'success'").toInt(),
             2 * kThreads * kUnits);
    QCOMPARE(readOne(reader, "SELECT count(*) FROM unit_history WHERE station_name = 'station-2'")
                     .toInt(),
             kThreads * kUnits);
}

void HistoryServerTest::wrongPassword_recordWaitsAndThePasswordIsNowhere()
{
    if (!_server)
        QSKIP(qPrintable(_skipReason));
    QString url;
    QVERIFY(ownDatabase(&url, kLockedRole));
    const QString database = QUrl(url).path().mid(1);
    const QString wrongPassword = "Not-The-Password-417";
    const QString outbox = _dir.filePath("wrong-password.sqlite");
    const HistoryRecord record = updatedUnit("46-40001");
    {
        HistoryStore store;
        QString error;
        QVERIFY2(store.open(_server->url(database, kLockedRole + ":" + wrongPassword), &error,
                            outbox),
                 qPrintable(error));
        QVERIFY2(store.finish(record, &error), qPrintable(error));
        const HistorySync refused = store.sync();
        QVERIFY2(refused.error.contains("password authentication failed"),
                 qPrintable(refused.error));
        QVERIFY2(!refused.error.contains(wrongPassword), qPrintable(refused.error));
        QVERIFY2(refused.error.contains(kLockedRole + ":***@"), qPrintable(refused.error));
        QCOMPARE(refused.waiting, 1);
        const auto read = store.query({}, &error);
        QVERIFY(!read);
        QVERIFY2(!error.contains(wrongPassword), qPrintable(error));
    }
    // The local file keeps the record, and no password.
    QFile file(outbox);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(wrongPassword.toUtf8()));

    // The same server with the right password takes what waited.
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(_server->url(database,
                                     kLockedRole + ":"
                                             + QString::fromLatin1(
                                                     QUrl::toPercentEncoding(kLockedPassword))),
                        &error, outbox),
             qPrintable(error));
    const HistorySync sent = store.sync();
    QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
    QCOMPARE(sent.waiting, 0);
    QCOMPARE(rowOf(*_server, database, record), std::make_pair(1, QString("success")));
}

void HistoryServerTest::newerServerSchema_recordsWaitAndItIsLeftAlone()
{
    if (!_server)
        QSKIP(qPrintable(_skipReason));
    QString url;
    QVERIFY(ownDatabase(&url));
    const QString database = QUrl(url).path().mid(1);
    SqlConnection later;
    QString error;
    QVERIFY2(connectAs(later, *_server, database, &error), qPrintable(error));
    QVERIFY2(later.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)", &error),
             qPrintable(error));
    QVERIFY2(later.exec("INSERT INTO schema_version VALUES (99)", &error), qPrintable(error));

    HistoryStore store;
    QVERIFY2(store.open(url, &error, _dir.filePath("newer-server.sqlite")), qPrintable(error));
    QVERIFY2(store.finish(updatedUnit("46-50001"), &error), qPrintable(error));
    const HistorySync refused = store.sync();
    QVERIFY2(refused.error.contains("schema version 99"), qPrintable(refused.error));
    QCOMPARE(refused.waiting, 1);
    QCOMPARE(readOne(later, "SELECT count(*) FROM pg_tables WHERE tablename = 'unit_history'")
                     .toInt(),
             0);
    QCOMPARE(readOne(later, "SELECT version FROM schema_version").toInt(), 99);
}

QTEST_GUILESS_MAIN(HistoryServerTest)
#include "tst_historyserver.moc"
