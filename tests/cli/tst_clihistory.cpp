// The history of every unit as the program keeps it: a row per unit that update, recover and
// station worked on, in a database of each test's own, read back with the history command. The
// engine runs at a shortened pacing here (a hidden option).
#include "clirun.h"

#include "history/postgresfixture.h"
#include "sim/fault.h"
#include "support/smalldisk.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtTest>

#include <csignal>

#include <unistd.h>

using rq4x0sim::Fault;

// Runs the command-line program as a child process against a simulated instrument, then reads the
// history back and compares it with what the simulator saw. Each test builds its own simulator
// and, in most, a database file in that simulator's directory, so no test depends on rows left by
// another. The reading back mostly goes through a second run of the program, with "history
// --json"; the server tests also query PostgreSQL directly. Tests that look at a moment in the
// middle of an update start the program without waiting, poll the simulator or the output, and
// only then act. Slots ending in _data supply the rows for the slot of the same name.
class CliHistory : public QObject
{
    Q_OBJECT

private slots:
    void update_leavesOneRowWithItsFields();
    void unitThatNeverReachedTheRequest_hasItsRowAtTheEnd_data();
    void unitThatNeverReachedTheRequest_hasItsRowAtTheEnd();
    void begunRow_isThereWhileTheUpdateRuns();
    void noHistory_writesNone();
    void environment_choosesTheDatabase();
    void unwritableDatabase_refusedBeforeAnyByteGoesOut_data();
    void unwritableDatabase_refusedBeforeAnyByteGoesOut();
    void endingThatCannotBeWritten_goesToStandardErrorAndTheExitCodeSays();
    void station_refusesToArmWithAnUnwritableDatabase();
    void password_neverShown_data();
    void password_neverShown();
    void station_recordsEachUnit();
    void history_filtersAndFormats();
    void server_stationRecordArrivesOnce();
    void server_downDuringTheUpdate_recordSentLaterBySync();
};

namespace {

// Computes the digest afresh from the embedded image, so the row's value is checked against the
// image itself and not against a stored constant. toHex gives lowercase digits, and the comparison
// is case-sensitive.
QString sha256Of(const QString &label)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(embeddedImage(label), QCryptographicHash::Sha256).toHex());
}

// The rows of `database` as `history --json` gives them, with `filters`.
QJsonArray historyRows(const QString &database, const QStringList &filters = {})
{
    // A process of its own for each reading, so only what has reached the database can be seen,
    // not state held by the run under test.
    CliRun history;
    if (!history.run(QStringList { "history", "--json", "--database", database } + filters)) {
        qWarning("history did not end");
        return {};
    }
    // A failed command gives an empty array, the same as a history with no match; the warning in
    // the test log tells the two apart.
    if (history.exitCode != 0) {
        qWarning("history: exit %d: %s", history.exitCode, history.err.constData());
        return {};
    }
    return QJsonDocument::fromJson(history.out).array();
}

// The server's rows of one serial number, and the outcome of the last, read with a connection of
// the test's own.
int serverRows(const postgresfixture::Server &server, const QString &database,
               const QString &serial, QString *outcome)
{
    SqlConnection connection;
    QString error;
    if (!postgresfixture::connectAs(connection, server, database, &error)) {
        qWarning("%s", qPrintable(error));
        // -1 keeps a failed connection or query apart from 0, which means that the server answered
        // and has no such row.
        return -1;
    }
    QSqlQuery query(connection.database());
    query.prepare("SELECT outcome FROM unit_history WHERE instrument_serial = ?");
    query.addBindValue(serial);
    if (!query.exec())
        return -1;
    // Counts by stepping through the result. The outcome is overwritten at each row and left as it
    // was when there is none, so callers compare the count with 1 before they look at it.
    int rows = 0;
    while (query.next()) {
        ++rows;
        *outcome = query.value(0).toString();
    }
    return rows;
}

// The firmware is fixed at 1.0.6, so the version installed in the simulator decides what happens:
// from 1.0.4 there is an update to do, from 1.0.6 the unit is already current. The list is
// returned by value, and callers append further options to it.
QStringList update(const QString &port, const QString &database)
{
    return QStringList { "update", "--port", port,         "--firmware", "1.0.6",
                         "--yes",  "--json", "--database", database }
    + CliRun::fastPace();
}

} // namespace

