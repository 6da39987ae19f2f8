// Where rq4x0-update says an instrument is left when its work ends badly: on the port's error
// line, in the table, in the JSON result and in the log, with the command that brings it back.
#include "clirun.h"

#include "sim/fault.h"

#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <optional>

using rq4x0sim::Fault;

class CliEndings : public QObject
{
    Q_OBJECT

private slots:
    void ending_saysWhereTheInstrumentIsLeft_data();
    void ending_saysWhereTheInstrumentIsLeft();
    void ending_bootloaderThatStartsLate_data();
    void ending_bootloaderThatStartsLate();
};

namespace {

// How the instrument is set up for an ending.
struct Setup
{
    bool startInBootloader = false; // as a failed or interrupted update leaves it
    QStringList faults; // in the simulator's command-line form
};

// "{port}" in a text stands for the instrument's port.
QString forPort(QString text, const QString &port)
{
    return text.replace(QStringLiteral("{port}"), port);
}

// The cell of `column` in the row of `port` of the table at the end of standard output.
QString tableCell(const QStringList &lines, const QString &port, const QString &column)
{
    const QRegularExpression gap(QStringLiteral(" {2,}"));
    QStringList header;
    for (const QString &line : lines) {
        const QStringList cells = line.split(gap);
        if (line.startsWith(QLatin1String("PORT ")))
            header = cells;
        else if (!header.isEmpty() && cells.constFirst() == port)
            return cells.value(header.indexOf(column));
    }
    return QStringLiteral("<no row for %1>").arg(port);
}

} // namespace
Q_DECLARE_METATYPE(Setup)

void CliEndings::ending_saysWhereTheInstrumentIsLeft_data()
{
    QTest::addColumn<QString>("command"); // info or update
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("error"); // the port's last error, as JSON carries it
    QTest::addColumn<QString>("recover"); // the result's recover command; empty: none
    // The result's version; undefined: not looked at.
    QTest::addColumn<QJsonValue>("version");
    QTest::addColumn<QString>("tableVersion"); // the table's VERSION cell; empty: not looked at

    const QString recover106 =
            QStringLiteral("rq4x0-update recover --port {port} --firmware 1.0.6");
    // From the erase on the firmware is gone: power cycling brings back only the bootloader.
    QTest::newRow("short echo in block 3")
            << "update" << Setup { false, { "echo-short@data:3" } } << 8 << "update-failed"
            << "Instrument failed to update!\n\nIts firmware was erased: the instrument is waiting "
               "in its bootloader. Run: "
                    + recover106
            << recover106 << QJsonValue(QJsonValue::Null) << "-";
    // Before the erase the old firmware is still there: the version stays known, and the way
    // back is named all the same, as the instrument sits in its bootloader until power-cycled.
    QTest::newRow("sync refused before the erase")
            << "update" << Setup { false, { "wrong-ack@sync" } } << 8 << "update-failed"
            << "Instrument failed to update!\n\nMay need to power cycle the instrument before "
               "trying again."
            << recover106 << QJsonValue("1.0.4") << "1.0.4";
    // The port vanishes as the restart goes out, and the instrument comes back in its
    // bootloader: the read-back asks it as info does, and names the way back.
    QTest::newRow("back in its bootloader after the restart")
            << "update" << Setup { false, { "vanish@restart=500" } } << 8 << "update-failed"
            << "No firmware answers on {port}, but a bootloader does: the instrument is waiting in "
               "its bootloader. Run: "
                    + recover106
            << recover106 << QJsonValue(QJsonValue::Null) << "-";
    // Nothing identifies itself; a sync at the bootloader's speed finds out why.
    QTest::newRow("silent bootloader on info")
            << "info" << Setup { true, {} } << 4 << "no-answer"
            << "No firmware answers on {port}, but a bootloader does: the instrument is waiting in "
               "its bootloader. Run: rq4x0-update recover --port {port} --firmware LABEL, with "
               "LABEL the image it needs (1.0.6 or 1.0.6S)"
            << "rq4x0-update recover --port {port} --firmware LABEL"
            << QJsonValue(QJsonValue::Undefined) << "-";
    QTest::newRow("silent bootloader on update")
            << "update" << Setup { true, {} } << 4 << "no-answer"
            << "No firmware answers on {port}, but a bootloader does: the instrument is waiting in "
               "its bootloader. Run: "
                    + recover106
            << recover106 << QJsonValue(QJsonValue::Undefined) << "-";
    // A firmware that says nothing is no bootloader: the probe must not take it for one.
    QTest::newRow("nothing answers on info")
            << "info"
            << Setup { false, { "no-answer@who*0", "no-answer@version*0", "no-answer@serial*0" } }
            << 4 << "no-answer"
            << "No answer from the instrument within 10 s." << QString()
            << QJsonValue(QJsonValue::Undefined) << "-";
}

