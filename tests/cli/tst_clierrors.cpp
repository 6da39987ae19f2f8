// How rq4x0-update reports what went wrong: the exit code each kind of failure ends in, error
// lines that name their port, the worst outcome of several instruments, a lost line, and an
// update that goes on when the session hangs up. The engine runs at a shortened pacing here (a
// hidden option); the real pacing is tst_cliupdate's.
#include "clirun.h"

#include "sim/fault.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtTest>

#include <algorithm>
#include <optional>

#include <signal.h>

using rq4x0sim::Fault;

class CliErrors : public QObject
{
    Q_OBJECT

private slots:
    void exitCode_matchesInjectedFault_data();
    void exitCode_matchesInjectedFault();
    void errorLines_carryTheirPort();
    void errorReply_isItsPortsError();
    void portLoss_reportedOnceAndEndsThePort_data();
    void portLoss_reportedOnceAndEndsThePort();
    void worstOutcome_decidesExitCode_data();
    void worstOutcome_decidesExitCode();
    void worstOutcome_isTheMostHarmfulState();
    void hangup_duringUpdate_doesNotStopIt();
};

namespace {

// Which way the run is spoiled.
struct Spoil
{
    QStringList faults; // in the simulator's command-line form
    int reenumerateMs = -1;
    bool missingPort = false;
    QStringList extraArguments;
};

} // namespace
Q_DECLARE_METATYPE(Spoil)

void CliErrors::exitCode_matchesInjectedFault_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("error");

    QTest::newRow("success") << Spoil {} << 0 << "success" << QString();
    QTest::newRow("port missing") << Spoil { {}, -1, true, {} } << 3 << "connection-failed"
                                  << "Failed to connect to instrument!";
    QTest::newRow("nothing answers")
            << Spoil { { "no-answer@who*0", "no-answer@version*0", "no-answer@serial*0" } } << 4
            << "no-answer"
            << "No answer from the instrument within 10 s.";
    QTest::newRow("another model answers")
            << Spoil { { "garbage@who=<rq470><ack>RQ470</ack></rq470>" } } << 5 << "not-recognised"
            << "Instrument is not recognized!";
    QTest::newRow("restart command not sent")
            << Spoil { {}, -1, false, { "--close-port-at-step-for-testing", "8" } } << 6
            << "manual-restart"
            << "Failed to restart! Please manually restart instrument.";
    // Longer than the wait for a re-enumerating port and the attempts after it.
    QTest::newRow("bootloader port stays away") << Spoil { {}, 60000 } << 7 << "no-bootloader-port"
                                                << "Failed to open an update port to instrument!";
    QTest::newRow("sync refused") << Spoil { { "wrong-ack@sync" } } << 8 << "update-failed"
                                  << "Failed to sync instrument!";
    QTest::newRow("echo corrupted") << Spoil { { "echo-corrupt@data:3" } } << 8 << "update-failed"
                                    << "Problem transfering data - Failed to update firmware.";
    // The image went in and was checked: reading the version back settles the restart.
    QTest::newRow("restart not acknowledged") << Spoil { { "no-answer@restart" } } << 0 << "success"
                                              << "Failed to restart instrument!";
    QTest::newRow("restart answered wrongly")
            << Spoil { { "wrong-ack@restart=0x00" } } << 0 << "success"
            << "Failed to restart instrument!";
    QTest::newRow("restart not acknowledged and not back")
            << Spoil { { "vanish@restart=-1" },
                       -1,
                       false,
                       { "--comeback-deadline-for-testing", "3000" } }
            << 6 << "manual-restart"
            << "image written and verified, restart not confirmed: restart the instrument by hand, "
               "then check its version";
}

