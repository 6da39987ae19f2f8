// rq4x0-update stopped by a signal: at once while nothing is at stake, only after a warning and
// a second Ctrl-C (or on SIGTERM) once an instrument has left its firmware, always with a result
// for every port and the port closed; and `recover` for the instruments such a stop leaves in
// their bootloader. The engine runs at a shortened pacing (a hidden option).
#include "clirun.h"
#include "support/ptypair.h"

#include "sim/fault.h"

#include <QJsonArray>
#include <QtTest>

#include <signal.h>

using rq4x0sim::Fault;
using rq4x0sim::Simulator;

class CliInterruption : public QObject
{
    Q_OBJECT

private slots:
    void signal_beforeTheUpdateRequest_stopsAtOnce_data();
    void signal_beforeTheUpdateRequest_stopsAtOnce();
    void sigint_once_warnsAndTheUpdateGoesOn();
    void interruption_duringTheUpdate_leavesTheBootloader_data();
    void interruption_duringTheUpdate_leavesTheBootloader();
    void interruption_afterTheRestartWentOut_saysTheImageIsIn_data();
    void interruption_afterTheRestartWentOut_saysTheImageIsIn();
    void sighup_duringTheReadBack_theUpdateGoesOn_data();
    void sighup_duringTheReadBack_theUpdateGoesOn();
    void sigkill_duringTheUpdate_leavesTheBegunLineInTheLog();
    void recover_afterAnInterruptedUpdate_installsAndVerifies();
    void recover_bootloaderThatKeptItsExchange_installsAndVerifies_data();
    void recover_bootloaderThatKeptItsExchange_installsAndVerifies();
    void recover_refusedWhereAFirmwareAnswers();
    void recover_onTerminal_namesTheRisk();
};

namespace {

// Without inotify the simulator cannot see the host close the port and always reports it open.
bool seesHostClose(const Simulator &sim)
{
    return !sim.isHostOpen();
}

bool received(const Simulator &sim, const QByteArray &bytes)
{
    const QList<rq4x0sim::LogEntry> log = sim.log();
    return std::any_of(log.cbegin(), log.cend(), [&](const rq4x0sim::LogEntry &entry) {
        return entry.direction == rq4x0sim::LogEntry::Direction::In && entry.bytes.contains(bytes);
    });
}

void send(CliRun &cli, int signalNumber)
{
    QCOMPARE(::kill(pid_t(cli.process.processId()), signalNumber), 0);
}

bool receivedAt(const Simulator &sim, int baud, qsizetype fromEntry = 0)
{
    const QList<rq4x0sim::LogEntry> log = sim.log();
    for (qsizetype i = fromEntry; i < log.size(); ++i)
        if (log.at(i).direction == rq4x0sim::LogEntry::Direction::In && log.at(i).baud == baud)
            return true;
    return false;
}

} // namespace

void CliInterruption::signal_beforeTheUpdateRequest_stopsAtOnce_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("atPrompt"); // at the confirmation on a terminal; else identifying

    QTest::newRow("SIGINT while identifying") << int(SIGINT) << false;
    QTest::newRow("SIGTERM while identifying") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP while identifying") << int(SIGHUP) << false;
    QTest::newRow("SIGINT at the prompt") << int(SIGINT) << true;
}

