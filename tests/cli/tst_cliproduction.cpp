// rq4x0-update on a production line: the proof that the new firmware runs (the version read back
// after the restart), and the record each run leaves (the JSON stream's wall-clock times and the
// --log file). The engine runs at a shortened pacing here (a hidden option).
#include "clirun.h"

#include "sim/fault.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtTest>

using rq4x0sim::Fault;

class CliProduction : public QObject
{
    Q_OBJECT

private slots:
    void verification_readsTheVersionBack_data();
    void verification_readsTheVersionBack();
    void alreadyCurrent_notUpdatedUnlessForced_data();
    void alreadyCurrent_notUpdatedUnlessForced();
    void notWellFormed_valueDecidesNothing_data();
    void notWellFormed_valueDecidesNothing();
    void log_holdsEveryFieldOfEachInstrument();
    void log_runsSideBySideAppendWholeLines();
    void wait_forAPortThatIsNotThereYet_data();
    void wait_forAPortThatIsNotThereYet();
};

namespace {

// ISO 8601 local time with milliseconds and the offset spelt out.
const QRegularExpression
        kWallClock("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$");

QString sha256Of(const QString &label)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(embeddedImage(label), QCryptographicHash::Sha256).toHex());
}

// Every line of `path` as a JSON object; false if one is not.
bool readLog(const QString &path, QList<QJsonObject> *lines, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return false;
    }
    const QByteArray all = file.readAll();
    if (!all.endsWith('\n')) {
        *problem = "the log does not end with a whole line";
        return false;
    }
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            *problem = "not a JSON object: " + QString::fromUtf8(line);
            return false;
        }
        lines->append(document.object());
    }
    return true;
}

} // namespace

namespace {

// What the instrument does once it has acknowledged the restart.
enum class Comeback {
    NewVersion, // runs the image it received, as a good instrument does
    OldVersion, // answers with the version it had before: the image did not take
    Gone, // its port never comes back
    Silent, // its port comes back, but the firmware answers no version or serial number query
};

} // namespace
Q_DECLARE_METATYPE(Comeback)

namespace {

constexpr int kComebackMs = 3000; // the bound given to the tool, instead of its 20 s

} // namespace

void CliProduction::verification_readsTheVersionBack_data()
{
    QTest::addColumn<Comeback>("comeback");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("version"); // in the result
    QTest::addColumn<QString>("error"); // the start of the error that says why; empty: none

    QTest::newRow("new version") << Comeback::NewVersion << true << 0 << "1.0.6S" << QString();
    QTest::newRow("old version") << Comeback::OldVersion << true << 9 << "1.0.4"
                                 << "The instrument came back with version 1.0.4, not 1.0.6S.";
    QTest::newRow("never comes back")
            << Comeback::Gone << true << 9 << QString()
            << "The instrument did not come back within 3s of its restart.";
    QTest::newRow("comes back silent")
            << Comeback::Silent << true << 9 << QString()
            << "The RQ-460 came back but did not report its version and serial number within 3s";
    // Without verification the label chosen stands for the version, whatever runs.
    QTest::newRow("unverified old version")
            << Comeback::OldVersion << false << 0 << "1.0.6S" << QString();
}