void CliErrors::exitCode_matchesInjectedFault()
{
    QFETCH(Spoil, spoil);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    QFETCH(QString, error);
    rq4x0sim::Options options = SimInstrument::quick();
    options.reenumerateDelayMs = spoil.reenumerateMs;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    for (const QString &text : std::as_const(spoil.faults)) {
        QString problem;
        const std::optional<Fault> fault = rq4x0sim::parseFault(text, &problem);
        QVERIFY2(fault, qPrintable(problem));
        QVERIFY(instrument.sim->injectFault(*fault));
    }
    const QString port = spoil.missingPort ? instrument.dir.filePath("ttyNone") : instrument.port();

    CliRun cli;
    QVERIFY(cli.run(
            QStringList { "update", "--port", port, "--firmware", "1.0.6", "--yes", "--json" }
                    + CliRun::fastPace() + spoil.extraArguments,
            120000));
    QCOMPARE(cli.exitCode, code);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QVERIFY(!objects.isEmpty());
    const QJsonObject result = objects.last();
    QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(result.value("port").toString(), port);
    QCOMPARE(result.value("outcome").toString(), outcome);
    QCOMPARE(result.value("exitCode").toInt(), code);

    QStringList errors;
    for (const QJsonObject &event : eventsOf(objects, "error", port))
        errors << event.value("text").toString();
    QCOMPARE(result.value("firmwareSha256").toString().toLatin1(),
             QCryptographicHash::hash(embeddedImage("1.0.6"), QCryptographicHash::Sha256).toHex());
    QCOMPARE(result.value("firmwareSize").toInteger(), embeddedImage("1.0.6").size());
    if (error.isEmpty()) {
        QCOMPARE(errors, QStringList());
        QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
    } else {
        const bool found = std::any_of(errors.cbegin(), errors.cend(),
                                       [&](const QString &text) { return text.startsWith(error); });
        QVERIFY2(found, qPrintable(errors.join(" | ")));
    }
}

// Without JSON the errors go to standard error as lines that name their port.
void CliErrors::errorLines_carryTheirPort()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    QVERIFY(instrument.sim->injectFault({ Fault::Kind::WrongAck, rq4x0sim::Step::Sync }));
    const QString port = instrument.port();

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", port, "--firmware", "1.0.6S", "--yes" }
                    + CliRun::fastPace()));
    QCOMPARE(cli.exitCode, 8);
    const QStringList errors = cli.errLines().filter("ERROR: ");
    QCOMPARE(
            errors,
            QStringList({ port + ": ERROR: Failed to sync instrument!",
                          port
                                  + ": ERROR: Instrument failed to update! May need to power cycle "
                                    "the instrument before trying again." }));
    // Standard output ends with the table: the port, its outcome.
    QVERIFY2(cli.outLines().last().startsWith(port), cli.out.constData());
    QVERIFY2(cli.outLines().last().contains("update failed"), cli.out.constData());
}

// An instrument that answers a query with its error reply: the engine's diagnostic is that
// port's error, on its line and in its result, and the other port hears nothing of it. Both
// instruments update, as the next poll gets the version.
void CliErrors::errorReply_isItsPortsError()
{
    const QString diagnostic = QStringLiteral("RQ460_ERROR!!!");
    for (const bool asJson : { false, true }) {
        SimInstrument erring(SimInstrument::quick(), "ttyErrorReply");
        SimInstrument clean(SimInstrument::quick(), "ttyClean");
        QVERIFY(erring.started && clean.started);
        QVERIFY(erring.sim->injectFault(*rq4x0sim::parseFault("error-reply@version=BUSY")));
        const QString erringPort = erring.port();
        const QString cleanPort = clean.port();

        CliRun cli;
        QStringList arguments { "update",  "--port",     erringPort, "--port",
                                cleanPort, "--firmware", "1.0.6",    "--yes" };
        if (asJson)
            arguments << "--json";
        QVERIFY(cli.run(arguments + CliRun::fastPace(), 120000));
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(erring.sim->installedVersion(), QStringLiteral("1.0.6"));
        QCOMPARE(clean.sim->installedVersion(), QStringLiteral("1.0.6"));
        // Never a line of its own, without the port it concerns, on either stream.
        for (const QStringList &lines : { cli.outLines(), cli.errLines() })
            for (const QString &line : lines)
                QVERIFY2(!line.startsWith(diagnostic), qPrintable(line));

        if (!asJson) {
            QCOMPARE(cli.errLines().filter("ERROR: "),
                     QStringList { erringPort + ": ERROR: " + diagnostic });
            continue;
        }
        QList<QJsonObject> objects;
        QString problem;
        QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
        QStringList errorTexts;
        for (const QJsonObject &event : eventsOf(objects, "error", erringPort))
            errorTexts << event.value("text").toString();
        QCOMPARE(errorTexts, QStringList { diagnostic });
        QCOMPARE(eventsOf(objects, "error", cleanPort).size(), 0);
        const QList<QJsonObject> results = eventsOf(objects, "result");
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(0).value("port").toString(), erringPort);
        QCOMPARE(results.at(0).value("outcome").toString(), QStringLiteral("success"));
        QCOMPARE(results.at(0).value("errors").toArray(), QJsonArray { diagnostic });
        QCOMPARE(results.at(1).value("port").toString(), cleanPort);
        QCOMPARE(results.at(1).value("outcome").toString(), QStringLiteral("success"));
        QCOMPARE(results.at(1).value("errors").toArray(), QJsonArray {});
    }
}