void CliInterruption::signal_beforeTheUpdateRequest_stopsAtOnce()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, atPrompt);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    Simulator &sim = *instrument.sim;
    const bool hostCloseVisible = seesHostClose(sim);
    if (!atPrompt) {
        // The version never comes: identification would take its whole 10 s.
        Fault silence(Fault::Kind::NoAnswer, rq4x0sim::Step::Version);
        silence.times = 0;
        QVERIFY(sim.injectFault(silence));
    }
    PtyPair terminal;
    QVERIFY(terminal.isValid());

    CliRun cli;
    QStringList arguments {
        "update", "--port", instrument.port(), "--firmware", "1.0.6", "--json"
    };
    if (atPrompt)
        cli.process.setStandardInputFile(terminal.slavePath());
    else
        arguments << "--yes";
    cli.start(arguments + CliRun::fastPace());
    if (atPrompt)
        QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("[y/N]"), 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(received(sim, "<VER>"), 20000);
    send(cli, signalNumber);
    // At once: well before the identification's 10 s or any answer.
    QVERIFY(cli.wait(5000));
    QVERIFY(!cli.crashed);
    QCOMPARE(cli.exitCode, 1);

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> notes = eventsOf(objects, "note");
    QVERIFY(std::any_of(notes.cbegin(), notes.cend(), [](const QJsonObject &note) {
        return note.value("text").toString().endsWith("nothing was changed.");
    }));
    QCOMPARE(objects.last().value("event").toString(), QStringLiteral("result"));
    QCOMPARE(objects.last().value("outcome").toString(), QStringLiteral("stopped"));
    QCOMPARE(objects.last().value("exitCode").toInt(), 1);
    QVERIFY(!received(sim, "<PROGRAM>"));
    QCOMPARE(sim.mode(), Simulator::Mode::Firmware);
    if (hostCloseVisible)
        QTRY_VERIFY(!sim.isHostOpen());
}

// Ctrl-C pressed by habit: the program says what stopping would cost and how long is left, and
// the update finishes.
void CliInterruption::sigint_once_warnsAndTheUpdateGoesOn()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6", "--yes",
                            "--json" }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(instrument.sim->imageBytesReceived() > 20 * 512, 30000);
    send(cli, SIGINT);
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("Stopping now leaves the instrument in its "
                                              "bootloader"),
                             10000);
    QVERIFY(cli.wait(120000));
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
    QCOMPARE(instrument.sim->installedVersion(), QStringLiteral("1.0.6"));

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> warnings = eventsOf(objects, "warning");
    QCOMPARE(warnings.size(), 1);
    // The image is far from through at block 20: a time is left, and it says so.
    QVERIFY2(QRegularExpression("about \\d+(m\\d\\d)?s of the update is left")
                     .match(warnings.first().value("text").toString())
                     .hasMatch(),
             qPrintable(warnings.first().value("text").toString()));
    QCOMPARE(objects.last().value("outcome").toString(), QStringLiteral("success"));
    QVERIFY(objects.last().value("verified").toBool());
}

void CliInterruption::interruption_duringTheUpdate_leavesTheBootloader_data()
{
    QTest::addColumn<bool>("sigintTwice"); // else SIGTERM
    QTest::newRow("SIGINT twice") << true;
    QTest::newRow("SIGTERM") << false;
}