// One plain update from 1.0.4 to 1.0.6, checked field by field. Optional settings such as the
// station name are given explicitly here; the values used without them are checked in the test of
// units that never reached the request.
void CliHistory::update_leavesOneRowWithItsFields()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString database = instrument.dir.filePath("history.sqlite");

    CliRun cli;
    QVERIFY(cli.run(update(instrument.port(), database)
                            + QStringList { "--station-name", "line-1", "--operator", "ana" },
                    120000));
    QCOMPARE(cli.exitCode, 0);
    // A named database replaces the default one; it isn't written in addition to it.
    QVERIFY2(!QFile::exists(cli.defaultHistory()), "the default history was written");

    const QJsonArray rows = historyRows(database);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    // fromString gives a null id for text that is not a UUID, so this rejects a malformed id as
    // well as a missing one.
    QVERIFY(!QUuid::fromString(row.value("id").toString()).isNull());
    QCOMPARE(row.value("outcome").toString(), QStringLiteral("success"));
    // The default of -1 matters: a missing or null field would otherwise read as 0 and pass for a
    // success.
    QCOMPARE(row.value("exitCode").toInt(-1), 0);
    QCOMPARE(row.value("command").toString(), QStringLiteral("update"));
    QCOMPARE(row.value("stationName").toString(), QStringLiteral("line-1"));
    QCOMPARE(row.value("operator").toString(), QStringLiteral("ana"));
    QVERIFY(!row.value("host").toString().isEmpty());
    QCOMPARE(row.value("port").toString(), instrument.port());
    QCOMPARE(row.value("model").toString(), QStringLiteral("RQ-460"));
    QCOMPARE(row.value("serial").toString(), QStringLiteral("46001234"));
    QCOMPARE(row.value("versionBefore").toString(), QStringLiteral("1.0.4"));
    QCOMPARE(row.value("versionAfter").toString(), QStringLiteral("1.0.6"));
    QCOMPARE(row.value("firmware").toString(), QStringLiteral("1.0.6"));
    QCOMPARE(row.value("firmwareSource").toString(), QStringLiteral("built-in"));
    QCOMPARE(row.value("firmwareSha256").toString(), sha256Of("1.0.6"));
    QCOMPARE(row.value("pace").toString(), QStringLiteral("prompt"));
    // The default is the opposite of the expected value, so a missing field fails the comparison.
    // restartAcknowledged below does the same the other way round.
    QCOMPARE(row.value("inBootloader").toBool(true), false);
    // Rounds up to whole blocks of 512 bytes, as a last partial block counts too: 1024 bytes give
    // 1535 / 512 = 2, and 1025 bytes give 1536 / 512 = 3.
    const int blocks = int((embeddedImage("1.0.6").size() + 511) / 512);
    QCOMPARE(row.value("blocksTotal").toInt(), blocks);
    QCOMPARE(row.value("blocksEchoedRight").toInt(), blocks);
    QCOMPARE(row.value("statusByte").toInt(-1), 0);
    QCOMPARE(row.value("restartAcknowledged").toBool(false), true);
    QCOMPARE(row.value("versionReadBack").toString(), QStringLiteral("1.0.6"));
    QCOMPARE(row.value("errors").toArray(), QJsonArray());
    QVERIFY(!row.value("programVersion").toString().isEmpty());
    const QDateTime started = QDateTime::fromString(row.value("started").toString(), Qt::ISODate);
    const QDateTime ended = QDateTime::fromString(row.value("ended").toString(), Qt::ISODate);
    QVERIFY(started.isValid() && ended.isValid() && started <= ended);
    QVERIFY(row.value("seconds").toDouble() > 0);
    // No slot, no adapter: a port named on the command line.
    QVERIFY(row.value("slot").isNull());
}