// A line that hangs up is said once, in words, and ends that port at once; the instrument
// restarting into its bootloader is no loss at all.
void CliErrors::portLoss_reportedOnceAndEndsThePort_data()
{
    QTest::addColumn<QString>("fault"); // in the simulator's command-line form
    QTest::addColumn<int>("reenumerateMs");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("errors");

    const QString lost = QStringLiteral("ERROR: The instrument's port closed. Check the cable.");
    QTest::newRow("re-enumerates into its bootloader") << QString() << 500 << 0 << QStringList();
    QTest::newRow("lost mid-transfer")
            << "vanish@data:10=-1" << -1 << 8
            << QStringList { lost,
                             "ERROR: Instrument failed to update! Its firmware was erased: the "
                             "instrument is waiting in its bootloader. Run: rq4x0-update recover "
                             "--port {port} --firmware 1.0.6" };
    QTest::newRow("lost while identifying")
            << "vanish@serial=-1" << -1 << 3 << QStringList { lost };
}

void CliErrors::portLoss_reportedOnceAndEndsThePort()
{
    QFETCH(QString, fault);
    QFETCH(int, reenumerateMs);
    QFETCH(int, code);
    QFETCH(QStringList, errors);

    rq4x0sim::Options options = SimInstrument::quick();
    options.reenumerateDelayMs = reenumerateMs;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    if (!fault.isEmpty()) {
        QString problem;
        const std::optional<Fault> parsed = rq4x0sim::parseFault(fault, &problem);
        QVERIFY2(parsed, qPrintable(problem));
        QVERIFY(instrument.sim->injectFault(*parsed));
    }
    const QString port = instrument.port();

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", port, "--firmware", "1.0.6", "--yes" }
                    + CliRun::fastPace()));
    QCOMPARE(cli.exitCode, code);
    QStringList expected;
    for (QString error : std::as_const(errors))
        expected << port + QStringLiteral(": ") + error.replace(QStringLiteral("{port}"), port);
    QCOMPARE(cli.errLines().filter("ERROR: "), expected);
    if (code == 0)
        QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
}

void CliErrors::worstOutcome_decidesExitCode_data()
{
    QTest::addColumn<QString>("fault"); // for the second instrument; empty: its port is missing
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("endsEarly"); // the bad port ends long before the good one

    // A short echo spoils the transfer, which still runs to the end of the image.
    QTest::newRow("one transfer fails") << "echo-short@data:10" << 8 << false;
    QTest::newRow("one port missing") << QString() << 3 << true;
}