void CliProduction::verification_readsTheVersionBack()
{
    QFETCH(Comeback, comeback);
    QFETCH(bool, verify);
    QFETCH(int, code);
    QFETCH(QString, version);
    QFETCH(QString, error);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    rq4x0sim::Simulator &sim = *instrument.sim;
    qsizetype logAtRestart = -1;
    QObject::connect(&sim, &rq4x0sim::Simulator::restarted, &sim, [&] {
        logAtRestart = sim.log().size();
        switch (comeback) {
        case Comeback::NewVersion:
            break;
        case Comeback::OldVersion: {
            Fault oldReply(Fault::Kind::Garbage, rq4x0sim::Step::Version);
            oldReply.bytes = "<rq460><ver>1.0.4</ver></rq460>";
            oldReply.times = 0;
            sim.injectFault(oldReply);
            break;
        }
        case Comeback::Gone:
            sim.vanishPort(-1);
            break;
        case Comeback::Silent:
            for (const rq4x0sim::Step step :
                 { rq4x0sim::Step::Version, rq4x0sim::Step::SerialNumber }) {
                Fault silence(Fault::Kind::NoAnswer, step);
                silence.times = 0;
                sim.injectFault(silence);
            }
            break;
        }
    });

    CliRun cli;
    QStringList arguments { "update",
                            "--port",
                            instrument.port(),
                            "--firmware",
                            "1.0.6S",
                            "--yes",
                            "--json",
                            "--comeback-deadline-for-testing",
                            QString::number(kComebackMs) };
    if (!verify)
        arguments << "--no-verify";
    QVERIFY(cli.run(arguments + CliRun::fastPace(), 120000));
    QCOMPARE(cli.exitCode, code);
    QCOMPARE(sim.receivedImage(), embeddedImage("1.0.6S"));
    QVERIFY(logAtRestart >= 0);

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QJsonObject result = objects.last();
    QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(result.value("outcome").toString(),
             code == 0 ? QStringLiteral("success") : QStringLiteral("not-verified"));
    QCOMPARE(result.value("exitCode").toInt(), code);
    QCOMPARE(result.value("version").toString(), version);
    QCOMPARE(result.value("verified").toBool(), verify && code == 0);
    const QJsonArray errors = result.value("errors").toArray();
    if (error.isEmpty()) {
        QCOMPARE(errors, QJsonArray());
    } else {
        // Why, then what the technician does next, with this port and this image.
        const QString port = instrument.port();
        QVERIFY2(errors.size() >= 2 && errors.at(errors.size() - 2).toString().startsWith(error),
                 qPrintable(QJsonDocument(errors).toJson()));
        QCOMPARE(errors.last().toString(),
                 QStringLiteral("To see whether the update took, run rq4x0-update info --port %1: "
                                "if it reports version 1.0.6S, it did; otherwise run rq4x0-update "
                                "update --port %1 --firmware 1.0.6S again (power-cycle the "
                                "instrument first if nothing answers).")
                         .arg(port));
        // The same words on the port's own error line.
        const QList<QJsonObject> lines = eventsOf(objects, "error", port);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last().value("text").toString(), errors.last().toString());
    }

    // Verifying is asking the restarted firmware, at the query speed, for version and serial.
    bool askedAfterRestart = false;
    const QList<rq4x0sim::LogEntry> log = sim.log();
    for (qsizetype i = logAtRestart; i < log.size(); ++i)
        if (log.at(i).direction == rq4x0sim::LogEntry::Direction::In && log.at(i).baud == 9600
            && log.at(i).bytes.contains("<VER>"))
            askedAfterRestart = true;
    QCOMPARE(askedAfterRestart, verify && comeback != Comeback::Gone);
}

void CliProduction::alreadyCurrent_notUpdatedUnlessForced_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("skipped") << false;
    QTest::newRow("forced") << true;
}