// Three ways for a run to end before any image is sent, each with its own outcome and exit code.
// An empty installed version is not a version: it selects the case of the instrument that answers
// as another model.
void CliHistory::unitThatNeverReachedTheRequest_hasItsRowAtTheEnd_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("missingPort");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("code");
    QTest::newRow("already current") << "1.0.6" << false << "already-current" << 0;
    QTest::newRow("port missing") << "1.0.4" << true << "connection-failed" << 3;
    QTest::newRow("another model") << "" << false << "not-recognised" << 5;
}

void CliHistory::unitThatNeverReachedTheRequest_hasItsRowAtTheEnd()
{
    QFETCH(QString, installed);
    QFETCH(bool, missingPort);
    QFETCH(QString, outcome);
    QFETCH(int, code);
    rq4x0sim::Options options = SimInstrument::quick();
    // With an empty value the version set by quick() stays in place.
    if (!installed.isEmpty())
        options.installedVersion = installed;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    // Makes the simulator answer the "who" query with the reply of an RQ470, so the program meets
    // a unit it does not recognise. This has to be in place before the program starts, as it is
    // the identification that must fail.
    if (installed.isEmpty())
        QVERIFY(instrument.sim->injectFault(
                *rq4x0sim::parseFault("garbage@who=<rq470><ack>RQ470</ack></rq470>")));
    // The missing port is a name in the simulator's directory that this test never creates. The
    // real simulator runs on beside it, which allows the check at the end that it was not written
    // to.
    const QString port = missingPort ? instrument.dir.filePath("ttyNone") : instrument.port();
    const QString database = instrument.dir.filePath("history.sqlite");

    CliRun cli;
    QVERIFY(cli.run(update(port, database), 120000));
    QCOMPARE(cli.exitCode, code);

    const QJsonArray rows = historyRows(database);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    QCOMPARE(row.value("outcome").toString(), outcome);
    // The code is stored in the row as well as returned by the process, and the two must agree.
    QCOMPARE(row.value("exitCode").toInt(-1), code);
    QCOMPARE(row.value("port").toString(), port);
    QCOMPARE(row.value("inBootloader").toBool(true), false);
    // Nothing was sent: no check was made.
    QVERIFY(row.value("blocksTotal").isNull());
    // Null and not 0: update_leavesOneRowWithItsFields expects 0 from a successful check, so a
    // unit without a check has to look different.
    QVERIFY(row.value("statusByte").isNull());
    // The station's name is the host's when none is given.
    QCOMPARE(row.value("stationName").toString(), row.value("host").toString());
    QVERIFY(!row.value("operator").toString().isEmpty());
    // Only binding for the missing port, where no byte may reach the simulator. In the other two
    // cases the program has to talk to the unit to learn its version or model, so writing is
    // allowed.
    QVERIFY(!hostWrote(*instrument.sim) || !missingPort);
}

// The row is written before the image goes over and completed afterwards, so an interrupted update
// would still leave a trace. The test reads the history twice, during and after the run, and
// compares the two.
void CliHistory::begunRow_isThereWhileTheUpdateRuns()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString database = instrument.dir.filePath("history.sqlite");

    CliRun cli;
    // start, unlike run, returns while the program is still working, which leaves time to read the
    // database in between.
    cli.start(update(instrument.port(), database));
    // In the data step (step 6): the image is going over.
    QTRY_VERIFY_WITH_TIMEOUT(instrument.sim->imageBytesReceived() > 20 * 512, 60000);
    // Must come before the wait, or the row would already have its ending. It also shows that a
    // second process can read the database while the update has it in use.
    const QJsonArray during = historyRows(database);
    // The update is brought to its end before the earlier reading is examined: a failing
    // comparison leaves the function at once, and would otherwise do so with the program still
    // running.
    QVERIFY(cli.wait(120000));
    QCOMPARE(cli.exitCode, 0);

    QCOMPARE(during.size(), 1);
    const QJsonObject begun = during.at(0).toObject();
    QCOMPARE(begun.value("outcome").toString(), QStringLiteral("begun"));
    QCOMPARE(begun.value("serial").toString(), QStringLiteral("46001234"));
    QCOMPARE(begun.value("versionBefore").toString(), QStringLiteral("1.0.4"));
    QCOMPARE(begun.value("firmware").toString(), QStringLiteral("1.0.6"));
    // The fields that belong to the ending are null until there is one; the identity and the
    // versions are already known.
    QVERIFY(begun.value("ended").isNull());
    QVERIFY(begun.value("exitCode").isNull());

    const QJsonArray after = historyRows(database);
    QCOMPARE(after.size(), 1);
    // The same id and still a single row: the ending completes the begun row and does not add a
    // second.
    QCOMPARE(after.at(0).toObject().value("id"), begun.value("id"));
    QCOMPARE(after.at(0).toObject().value("outcome").toString(), QStringLiteral("success"));
}