// Two instruments mid-transfer: both stop, both have their result, both are left in the
// bootloader with their ports closed, and the exit code says to recover.
void CliInterruption::interruption_duringTheUpdate_leavesTheBootloader()
{
    QFETCH(bool, sigintTwice);
    SimInstrument first(SimInstrument::quick(), "ttyFirst");
    SimInstrument second(SimInstrument::quick(), "ttySecond");
    QVERIFY(first.started && second.started);
    const bool hostCloseVisible = seesHostClose(*first.sim);
    const QStringList ports { first.port(), second.port() };

    CliRun cli;
    cli.start(QStringList { "update", "--port", ports.at(0), "--port", ports.at(1), "--firmware",
                            "1.0.6S", "--yes", "--json" }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(first.sim->imageBytesReceived() > 20 * 512
                                     && second.sim->imageBytesReceived() > 20 * 512,
                             30000);
    if (sigintTwice) {
        send(cli, SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("Stopping now leaves 2 instruments"), 10000);
        send(cli, SIGINT);
    } else {
        send(cli, SIGTERM);
    }
    QVERIFY(cli.wait(10000));
    QVERIFY(!cli.crashed);
    QCOMPARE(cli.exitCode, 10);

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QVERIFY(objects.size() >= 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject result = objects.at(objects.size() - 2 + i);
        QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
        QCOMPARE(result.value("port").toString(), ports.at(i));
        QCOMPARE(result.value("outcome").toString(), QStringLiteral("interrupted"));
        QCOMPARE(result.value("exitCode").toInt(), 10);
        const QString last = result.value("errors").toArray().last().toString();
        QVERIFY2(last.contains("recover --port " + ports.at(i) + " --firmware 1.0.6S"),
                 qPrintable(last));
    }
    for (const SimInstrument *instrument : { &first, &second }) {
        QCOMPARE(instrument->sim->mode(), Simulator::Mode::Bootloader);
        QCOMPARE(instrument->sim->receivedImage(), QByteArray());
        if (hostCloseVisible)
            QTRY_VERIFY(!instrument->sim->isHostOpen());
    }
}

void CliInterruption::interruption_afterTheRestartWentOut_saysTheImageIsIn_data()
{
    QTest::addColumn<bool>("sigintTwice"); // else SIGTERM
    QTest::addColumn<QString>("pace");
    for (const char *pace : { "prompt", "tick" }) {
        QTest::addRow("SIGINT twice, %s", pace) << true << pace;
        QTest::addRow("SIGTERM, %s", pace) << false << pace;
    }
}

// A stop once "step 8 of 8" shows: the image is written and verified, and the restart went out.
// The instrument restarts into the new image whether or not its acknowledgement is heard, so
// nothing says it is in its bootloader, and no recover is offered that would only be refused.
void CliInterruption::interruption_afterTheRestartWentOut_saysTheImageIsIn()
{
    QFETCH(bool, sigintTwice);
    QFETCH(QString, pace);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    Simulator &sim = *instrument.sim;
    Fault late(Fault::Kind::Late, rq4x0sim::Step::Restart);
    late.param = 3000;
    QVERIFY(sim.injectFault(late));
    const QString port = instrument.port();

    CliRun cli;
    cli.start(QStringList { "update", "--port", port, "--firmware", "1.0.6", "--yes", "--json",
                            "--pace", pace }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(cli.out.contains("\"step\":8"), 60000);
    QTest::qWait(500);
    if (sigintTwice) {
        send(cli, SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("Stopping now leaves"), 10000);
        QVERIFY2(cli.err.contains("an instrument whose new image is not yet confirmed")
                         && !cli.err.contains("bootloader"),
                 cli.err.constData());
        send(cli, SIGINT);
    } else {
        send(cli, SIGTERM);
    }
    QVERIFY(cli.wait(10000));
    QVERIFY(!cli.crashed);
    QCOMPARE(cli.exitCode, 6);

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QJsonObject result = objects.last();
    QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(result.value("outcome").toString(), QStringLiteral("manual-restart"));
    QCOMPARE(result.value("inBootloader").toBool(), false);
    QVERIFY(!result.contains("recover"));
    // The version it had is gone, and the new one was not read back.
    QCOMPARE(result.value("version"), QJsonValue(QJsonValue::Null));
    const QStringList errors = result.value("errors").toVariant().toStringList();
    QVERIFY2(errors.contains("Stopped after the image was written and verified, before the "
                             "instrument confirmed its restart."),
             qPrintable(errors.join('\n')));
    QVERIFY(!errors.join('\n').contains("bootloader"));

    // What the advice says to do next finds the new image running.
    CliRun info;
    QVERIFY(info.run({ "info", "--port", port, "--json" }));
    QCOMPARE(info.exitCode, 0);
    QList<QJsonObject> found;
    QVERIFY2(info.parseJson(&found, &problem), qPrintable(problem));
    QCOMPARE(found.last().value("version").toString(), QStringLiteral("1.0.6"));
}

void CliInterruption::sighup_duringTheReadBack_theUpdateGoesOn_data()
{
    QTest::addColumn<QString>("pace");
    QTest::newRow("prompt") << "prompt";
    QTest::newRow("tick") << "tick";
}

// A hang-up never ends an update, and reading the version back is part of it.
void CliInterruption::sighup_duringTheReadBack_theUpdateGoesOn()
{
    QFETCH(QString, pace);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    // Each version reply comes late: the one read back gives the hang-up its moment.
    Fault late(Fault::Kind::Late, rq4x0sim::Step::Version);
    late.param = 1500;
    late.times = 0;
    QVERIFY(instrument.sim->injectFault(late));

    CliRun cli;
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6", "--yes",
                            "--json", "--pace", pace }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(cli.out.contains("Waiting for the instrument to come back"), 60000);
    send(cli, SIGHUP);
    QVERIFY(cli.wait(30000));
    QCOMPARE(cli.exitCode, 0);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> notes = eventsOf(objects, "note");
    QVERIFY(std::any_of(notes.cbegin(), notes.cend(), [](const QJsonObject &note) {
        return note.value("text").toString()
                == QLatin1String("SIGHUP ignored: the update goes on.");
    }));
    QCOMPARE(objects.last().value("outcome").toString(), QStringLiteral("success"));
    QVERIFY(objects.last().value("verified").toBool());
    QCOMPARE(instrument.sim->installedVersion(), QStringLiteral("1.0.6"));
}

// A run killed outright writes no result; the line written as the update began is the evidence
// that an instrument was left half-way.
void CliInterruption::sigkill_duringTheUpdate_leavesTheBegunLineInTheLog()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString logPath = instrument.dir.filePath("updates.jsonl");

    CliRun cli;
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6S", "--yes",
                            "--json", "--log", logPath }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(instrument.sim->imageBytesReceived() > 20 * 512, 30000);
    send(cli, SIGKILL);
    QVERIFY(cli.wait(10000));
    QVERIFY(cli.crashed);
    QCOMPARE(instrument.sim->mode(), Simulator::Mode::Bootloader);

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    QVERIFY2(all.endsWith('\n') && all.count('\n') == 1, all.constData());
    const QJsonObject line = QJsonDocument::fromJson(all).object();
    QCOMPARE(line.value("outcome").toString(), QStringLiteral("begun"));
    QCOMPARE(line.value("port").toString(), instrument.port());
    QCOMPARE(line.value("command").toString(), QStringLiteral("update"));
    QCOMPARE(line.value("model").toString(), QStringLiteral("RQ-460"));
    QCOMPARE(line.value("serial").toString(), QStringLiteral("46001234"));
    QCOMPARE(line.value("previousVersion").toString(), QStringLiteral("1.0.4"));
    QCOMPARE(line.value("firmware").toString(), QStringLiteral("1.0.6S"));
    QVERIFY2(!line.value("host").toString().isEmpty(), all.constData());
    QVERIFY2(!line.value("start").toString().isEmpty(), all.constData());
    // Nothing that only the end can know.
    for (const char *field : { "exitCode", "end", "version", "verified" })
        QVERIFY2(!line.contains(QLatin1String(field)), field);
}