// Two instruments, one already at the version asked for: only --force writes it again.
void CliProduction::alreadyCurrent_notUpdatedUnlessForced()
{
    QFETCH(bool, force);
    rq4x0sim::Options current = SimInstrument::quick();
    current.installedVersion = "1.0.6";
    current.serialNumber = "46000006";
    SimInstrument upToDate(current, "ttyCurrent");
    SimInstrument behind(SimInstrument::quick(), "ttyBehind");
    QVERIFY(upToDate.started && behind.started);
    QSignalSpy upToDateModes(upToDate.sim.get(), &rq4x0sim::Simulator::modeChanged);

    CliRun cli;
    QStringList arguments { "update",     "--port", upToDate.port(), "--port", behind.port(),
                            "--firmware", "1.0.6",  "--yes",         "--json" };
    if (force)
        arguments << "--force";
    QVERIFY(cli.run(arguments + CliRun::fastPace(), 120000));
    QCOMPARE(cli.exitCode, 0);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> results = eventsOf(objects, "result");
    QCOMPARE(results.size(), 2);
    QCOMPARE(results.at(0).value("port").toString(), upToDate.port());
    QCOMPARE(results.at(0).value("outcome").toString(),
             force ? QStringLiteral("success") : QStringLiteral("already-current"));
    QCOMPARE(results.at(0).value("exitCode").toInt(), 0);
    QCOMPARE(results.at(0).value("version").toString(), QStringLiteral("1.0.6"));
    QCOMPARE(results.at(1).value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(behind.sim->receivedImage(), embeddedImage("1.0.6"));

    if (force) {
        QCOMPARE(upToDate.sim->receivedImage(), embeddedImage("1.0.6"));
        return;
    }
    // Not even the update request went out.
    QCOMPARE(upToDateModes.count(), 0);
    QCOMPARE(upToDate.sim->receivedImage(), QByteArray());
    const QList<QJsonObject> messages = eventsOf(objects, "message", upToDate.port());
    QVERIFY(std::any_of(messages.cbegin(), messages.cend(), [](const QJsonObject &message) {
        return message.value("text").toString().startsWith("Already at version 1.0.6");
    }));
}

void CliProduction::notWellFormed_valueDecidesNothing_data()
{
    QTest::addColumn<QString>("version"); // as the instrument writes it before the update
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("pace");
    QTest::addColumn<QString>("recordedSerial");
    QTest::addColumn<QString>("doubt"); // the error that says why a value is unknown

    for (const char *pace : { "prompt", "tick" }) {
        // It is on 1.0.4: the terminal's escape after "1.0.6" makes the reply not well-formed.
        QTest::addRow("escape in the version, %s", pace)
                << "1.0.6\x1b[2J"
                << "46001234" << pace << "46001234"
                << "The version the instrument reported (\"1.0.6\") came in a reply that is not "
                   "well-formed XML: it is taken as unknown.";
        QTest::addRow("escape in the serial number, %s", pace)
                << "1.0.4"
                << "46\x1b"
                   "001234"
                << pace << ""
                << "The serial number the instrument reported (\"46\") came in a reply that is not "
                   "well-formed XML: it is taken as unknown.";
    }
}

// A value from a reply that is not well-formed decides nothing: no version is taken as current,
// and no record is its unit's. It is recorded as unknown, with the reason in words.
void CliProduction::notWellFormed_valueDecidesNothing()
{
    QFETCH(QString, version);
    QFETCH(QString, serial);
    QFETCH(QString, pace);
    QFETCH(QString, recordedSerial);
    QFETCH(QString, doubt);
    rq4x0sim::Options options = SimInstrument::quick();
    options.installedVersion = version;
    options.serialNumber = serial;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString logPath = instrument.dir.filePath("updates.jsonl");

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6",
                                  "--yes", "--json", "--pace", pace, "--log", logPath }
                            + CliRun::fastPace(),
                    120000));
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QJsonObject record =
            QJsonDocument::fromJson(log.readAll().trimmed().split('\n').constLast()).object();
    for (const QJsonObject &result : { objects.last(), record }) {
        QCOMPARE(result.value("outcome").toString(), QStringLiteral("success"));
        QCOMPARE(result.value("previousVersion").toString(),
                 version == QLatin1String("1.0.4") ? version : QString());
        QCOMPARE(result.value("serial").toString(), recordedSerial);
        const QStringList errors = result.value("errors").toVariant().toStringList();
        QVERIFY2(errors.contains(doubt), qPrintable(errors.join('\n')));
    }
    // The reader's own names are no words for the bench.
    QVERIFY(!cli.out.contains("QXmlStreamReader"));
    QVERIFY(!cli.err.contains("QXmlStreamReader"));
}