// The option wins over a --database given on the same command line, and the program does not fall
// back to the default file either.
void CliHistory::noHistory_writesNone()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString database = instrument.dir.filePath("history.sqlite");

    CliRun cli;
    QVERIFY(cli.run(update(instrument.port(), database) << "--no-history", 120000));
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(!QFile::exists(database));
    QVERIFY(!QFile::exists(cli.defaultHistory()));
}

// RQ4X0_DATABASE where no --database is given; the default file otherwise.
void CliHistory::environment_choosesTheDatabase()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString chosen = instrument.dir.filePath("chosen.sqlite");

    CliRun cli;
    // setProcessEnvironment replaces the child's whole environment, so the variable is added to a
    // copy of the current one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RQ4X0_DATABASE", chosen);
    cli.process.setProcessEnvironment(environment);
    QVERIFY(cli.run(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6",
                                  "--yes", "--json" }
                            + CliRun::fastPace(),
                    120000));
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(!QFile::exists(cli.defaultHistory()));
    QCOMPARE(historyRows(chosen).size(), 1);

    // Run without the variable. The simulator holds 1.0.6 after the first update, so --force asks
    // for the same version again.
    CliRun byDefault;
    QVERIFY(byDefault.run(QStringList { "update", "--port", instrument.port(), "--firmware",
                                        "1.0.6", "--yes", "--json", "--force" }
                                  + CliRun::fastPace(),
                          120000));
    QCOMPARE(byDefault.exitCode, 0);
    QCOMPARE(historyRows(byDefault.defaultHistory()).size(), 1);
    // Still the one row of the first run: the second went to the default file alone.
    QCOMPARE(historyRows(chosen).size(), 1);
}

// Each row gives a way to make the database unusable and a fragment that standard error must
// contain. The fragments are short, so the rest of the wording is free to change.
void CliHistory::unwritableDatabase_refusedBeforeAnyByteGoesOut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database") << "garbage"
                                    << "cannot be used";
    QTest::newRow("read-only folder") << "read-only"
                                      << "cannot";
    QTest::newRow("full disk") << "full"
                               << "full";
}

// The database has to be proved writable before the instrument is touched. Each case ends with
// exit code 2, a message that names the database, and a simulator that received nothing.
void CliHistory::unwritableDatabase_refusedBeforeAnyByteGoesOut()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    QString database = instrument.dir.filePath("history.sqlite");
    // Declared outside the branches so that the disk lives until the test ends; it is made only
    // for the full disk row.
    std::unique_ptr<SmallDisk> disk;
    if (kind == "garbage") {
        QFile file(database);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An SQLite file starts with a fixed header, which a run of x does not have. The file
        // object goes out of scope with this branch, which closes it and writes out its buffer
        // before the program starts.
        file.write(QByteArray(8192, 'x'));
    } else if (kind == "read-only") {
        // Permission bits do not stop root from writing, so the folder below would not be
        // read-only for it.
        if (::geteuid() == 0)
            QSKIP("root writes into a read-only folder; the full disk row stands for it");
        const QString folder = instrument.dir.filePath("locked");
        QVERIFY(QDir().mkdir(folder));
        // Reading and entering are allowed, writing is not: the folder can be looked into, but no
        // file can be created in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        database = folder + "/history.sqlite";
    } else {
        disk = std::make_unique<SmallDisk>(1024);
        if (!disk->isMounted())
            QSKIP(qPrintable(disk->skipReason()));
        database = disk->filePath("history.sqlite");
        // Filled before the program runs, so there is no room even to create the database.
        fillDisk(disk->filePath("filler"));
    }

    CliRun cli;
    QVERIFY(cli.run(update(instrument.port(), database), 60000));
    QCOMPARE(cli.exitCode, 2);
    QVERIFY2(cli.err.contains(reason.toUtf8()), cli.err.constData());
    QVERIFY2(cli.err.contains(database.toUtf8()), cli.err.constData());
    // Not only was no image sent: the program wrote nothing at all to the port, not even a query.
    QVERIFY(!hostWrote(*instrument.sim));
    QCOMPARE(instrument.sim->receivedImage(), QByteArray());
}