// Two instruments stopped half-way, then recovered side by side in one run: each gets the whole
// image, restarts into it and reports it.
void CliInterruption::recover_afterAnInterruptedUpdate_installsAndVerifies()
{
    SimInstrument first(SimInstrument::quick(), "ttyFirst");
    rq4x0sim::Options rq410 = SimInstrument::quick();
    rq410.model = "RQ410";
    SimInstrument second(rq410, "ttySecond");
    QVERIFY(first.started && second.started);
    if (!seesHostClose(*first.sim))
        QSKIP("the simulator cannot see the host close the port here");
    const QStringList ports { first.port(), second.port() };

    CliRun update;
    update.start(QStringList { "update", "--port", ports.at(0), "--port", ports.at(1), "--firmware",
                               "1.0.6", "--yes", "--json" }
                 + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(first.sim->imageBytesReceived() > 20 * 512
                                     && second.sim->imageBytesReceived() > 20 * 512,
                             30000);
    send(update, SIGTERM);
    QVERIFY(update.wait(10000));
    QCOMPARE(update.exitCode, 10);
    const qsizetype firstLogAt = first.sim->log().size();
    for (const SimInstrument *instrument : { &first, &second }) {
        QCOMPARE(instrument->sim->mode(), Simulator::Mode::Bootloader);
        QTRY_VERIFY(!instrument->sim->isHostOpen());
    }

    const QString logPath = first.dir.filePath("recoveries.jsonl");
    CliRun recover;
    QVERIFY(recover.run(QStringList { "recover", "--port", ports.at(0), "--port", ports.at(1),
                                      "--firmware", "1.0.6", "--yes", "--json", "--log", logPath }
                                + CliRun::fastPace(),
                        120000));
    QCOMPARE(recover.exitCode, 0);
    for (const SimInstrument *instrument : { &first, &second }) {
        QCOMPARE(instrument->sim->receivedImage(), embeddedImage("1.0.6"));
        QCOMPARE(instrument->sim->installedVersion(), QStringLiteral("1.0.6"));
        QCOMPARE(instrument->sim->mode(), Simulator::Mode::Firmware);
    }
    // Straight into the bootloader's protocol: no update request for a firmware that is not there.
    const QList<rq4x0sim::LogEntry> log = first.sim->log();
    for (qsizetype i = firstLogAt; i < log.size(); ++i)
        QVERIFY(log.at(i).direction != rq4x0sim::LogEntry::Direction::In
                || !log.at(i).bytes.contains("<PROGRAM>"));

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(recover.parseJson(&objects, &problem), qPrintable(problem));
    const QStringList models { "RQ-460", "RQ-410" };
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(eventsOf(objects, "no-firmware", ports.at(i)).size(), 1);
        const QJsonObject result = objects.at(objects.size() - 2 + i);
        QCOMPARE(result.value("port").toString(), ports.at(i));
        QCOMPARE(result.value("outcome").toString(), QStringLiteral("success"));
        QVERIFY(result.value("verified").toBool());
        QCOMPARE(result.value("version").toString(), QStringLiteral("1.0.6"));
        // Who it is comes from the restarted firmware: nothing answered before.
        QCOMPARE(result.value("model").toString(), models.at(i));
    }
    // For each port the line of the recovery's beginning, then that of its end.
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    QStringList begun;
    QStringList ended;
    for (const QByteArray &line : lines) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        QCOMPARE(record.value("command").toString(), QStringLiteral("recover"));
        const QString port = record.value("port").toString();
        if (record.value("outcome").toString() == QLatin1String("begun")) {
            QVERIFY2(!ended.contains(port), line.constData());
            begun << port;
        } else {
            QCOMPARE(record.value("outcome").toString(), QStringLiteral("success"));
            ended << port;
        }
    }
    QStringList sortedPorts = ports;
    sortedPorts.sort();
    begun.sort();
    ended.sort();
    QCOMPARE(begun, sortedPorts);
    QCOMPARE(ended, sortedPorts);
}