// Every ending says where the instrument is: on the port's error line, in the JSON result and in
// the log, with the exact command that brings it back where it waits in its bootloader. The plain
// run and the JSON run go side by side, each against an instrument of its own: an update that
// failed leaves its instrument where the other run must not find it.
void CliEndings::ending_saysWhereTheInstrumentIsLeft()
{
    QFETCH(QString, command);
    QFETCH(Setup, setup);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    QFETCH(QString, error);
    QFETCH(QString, recover);
    QFETCH(QJsonValue, version);
    QFETCH(QString, tableVersion);
    rq4x0sim::Options options = SimInstrument::quick();
    options.startInBootloader = setup.startInBootloader;
    SimInstrument forPlain(options, "ttyPlain");
    SimInstrument forJson(options, "ttyJson");
    QVERIFY(forPlain.started && forJson.started);
    for (const SimInstrument *instrument : { &forPlain, &forJson }) {
        for (const QString &text : std::as_const(setup.faults)) {
            QString problem;
            const std::optional<Fault> fault = rq4x0sim::parseFault(text, &problem);
            QVERIFY2(fault, qPrintable(problem));
            QVERIFY(instrument->sim->injectFault(*fault));
        }
    }
    const bool update = command == QLatin1String("update");
    const auto argumentsFor = [&](const QString &port) {
        return update ? QStringList { "update", "--port", port, "--firmware", "1.0.6", "--yes" }
                        + CliRun::fastPace()
                      : QStringList { "info", "--port", port };
    };
    const auto checkRecord = [&](const QJsonObject &record, const QString &port) {
        QCOMPARE(record.value("port").toString(), port);
        QCOMPARE(record.value("outcome").toString(), outcome);
        QCOMPARE(record.value("exitCode").toInt(), code);
        QVERIFY2(record.value("inBootloader").isBool(), "no inBootloader");
        QCOMPARE(record.value("inBootloader").toBool(), !recover.isEmpty());
        if (recover.isEmpty())
            QVERIFY2(!record.contains("recover"), qPrintable(record.value("recover").toString()));
        else
            QCOMPARE(record.value("recover").toString(), forPort(recover, port));
        if (!version.isUndefined())
            QCOMPARE(record.value("version"), version);
        const QJsonArray errors = record.value("errors").toArray();
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.last().toString(), forPort(error, port));
    };

    // Plain lines, and for an update its record in the log.
    const QString plainPort = forPlain.port();
    const QString logPath = forPlain.dir.filePath("updates.jsonl");
    CliRun plain;
    plain.start(update ? argumentsFor(plainPort) + QStringList { "--log", logPath }
                       : argumentsFor(plainPort));
    const QString jsonPort = forJson.port();
    CliRun json;
    json.start(argumentsFor(jsonPort) + QStringList { "--json" });
    QVERIFY(plain.wait(120000));
    QVERIFY(json.wait(120000));

    QCOMPARE(plain.exitCode, code);
    const QStringList errorLines = plain.errLines().filter("ERROR: ");
    QVERIFY2(!errorLines.isEmpty(), plain.err.constData());
    QCOMPARE(errorLines.last(),
             plainPort + ": ERROR: " + forPort(error, plainPort).replace("\n\n", " "));
    QCOMPARE(tableCell(plain.outLines(), plainPort, "VERSION"), tableVersion);
    if (update) {
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray last = log.readAll().trimmed().split('\n').constLast();
        const QJsonObject record = QJsonDocument::fromJson(last).object();
        QVERIFY2(record.value("outcome").toString() != QLatin1String("begun"), last.constData());
        checkRecord(record, plainPort);
        if (QTest::currentTestFailed())
            return;
    }

    QCOMPARE(json.exitCode, code);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(json.parseJson(&objects, &problem), qPrintable(problem));
    QVERIFY(!objects.isEmpty());
    QCOMPARE(objects.last().value("event").toString(), QStringLiteral("result"));
    checkRecord(objects.last(), jsonPort);
    if (QTest::currentTestFailed())
        return;
    const QList<QJsonObject> errorEvents = eventsOf(objects, "error", jsonPort);
    QVERIFY(!errorEvents.isEmpty());
    QCOMPARE(errorEvents.last().value("text").toString(), forPort(error, jsonPort));

    if (setup.startInBootloader) {
        // The probe is harmless: the bootloader heard nothing but syncs, and is still there.
        for (const SimInstrument *instrument : { &forPlain, &forJson }) {
            QCOMPARE(instrument->sim->mode(), rq4x0sim::Simulator::Mode::Bootloader);
            for (const rq4x0sim::LogEntry &entry : instrument->sim->log())
                if (entry.direction == rq4x0sim::LogEntry::Direction::In
                    && entry.baud == rq4x0sim::kBootloaderBaud)
                    QVERIFY2(entry.bytes.count(rq4x0sim::SyncCommand) == entry.bytes.size(),
                             entry.bytes.toHex().constData());
        }
    }
}