// The disk fills while the image goes over: the update still ends well and says so, the unit's
// record goes to standard error as one JSON line, and the exit code says it was not kept.
void CliHistory::endingThatCannotBeWritten_goesToStandardErrorAndTheExitCodeSays()
{
    SmallDisk disk(2048);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString database = disk.filePath("history.sqlite");

    CliRun cli;
    cli.start(update(instrument.port(), database));
    // The disk may be filled only once the image is on its way. By then the database has been
    // opened and the begun row written; filled earlier, the update would be refused at the start,
    // as in the test above.
    QTRY_VERIFY_WITH_TIMEOUT(instrument.sim->imageBytesReceived() > 20 * 512, 60000);
    fillDisk(disk.filePath("filler"));
    QVERIFY(cli.wait(120000));
    // The code differs from that of a clean success although the instrument was updated
    // completely, as the received image and the result event confirm.
    QCOMPARE(cli.exitCode, 11);
    QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> results = eventsOf(objects, "result");
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.at(0).value("outcome").toString(), QStringLiteral("success"));

    QList<QJsonObject> records;
    // Standard error may also carry plain messages. Lines that do not parse as a JSON object are
    // passed over, and exactly one record must remain.
    for (const QString &line : cli.errLines()) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (document.isObject())
            records << document.object();
    }
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(records.at(0).value("serial").toString(), QStringLiteral("46001234"));
    QCOMPARE(records.at(0).value("versionReadBack").toString(), QStringLiteral("1.0.6"));

    // Room again: the row that was kept is the begun one, under the same id.
    QVERIFY(QFile::remove(disk.filePath("filler")));
    const QJsonArray rows = historyRows(database);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value("outcome").toString(), QStringLiteral("begun"));
    // The shared id lets the record from standard error be matched to the begun row that it
    // completes.
    QCOMPARE(rows.at(0).toObject().value("id"), records.at(0).value("id"));
}

// The same refusal as for update, but for a station, which would otherwise go on waiting for
// units. Here it has to end by itself, without a signal.
void CliHistory::station_refusesToArmWithAnUnwritableDatabase()
{
    SimInstrument instrument(SimInstrument::quick(), "ttySlot");
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString database = instrument.dir.filePath("history.sqlite");
    QFile file(database);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, 'x'));
    // The file object stays in scope while the program runs, so it is closed by hand. Bytes still
    // in its buffer would leave an empty file, which SQLite accepts as a new database.
    file.close();

    CliRun cli;
    QVERIFY(cli.run(QStringList { "station", "--firmware", "1.0.6", "--slot", instrument.port(),
                                  "--database", database }
                            + CliRun::fastPace(),
                    30000));
    QCOMPARE(cli.exitCode, 2);
    QVERIFY2(cli.err.contains("cannot be used"), cli.err.constData());
    QVERIFY(!hostWrote(*instrument.sim));
}

// Three addresses that fail at different points: one is well formed but names a socket directory
// with no server, one has a port that is not a number, one has another scheme. The first gives
// code 3, the two that are refused as written give 2.
void CliHistory::password_neverShown_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    // A server that is not there: the records wait, and the sync says why.
    QTest::newRow("server away") << QStringList { "history", "--sync", "--database",
                                                  "postgresql://rq4x0:s3cr3t-pw@/h?host=/none" }
                                 << 3;
    QTest::newRow("malformed port")
            << QStringList { "history", "--database", "postgresql://rq4x0:s3cr3t-pw@h:x/db" } << 2;
    QTest::newRow("not postgresql")
            << QStringList { "history", "--database", "mysql://rq4x0:s3cr3t-pw@h/db" } << 2;
}