void CliInterruption::recover_bootloaderThatKeptItsExchange_installsAndVerifies_data()
{
    QTest::addColumn<QString>("pace"); // of the interrupted update and of the recovery
    QTest::newRow("prompt") << "prompt";
    QTest::newRow("tick") << "tick";
}

// Two Ctrl-C half-way through the image, against a bootloader that does not notice the host let
// go: it still waits for the rest of the image, takes a sync for an image byte and answers
// nothing. Recovery brings it out of that transfer without restarting it, then writes the image.
void CliInterruption::recover_bootloaderThatKeptItsExchange_installsAndVerifies()
{
    QFETCH(QString, pace);
    rq4x0sim::Options options = SimInstrument::quick();
    options.bootloaderKeepsState = true;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    Simulator &sim = *instrument.sim;
    const QString port = instrument.port();
    const QStringList common { "--port", port,     "--firmware", "1.0.6",
                               "--yes",  "--json", "--pace",     pace };

    CliRun update;
    update.start(QStringList { "update" } + common + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(sim.imageBytesReceived() > 20 * 512, 30000);
    send(update, SIGINT);
    QTRY_VERIFY_WITH_TIMEOUT(update.err.contains("Stopping now leaves the instrument"), 10000);
    send(update, SIGINT);
    QVERIFY(update.wait(10000));
    QCOMPARE(update.exitCode, 10);
    if (seesHostClose(sim))
        QTRY_VERIFY(!sim.isHostOpen());
    // Inside the image, where a single sync gets no answer.
    QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
    QCOMPARE(sim.bootloader().state(), rq4x0sim::BootloaderProtocol::State::ReceivingData);
    QVERIFY2(sim.imageBytesReceived() < embeddedImage("1.0.6").size(),
             qPrintable(sim.bootloader().describe()));
    QSignalSpy restarts(&sim, &Simulator::restarted);

    CliRun recover;
    QVERIFY(recover.run(QStringList { "recover" } + common + CliRun::fastPace(), 120000));
    QCOMPARE(recover.exitCode, 0);
    QCOMPARE(sim.receivedImage(), embeddedImage("1.0.6"));
    QCOMPARE(sim.installedVersion(), QStringLiteral("1.0.6"));
    QCOMPARE(sim.mode(), Simulator::Mode::Firmware);
    // One restart, once the whole image was in: never onto the partial one.
    QCOMPARE(restarts.size(), 1);

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(recover.parseJson(&objects, &problem), qPrintable(problem));
    const QJsonObject result = objects.last();
    QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(result.value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(result.value("pace").toString(), pace);
    QVERIFY(result.value("verified").toBool());
    QCOMPARE(result.value("version").toString(), QStringLiteral("1.0.6"));
    QCOMPARE(result.value("inBootloader").toBool(), false);
}

// A running firmware is no case for recovery: nothing is sent to it but the identification.
void CliInterruption::recover_refusedWhereAFirmwareAnswers()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run(QStringList { "recover", "--port", instrument.port(), "--firmware", "1.0.6",
                                  "--yes", "--json" }
                    + CliRun::fastPace()));
    QCOMPARE(cli.exitCode, 1);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QJsonObject result = objects.last();
    QCOMPARE(result.value("outcome").toString(), QStringLiteral("firmware-running"));
    QCOMPARE(result.value("exitCode").toInt(), 1);
    const QString error = result.value("errors").toArray().last().toString();
    QVERIFY2(error.startsWith(instrument.port() + " answers as a running RQ-460 with version 1.0.4")
                     && error.contains("update"),
             qPrintable(error));
    QCOMPARE(instrument.sim->mode(), Simulator::Mode::Firmware);
    QVERIFY(!received(*instrument.sim, "<PROGRAM>"));
    QVERIFY(!receivedAt(*instrument.sim, rq4x0sim::kBootloaderBaud));
}