void CliEndings::ending_bootloaderThatStartsLate_data()
{
    QTest::addColumn<QString>("pace");
    QTest::addColumn<bool>("keepsState");
    QTest::addColumn<int>("code");
    QTest::addRow("prompt") << "prompt" << false << 0;
    QTest::addRow("prompt, keeps its state") << "prompt" << true << 0;
    // The window's own pace sends the sync once: it is lost, and before the erase the firmware
    // is still there.
    QTest::addRow("tick") << "tick" << false << 8;
}

// A busy firmware (its version answer comes more than a second late) starts its bootloader only
// well after the update request, and the first sync finds nobody. At the line's pace the sync is
// offered again until the bootloader answers, within the step's deadline.
void CliEndings::ending_bootloaderThatStartsLate()
{
    QFETCH(QString, pace);
    QFETCH(bool, keepsState);
    QFETCH(int, code);
    rq4x0sim::Options options = SimInstrument::quick();
    options.bootloaderStartMs = 1500;
    options.bootloaderKeepsState = keepsState;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    Fault busy(Fault::Kind::Late, rq4x0sim::Step::Version);
    busy.param = 1100;
    QVERIFY(instrument.sim->injectFault(busy));

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6",
                                  "--yes", "--json", "--pace", pace }
                            + CliRun::fastPace(),
                    120000));
    QCOMPARE(cli.exitCode, code);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QJsonObject result = objects.last();
    const QStringList errors = result.value("errors").toVariant().toStringList();
    if (code == 0) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QVERIFY(result.value("verified").toBool());
        QCOMPARE(instrument.sim->installedVersion(), QStringLiteral("1.0.6"));
        return;
    }
    QCOMPARE(errors,
             QStringList({ QStringLiteral("Instrument is not responding!"),
                           QStringLiteral("Instrument failed to update!\n\nMay need to power cycle "
                                          "the instrument before trying again.") }));
    QCOMPARE(result.value("inBootloader").toBool(), true);
    QCOMPARE(result.value("version").toString(), QStringLiteral("1.0.4"));
}

QTEST_GUILESS_MAIN(CliEndings)
#include "tst_cliendings.moc"