void CliErrors::worstOutcome_decidesExitCode()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(bool, endsEarly);
    SimInstrument good(SimInstrument::quick(), "ttyGood");
    SimInstrument bad(SimInstrument::quick(), "ttyBad");
    QVERIFY(good.started && bad.started);
    QString badPort = bad.dir.filePath("ttyNone");
    if (!fault.isEmpty()) {
        QVERIFY(bad.sim->injectFault(*rq4x0sim::parseFault(fault)));
        badPort = bad.port();
    }

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", good.port(), "--port", badPort, "--firmware",
                                  "1.0.6S", "--yes", "--json" }
                            + CliRun::fastPace(),
                    120000));
    QCOMPARE(cli.exitCode, code);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QVERIFY(objects.size() >= 2);
    const QJsonObject first = objects.at(objects.size() - 2);
    const QJsonObject second = objects.last();
    QCOMPARE(first.value("port").toString(), good.port());
    QCOMPARE(first.value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(first.value("version").toString(), QStringLiteral("1.0.6S"));
    QCOMPARE(second.value("port").toString(), badPort);
    QCOMPARE(second.value("exitCode").toInt(), code);
    // Each port's time stops when that port ends, not when the table is written.
    if (endsEarly)
        QVERIFY2(second.value("seconds").toDouble() + 2.0 < first.value("seconds").toDouble(),
                 qPrintable(QStringLiteral("%1 s against %2 s")
                                    .arg(second.value("seconds").toDouble())
                                    .arg(first.value("seconds").toDouble())));
    QCOMPARE(good.sim->receivedImage(), embeddedImage("1.0.6S"));
    QCOMPARE(good.sim->installedVersion(), QStringLiteral("1.0.6S"));
}

// Three instruments: one updated, one left in its bootloader by a failed transfer, one that
// restarted but still runs its old version. The one in its bootloader is the worst off, though
// its code is not the highest.
void CliErrors::worstOutcome_isTheMostHarmfulState()
{
    SimInstrument good(SimInstrument::quick(), "ttyGood");
    SimInstrument failed(SimInstrument::quick(), "ttyFailed");
    SimInstrument stale(SimInstrument::quick(), "ttyStale");
    QVERIFY(good.started && failed.started && stale.started);
    QVERIFY(failed.sim->injectFault(*rq4x0sim::parseFault("echo-short@data:3")));
    rq4x0sim::Simulator &staleSim = *stale.sim;
    QObject::connect(&staleSim, &rq4x0sim::Simulator::restarted, &staleSim, [&staleSim] {
        // The image did not take: the firmware answers with the version it had before.
        Fault oldReply(Fault::Kind::Garbage, rq4x0sim::Step::Version);
        oldReply.bytes = "<rq460><ver>1.0.4</ver></rq460>";
        oldReply.times = 0;
        staleSim.injectFault(oldReply);
    });
    const QStringList ports { good.port(), failed.port(), stale.port() };

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", ports.at(0), "--port", ports.at(1), "--port",
                                  ports.at(2), "--firmware", "1.0.6", "--yes", "--json",
                                  "--comeback-deadline-for-testing", "5000" }
                            + CliRun::fastPace(),
                    120000));
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> results = eventsOf(objects, "result");
    QCOMPARE(results.size(), 3);
    const QStringList outcomes { "success", "update-failed", "not-verified" };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(results.at(i).value("port").toString(), ports.at(i));
        QCOMPARE(results.at(i).value("outcome").toString(), outcomes.at(i));
    }
    QCOMPARE(cli.exitCode, 8);
}

// Over a remote shell the session may drop while an instrument is half-written.
void CliErrors::hangup_duringUpdate_doesNotStopIt()
{
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6", "--yes" }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(instrument.sim->imageBytesReceived() > 10 * 512, 30000);
    QCOMPARE(::kill(pid_t(cli.process.processId()), SIGHUP), 0);
    QVERIFY(cli.wait(120000));
    QVERIFY(!cli.crashed);
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));
}

QTEST_GUILESS_MAIN(CliErrors)
#include "tst_clierrors.moc"