// Both output streams are searched, since an error message may quote the address on either.
void CliHistory::password_neverShown()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    CliRun cli;
    QVERIFY(cli.run(arguments, 60000));
    QCOMPARE(cli.exitCode, code);
    // Looks for the first part of the password only, so one that was cut short or partly masked is
    // found too.
    QVERIFY2(!cli.out.contains("s3cr3t") && !cli.err.contains("s3cr3t"),
             (cli.out + cli.err).constData());
    // The mask must appear. Without this check a program that printed nothing about the address
    // would pass.
    QVERIFY2(cli.out.contains("***") || cli.err.contains("***"), (cli.out + cli.err).constData());
}

// Unlike update, a station does not end after a unit, so the test waits for the unit's result and
// then stops it with SIGINT.
void CliHistory::station_recordsEachUnit()
{
    SimInstrument instrument(SimInstrument::quick(), "ttySlot");
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString database = instrument.dir.filePath("history.sqlite");

    CliRun cli;
    cli.start(QStringList { "station", "--firmware", "1.0.6", "--slot", instrument.port(), "--json",
                            "--database", database, "--station-name", "st-2", "--operator", "bo" }
              + CliRun::fastPace());
    // The signal may go out only after the result event; sent earlier, it could reach the program
    // in the middle of the unit.
    QTRY_VERIFY_WITH_TIMEOUT(cli.out.contains("\"event\":\"result\""), 120000);
    QCOMPARE(::kill(pid_t(cli.process.processId()), SIGINT), 0);
    QVERIFY(cli.wait(30000));
    // SIGINT is the ordinary way to end a station and gives code 0.
    QCOMPARE(cli.exitCode, 0);

    const QJsonArray rows = historyRows(database);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    QCOMPARE(row.value("command").toString(), QStringLiteral("station"));
    QCOMPARE(row.value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(row.value("stationName").toString(), QStringLiteral("st-2"));
    QCOMPARE(row.value("operator").toString(), QStringLiteral("bo"));
    // Slots are numbered from 1 in the order of the record, so the only slot named here is 1 and
    // not 0.
    QCOMPARE(row.value("slot").toInt(), 1);
    QCOMPARE(row.value("serial").toString(), QStringLiteral("46001234"));
    QCOMPARE(row.value("versionReadBack").toString(), QStringLiteral("1.0.6"));
    QCOMPARE(row.value("restartAcknowledged").toBool(false), true);
}

// Three units on two stations, asked for in each way, and shown in each format.
void CliHistory::history_filtersAndFormats()
{
    SimInstrument first(SimInstrument::quick(), "ttyFirst");
    // Already at 1.0.6, so its run ends as already-current. That gives the history two rows that
    // differ in serial number, outcome and station name, enough for each filter to separate them.
    rq4x0sim::Options current = SimInstrument::quick();
    current.installedVersion = "1.0.6";
    current.serialNumber = "46000007";
    SimInstrument second(current, "ttySecond");
    QVERIFY(first.started && second.started);
    const QString database = first.dir.filePath("history.sqlite");

    CliRun one;
    QVERIFY(one.run(update(first.port(), database) << "--station-name"
                                                   << "north",
                    120000));
    QCOMPARE(one.exitCode, 0);
    CliRun two;
    // Started only after the first run has ended, which fixes the order of the rows. The comma and
    // the quotes in the name are there for the CSV check below.
    QVERIFY(two.run(update(second.port(), database) << "--station-name"
                                                    << "south, \"B\"",
                    120000));
    QCOMPARE(two.exitCode, 0);

    QCOMPARE(historyRows(database).size(), 2);
    // Newest first.
    QCOMPARE(historyRows(database).at(0).toObject().value("serial").toString(),
             QStringLiteral("46000007"));
    QCOMPARE(historyRows(database, { "--serial", "46001234" }).size(), 1);
    // The first seven digits of a serial number that is present: the filter compares the whole
    // number and not its beginning.
    QCOMPARE(historyRows(database, { "--serial", "4600123" }).size(), 0);
    QCOMPARE(historyRows(database, { "--station-name", "north" }).size(), 1);
    QCOMPARE(historyRows(database, { "--outcome", "already-current" })
                     .at(0)
                     .toObject()
                     .value("serial")
                     .toString(),
             QStringLiteral("46000007"));
    QCOMPARE(historyRows(database, { "--model", "RQ-460" }).size(), 2);
    QCOMPARE(historyRows(database, { "--model", "RQ-410" }).size(), 0);
    QCOMPARE(historyRows(database, { "--limit", "1" }).size(), 1);
    QCOMPARE(historyRows(database, { "--since", "2000-01-01", "--until", "2000-12-31" }).size(), 0);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // The same day at both ends finds both rows, so --until takes in the whole of the day it names
    // and does not stop at its midnight.
    QCOMPARE(historyRows(database, { "--since", today, "--until", today }).size(), 2);

    CliRun csv;
    QVERIFY(csv.run({ "history", "--csv", "--database", database }));
    QCOMPARE(csv.exitCode, 0);
    // Split at the line feed alone, so the carriage return stays at the end of each piece and can
    // be checked.
    const QList<QByteArray> lines = csv.out.split('\n');
    QVERIFY2(lines.at(0).startsWith("id,started,"), csv.out.constData());
    QVERIFY2(lines.at(0).endsWith('\r'), "CSV lines end in CRLF");
    // The name with a comma and quotes, quoted and its quotes doubled.
    QVERIFY2(csv.out.contains(",\"south, \"\"B\"\"\","), csv.out.constData());
    // The header and two rows, the last of them ended as well: 1 + 2 = 3.
    QCOMPARE(csv.out.count("\r\n"), 3);

    CliRun table;
    QVERIFY(table.run({ "history", "--database", database }));
    QCOMPARE(table.exitCode, 0);
    const QStringList rows = table.outLines();
    QCOMPARE(rows.size(), 3);
    // The table has to fit a terminal of 80 columns, header included.
    for (const QString &row : rows)
        QVERIFY2(row.size() <= 80, qPrintable(row));
    // Row 0 is the header. The newest unit follows at 1 and the updated one at 2, in the same
    // order as in the JSON.
    QVERIFY2(rows.at(1).contains("46000007") && rows.at(1).contains("already-current"),
             qPrintable(rows.at(1)));
    QVERIFY2(rows.at(2).contains("1.0.4 > 1.0.6"), qPrintable(rows.at(2)));

    // The two formats exclude each other, and a time that cannot be read is refused too; both give
    // code 2 and not an empty listing.
    CliRun both;
    QVERIFY(both.run({ "history", "--csv", "--json", "--database", database }));
    QCOMPARE(both.exitCode, 2);
    CliRun badTime;
    QVERIFY(badTime.run({ "history", "--since", "yesterday", "--database", database }));
    QCOMPARE(badTime.exitCode, 2);
}

// A station writes to the line's server: its unit's row arrives there once, with its ending.
void CliHistory::server_stationRecordArrivesOnce()
{
    QString why;
    const std::optional<postgresfixture::Server> server = postgresfixture::runServer(&why);
    // Without a PostgreSQL server to run against, the test is skipped with the reason and does not
    // fail.
    if (!server)
        QSKIP(qPrintable(why));
    QString error;
    const QString database = postgresfixture::createDatabase(*server, &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    SimInstrument instrument(SimInstrument::quick(), "ttySlot");
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    cli.start(QStringList { "station", "--firmware", "1.0.6", "--slot", instrument.port(), "--json",
                            "--database", server->url(database) }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(cli.out.contains("\"event\":\"result\""), 120000);
    QCOMPARE(::kill(pid_t(cli.process.processId()), SIGINT), 0);
    QVERIFY(cli.wait(30000));
    QCOMPARE(cli.exitCode, 0);

    QString outcome;
    // Asked of the server directly, so the count does not depend on the program's own reading. One
    // row means that the begun record and its ending were joined there as well.
    QCOMPARE(serverRows(*server, database, "46001234", &outcome), 1);
    QCOMPARE(outcome, QStringLiteral("success"));
    // Read from the server by the history command, and nothing waits.
    CliRun history;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the second run at the data directory of the first, where records that could not be
    // sent are kept. With a directory of its own it would find nothing waiting whatever the
    // station had left.
    environment.insert("XDG_DATA_HOME", cli.dataHome());
    history.process.setProcessEnvironment(environment);
    QVERIFY(history.run({ "history", "--sync", "--json", "--database", server->url(database) }));
    QCOMPARE(history.exitCode, 0);
    // With --json, standard output holds only the rows, so the summary is looked for on standard
    // error.
    QVERIFY2(history.err.contains("Sent 0 records"), history.err.constData());
    QCOMPARE(QJsonDocument::fromJson(history.out).array().size(), 1);
    // Counted again after the sync, which must not have added a second copy.
    QCOMPARE(serverRows(*server, database, "46001234", &outcome), 1);
}

// The server is down for the whole update: the update is neither refused nor failed, its record
// waits in the outbox, and history --sync sends it once the server is back; once.
void CliHistory::server_downDuringTheUpdate_recordSentLaterBySync()
{
    // A server of this test's own, as it has to be stopped and started again while the test runs.
    postgresfixture::OwnServer own;
    QString error;
    QVERIFY2(own.start(&error), qPrintable(error));
    // Made while the server is up, as it cannot be made later during the outage. The database has
    // to survive the stop and the restart for the record to arrive in it.
    const QString database = postgresfixture::createDatabase(own.server(), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    QVERIFY2(own.stop(&error), qPrintable(error));
    const QString url = own.server().url(database);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run(update(instrument.port(), url), 120000));
    // An unreachable server is not treated like an unwritable file: the record has somewhere to
    // wait, so the update goes ahead and gives code 0.
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
    QVERIFY(QFile::exists(cli.defaultHistory())); // the outbox

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The three sync runs below share the data directory of the update, and with it the outbox
    // that holds its record.
    environment.insert("XDG_DATA_HOME", cli.dataHome());
    CliRun stillDown;
    stillDown.process.setProcessEnvironment(environment);
    QVERIFY(stillDown.run({ "history", "--sync", "--database", url }));
    // Failing to send gives code 3, and the record is kept for the next attempt, which the run
    // after the restart depends on.
    QCOMPARE(stillDown.exitCode, 3);
    QVERIFY2(stillDown.out.contains("1 record still waits"), stillDown.out.constData());
    QVERIFY2(stillDown.out.contains("cannot be reached"), stillDown.out.constData());

    // Started again under the same address, so the url taken earlier still holds.
    QVERIFY2(own.start(&error), qPrintable(error));
    CliRun sync;
    sync.process.setProcessEnvironment(environment);
    QVERIFY(sync.run({ "history", "--sync", "--database", url }));
    QCOMPARE(sync.exitCode, 0);
    // Sent as the store opened, or by the sync itself: either way nothing waits.
    QVERIFY2(sync.out.contains("; none waits."), sync.out.constData());
    QVERIFY2(sync.out.contains("46001234"), sync.out.constData()); // the server's row, shown
    QString outcome;
    QCOMPARE(serverRows(own.server(), database, "46001234", &outcome), 1);
    QCOMPARE(outcome, QStringLiteral("success"));

    // A second sync finds the outbox empty and the server's count unchanged: a record that has
    // been sent is neither kept nor sent again.
    CliRun again;
    again.process.setProcessEnvironment(environment);
    QVERIFY(again.run({ "history", "--sync", "--database", url }));
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains("Sent 0 records") && again.out.contains("; none waits."),
             again.out.constData());
    QCOMPARE(serverRows(own.server(), database, "46001234", &outcome), 1);
}

// Supplies main with an application object, which the processes and the timed waits rely on. The
// moc file is included below because the class with Q_OBJECT is declared in this source and not in
// a header.
QTEST_MAIN(CliHistory)
#include "tst_clihistory.moc"