// A good instrument and one whose sync is refused, in one run: a line for each, in the order
// they ended, each with every field a record needs. The run's clock is set off UTC, so that a
// missing offset shows.
void CliProduction::log_holdsEveryFieldOfEachInstrument()
{
    SimInstrument good(SimInstrument::quick(), "ttyGood");
    SimInstrument bad(SimInstrument::quick(), "ttyBad");
    QVERIFY(good.started && bad.started);
    QVERIFY(bad.sim->injectFault({ Fault::Kind::WrongAck, rq4x0sim::Step::Sync }));
    const QString logPath = good.dir.filePath("updates.jsonl");

    CliRun cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TZ", "RQT-05:30"); // five and a half hours east of UTC
    cli.process.setProcessEnvironment(environment);
    QVERIFY(cli.run(QStringList { "update", "--port", good.port(), "--port", bad.port(),
                                  "--firmware", "1.0.6S", "--yes", "--json", "--log", logPath }
                            + CliRun::fastPace(),
                    120000));
    QCOMPARE(cli.exitCode, 8);

    // Every object of the stream carries the wall clock too.
    QList<QJsonObject> events;
    QString problem;
    QVERIFY2(cli.parseJson(&events, &problem), qPrintable(problem));
    for (const QJsonObject &event : std::as_const(events))
        QVERIFY2(kWallClock.match(event.value("time").toString()).hasMatch()
                         && event.value("time").toString().endsWith("+05:30"),
                 qPrintable(QJsonDocument(event).toJson()));

    QList<QJsonObject> lines;
    QVERIFY2(readLog(logPath, &lines, &problem), qPrintable(problem));
    // A line as each update begins, and one as each instrument ends.
    QList<QJsonObject> begun;
    QList<QJsonObject> ended;
    for (const QJsonObject &line : std::as_const(lines)) {
        if (line.value("outcome").toString() == QLatin1String("begun")) {
            QVERIFY2(std::none_of(ended.cbegin(), ended.cend(),
                                  [&](const QJsonObject &end) {
                                      return end.value("port") == line.value("port");
                                  }),
                     "a port's update began after it ended");
            begun << line;
        } else {
            ended << line;
        }
    }
    QCOMPARE(begun.size(), 2);
    QCOMPARE(ended.size(), 2);
    for (const QJsonObject &line : std::as_const(lines)) {
        const QString text = QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
        const QString start = line.value("start").toString();
        QVERIFY2(kWallClock.match(start).hasMatch() && start.endsWith("+05:30"), qPrintable(text));
        QVERIFY2(!line.value("host").toString().isEmpty(), qPrintable(text));
        QCOMPARE(line.value("program").toString(), QStringLiteral("rq4x0-update"));
        QVERIFY2(QRegularExpression("^\\d+\\.\\d+\\.\\d+$")
                         .match(line.value("programVersion").toString())
                         .hasMatch(),
                 qPrintable(text));
        QCOMPARE(line.value("command").toString(), QStringLiteral("update"));
        QCOMPARE(line.value("model").toString(), QStringLiteral("RQ-460"));
        QCOMPARE(line.value("serial").toString(), QStringLiteral("46001234"));
        QCOMPARE(line.value("previousVersion").toString(), QStringLiteral("1.0.4"));
        QCOMPARE(line.value("firmware").toString(), QStringLiteral("1.0.6S"));
        QCOMPARE(line.value("firmwareSha256").toString(), sha256Of("1.0.6S"));
        QCOMPARE(line.value("pace").toString(), QStringLiteral("prompt"));
        QCOMPARE(line.value("receiveTickMs").toInt(), 50);
    }
    for (const QJsonObject &line : std::as_const(begun)) {
        const QString text = QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
        const QString time = line.value("time").toString();
        QVERIFY2(kWallClock.match(time).hasMatch() && time.endsWith("+05:30"), qPrintable(text));
        QVERIFY2(QDateTime::fromString(line.value("start").toString(), Qt::ISODateWithMs)
                         <= QDateTime::fromString(time, Qt::ISODateWithMs),
                 qPrintable(text));
    }
    // The failing one ends first, and is written as it ends.
    QCOMPARE(ended.at(0).value("port").toString(), bad.port());
    QCOMPARE(ended.at(1).value("port").toString(), good.port());
    for (const QJsonObject &line : std::as_const(ended)) {
        const QString text = QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
        const QString start = line.value("start").toString();
        const QString end = line.value("end").toString();
        QVERIFY2(kWallClock.match(end).hasMatch() && end.endsWith("+05:30"), qPrintable(text));
        QVERIFY2(QDateTime::fromString(start, Qt::ISODateWithMs)
                         <= QDateTime::fromString(end, Qt::ISODateWithMs),
                 qPrintable(text));
        QVERIFY2(line.value("errors").isArray(), qPrintable(text));
        QVERIFY2(line.value("seconds").toDouble() > 0, qPrintable(text));
        // The begun line of the same update: same host, port and start.
        QVERIFY2(std::any_of(begun.cbegin(), begun.cend(),
                             [&](const QJsonObject &first) {
                                 return first.value("port") == line.value("port")
                                         && first.value("start") == line.value("start")
                                         && first.value("host") == line.value("host");
                             }),
                 qPrintable(text));
    }
    QCOMPARE(ended.at(0).value("outcome").toString(), QStringLiteral("update-failed"));
    QCOMPARE(ended.at(0).value("exitCode").toInt(), 8);
    QCOMPARE(ended.at(0).value("version").toString(), QStringLiteral("1.0.4"));
    QVERIFY(ended.at(0).value("errors").toArray().contains("Failed to sync instrument!"));
    QCOMPARE(ended.at(1).value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(ended.at(1).value("exitCode").toInt(), 0);
    QCOMPARE(ended.at(1).value("version").toString(), QStringLiteral("1.0.6S"));
    QCOMPARE(ended.at(1).value("errors").toArray(), QJsonArray());
}

// Several runs that share one log and end at about the same moment: every line whole, none
// lost, and what the file held before kept.
void CliProduction::log_runsSideBySideAppendWholeLines()
{
    constexpr int kRuns = 4;
    constexpr int kPortsPerRun = 2;
    QTemporaryDir dir;
    const QString logPath = dir.filePath("shared.jsonl");
    const QByteArray earlier = "{\"outcome\":\"success\",\"port\":\"from an earlier day\"}\n";
    {
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
    }
    std::vector<std::unique_ptr<SimInstrument>> instruments;
    std::vector<std::unique_ptr<CliRun>> runs;
    for (int run = 0; run < kRuns; ++run) {
        QStringList arguments { "update", "--firmware", "1.0.6", "--yes", "--log", logPath };
        for (int port = 0; port < kPortsPerRun; ++port) {
            instruments.push_back(std::make_unique<SimInstrument>(SimInstrument::quick()));
            SimInstrument &instrument = *instruments.back();
            QVERIFY2(instrument.started, qPrintable(instrument.startError));
            // A quick end, so that all the runs write their lines at about the same time.
            QVERIFY(instrument.sim->injectFault({ Fault::Kind::WrongAck, rq4x0sim::Step::Sync }));
            arguments << "--port" << instrument.port();
        }
        runs.push_back(std::make_unique<CliRun>());
        runs.back()->start(arguments + CliRun::fastPace());
    }
    for (const auto &run : runs) {
        QVERIFY(run->wait(120000));
        QCOMPARE(run->exitCode, 8);
    }

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith(earlier));
    QList<QJsonObject> lines;
    QString problem;
    QVERIFY2(readLog(logPath, &lines, &problem), qPrintable(problem));
    // Each port's update began and ended once.
    QCOMPARE(lines.size(), 1 + 2 * kRuns * kPortsPerRun);
    QStringList begun;
    QStringList ended;
    for (qsizetype i = 1; i < lines.size(); ++i)
        (lines.at(i).value("outcome").toString() == QLatin1String("begun") ? begun : ended)
                << lines.at(i).value("port").toString();
    for (const auto &instrument : instruments) {
        QCOMPARE(begun.count(instrument->port()), 1);
        QCOMPARE(ended.count(instrument->port()), 1);
    }
}