// On a terminal, recovery asks first and says what it risks; "no" sends the bootloader nothing.
void CliInterruption::recover_onTerminal_namesTheRisk()
{
    rq4x0sim::Options options = SimInstrument::quick();
    options.startInBootloader = true;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    PtyPair terminal;
    QVERIFY(terminal.isValid());

    CliRun cli;
    cli.process.setStandardInputFile(terminal.slavePath());
    cli.start(QStringList { "recover", "--port", instrument.port(), "--firmware", "1.0.6S" }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("[y/N]"), 20000);
    const QString question = QString::fromUtf8(cli.err);
    QVERIFY2(question.contains("Recovery erases the flash and writes a whole image")
                     && question.contains("if it fails or is stopped, the instrument stays there")
                     && question.contains(instrument.port() + "  no firmware answers")
                     && question.contains("Do you want to write version 1.0.6S to this "
                                          "instrument? [y/N]"),
             qPrintable(question));
    terminal.send("n\n");
    QVERIFY(cli.wait(20000));
    QCOMPARE(cli.exitCode, 1);
    QVERIFY(!receivedAt(*instrument.sim, rq4x0sim::kBootloaderBaud));
    QCOMPARE(instrument.sim->mode(), Simulator::Mode::Bootloader);
}

QTEST_GUILESS_MAIN(CliInterruption)
#include "tst_cliinterruption.moc"