// An instrument plugged in after the command was typed: --wait connects it as its device file
// appears; without it, or after the bound, the port fails as one that is not there.
void CliProduction::wait_forAPortThatIsNotThereYet_data()
{
    QTest::addColumn<QStringList>("wait");
    QTest::addColumn<int>("appearsAfterMs"); // -1: never
    QTest::addColumn<int>("exitCode");
    QTest::newRow("bounded, comes in time") << QStringList { "--wait=20" } << 1500 << 0;
    QTest::newRow("without end, comes") << QStringList { "--wait" } << 1500 << 0;
    QTest::newRow("bounded, never comes") << QStringList { "--wait=2" } << -1 << 3;
    QTest::newRow("not asked to wait") << QStringList {} << 1500 << 3;
}

void CliProduction::wait_forAPortThatIsNotThereYet()
{
    QFETCH(QStringList, wait);
    QFETCH(int, appearsAfterMs);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    rq4x0sim::Options options = SimInstrument::quick();
    // A folder that is not there yet either, as /dev/serial/by-path before the first device.
    options.linkPath = dir.filePath(QStringLiteral("by-path/usb-0:1:1.0"));
    rq4x0sim::Simulator sim(options);
    if (appearsAfterMs >= 0) {
        QTimer::singleShot(appearsAfterMs, &sim, [&] {
            QDir().mkpath(dir.filePath(QStringLiteral("by-path")));
            QVERIFY(sim.start());
        });
    }

    CliRun run;
    QVERIFY(run.run(QStringList { "info", "--port", options.linkPath } + wait, 30000));
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY2(run.out.contains("installed version 1.0.4"), run.out.constData());
        QVERIFY(run.out.contains("Waiting"));
    } else if (!wait.isEmpty()) {
        // It waited out its bound (with a margin for a coarse timer) before giving up.
        QVERIFY2(run.elapsedMs >= 1800, qPrintable(QString::number(run.elapsedMs)));
    } else {
        // It failed at once, before the port came.
        QVERIFY(!sim.isRunning());
    }
}

QTEST_GUILESS_MAIN(CliProduction)
#include "tst_cliproduction.moc"
