// A capture is worth sending only if it brings the failure back: each way the instrument
// misbehaves is captured from a run against the simulator, and the same command run against
// `rq4x0-sim --replay` of that capture must end the same way (outcome, exit code, the texts the
// user is shown, what the program wrote), with the replay saying the host followed the capture.
// Both paces of the engine, each as its own test function.
#include "cli/clirun.h"
#include "firmware/packagekit.h"
#include "sim/firmwareimage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kRunTimeoutMs = 120000;
// Twelve blocks and a short last one: every block fault of the table has its block, and an
// update at the window's tick stays short.
constexpr int kImageBytes = 12 * 512 + 100;

struct ReplayCase
{
    const char *tag;
    QString fault; // the simulator's --fault form, several separated by ';'
    int reenumerateMs = -1;
};

// At least one of each kind of fault the simulator knows, at the steps where the program's way
// out differs: a query, the update request, each bootloader step, a block, the status byte and
// the restart; a port lost for good, and an instrument that re-enumerates into its bootloader.
QList<ReplayCase> replayCases()
{
    return {
        { "updated", {} },
        { "re-enumerates into its bootloader", {}, 400 },
        { "no answer to who", "no-answer@who*0" },
        { "two error replies to the version", "error-reply@version=BUSY*2" },
        { "upper-case root in the serial reply", "upper-root@serial" },
        { "reply flood at who", "reply-flood@who=20000" },
        { "noise flood at the version", "noise-flood@version=20000" },
        { "garbage for the sync", "garbage@sync*0" },
        { "sync refused", "wrong-ack@sync*0" },
        { "extra byte after the erase", "extra-byte@erase" },
        { "erase answered late", "late@erase=300" },
        { "length never answered", "no-answer@length" },
        { "echo short in block 3", "echo-short@data:3" },
        { "echo corrupted in block 5", "echo-corrupt@data:5" },
        { "echo split in block 0", "echo-split@data:0=80" },
        { "lost for good in block 10", "vanish@data:10=-1" },
        { "status byte wrong", "wrong-ack@status=0x01" },
        { "restart not acknowledged", "no-answer@restart" },
    };
}

// The texts a user is shown, with the port named as "{port}": the replay's port has another
// name.
QStringList errorsOf(const QJsonObject &result, const QString &port)
{
    QStringList errors;
    for (const QJsonValue &error : result.value("errors").toArray())
        errors << error.toString().replace(port, QStringLiteral("{port}"));
    return errors;
}

// Each line of a capture, parsed.
QList<QJsonObject> captureLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// What the program wrote, a write a line, as the capture has it; a write repeated with nothing
// read between is kept once, since how often a host tries again while nothing answers depends
// on its clock.
QByteArrayList writtenIn(const QList<QJsonObject> &lines)
{
    QByteArrayList writes;
    bool readSince = true;
    for (const QJsonObject &line : lines) {
        const QString event = line.value("event").toString();
        if (event == "read")
            readSince = true;
        if (event != "write")
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.value("hex").toString().toLatin1());
        if (readSince || writes.isEmpty() || writes.constLast() != bytes)
            writes << bytes;
        readSince = false;
    }
    return writes;
}

// `rq4x0-sim --replay` as a child process, with the test's event loop running meanwhile.
class ReplayProcess
{
public:
    bool start(const QString &capture, const QString &link)
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process,
                         [this] { out += _process.readAllStandardOutput(); });
        QObject::connect(&_process, &QProcess::readyReadStandardError, &_process,
                         [this] { err += _process.readAllStandardError(); });
        QObject::connect(&_process, &QProcess::finished, &_process,
                         [this](int code, QProcess::ExitStatus status) {
                             exitCode = status == QProcess::NormalExit ? code : -1;
                             finished = true;
                         });
        _process.start(QStringLiteral(RQ4X0_SIM_PATH),
                       { "--replay", capture, "--link", link, "--quiet" });
        // The link's path is its first line once the port is there.
        return QTest::qWaitFor([this] { return out.contains('\n') || finished; }, 10000)
                && !finished;
    }
    bool wait(int timeoutMs)
    {
        if (QTest::qWaitFor([this] { return finished; }, timeoutMs))
            return true;
        _process.terminate();
        if (!QTest::qWaitFor([this] { return finished; }, 5000))
            qWarning("rq4x0-sim --replay did not end after SIGTERM");
        return false;
    }
    ~ReplayProcess()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool finished = false;

private:
    QProcess _process;
};

} // namespace

class Replay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void promptPace_data() { cases(); }
    void promptPace() { replayAt(QStringLiteral("prompt")); }
    void tickPace_data() { cases(); }
    void tickPace() { replayAt(QStringLiteral("tick")); }
    // The captures kept in tests/replay/captures, each with the command line it was made with:
    // the program must still end as the capture's last line says.
    void keptCaptures_data();
    void keptCaptures();

private:
    void cases();
    void replayAt(const QString &pace);
    QStringList updateArguments(const QString &port, const QString &pace,
                                const QString &capture) const;

    std::unique_ptr<PackageKit> _kit;
    MinisignKey _key;
    QString _package;
    QTemporaryDir _home; // XDG_CONFIG_HOME: only the test's key is trusted
};

void Replay::initTestCase()
{
    if (PackageKit::minisign().isEmpty())
        QSKIP("minisign is not installed: run scripts/setup");
    qputenv("XDG_CONFIG_HOME", _home.path().toUtf8());
    _kit = std::make_unique<PackageKit>();
    QVERIFY(_kit->isReady());
    _key = _kit->makeKey("maker");
    const QByteArray image = rq4x0sim::makeFirmwareImage(kImageBytes, "1.0.7", 11);
    _package = _kit->write("small.rq4fw",
                           _kit->package(_key, PackageKit::manifestFor(image, "1.0.7"), image));
}

void Replay::cases()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("reenumerateMs");
    for (const ReplayCase &row : replayCases())
        QTest::newRow(row.tag) << row.fault << row.reenumerateMs;
}

QStringList Replay::updateArguments(const QString &port, const QString &pace,
                                    const QString &capture) const
{
    return QStringList { "update",
                         "--port",
                         port,
                         "--firmware-file",
                         _package,
                         "--trusted-key",
                         _key.publicKeyFile,
                         "--yes",
                         "--json",
                         "--pace",
                         pace,
                         "--capture",
                         capture,
                         "--comeback-deadline-for-testing",
                         "3000" }
    + CliRun::fastPace();
}

void Replay::replayAt(const QString &pace)
{
    QFETCH(QString, fault);
    QFETCH(int, reenumerateMs);
    QTemporaryDir dir;
    const QString captured = dir.filePath("captured.jsonl");
    const QString replayed = dir.filePath("replayed.jsonl");

    rq4x0sim::Options options = SimInstrument::quick();
    options.reenumerateDelayMs = reenumerateMs;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    QString problem;
    QVERIFY2(instrument.injectFaults(fault, &problem), qPrintable(problem));
    CliRun original;
    QVERIFY(original.run(updateArguments(instrument.port(), pace, captured), kRunTimeoutMs));
    QVERIFY2(!original.crashed, original.err.constData());
    const QJsonObject originalResult = original.lastResult();
    QVERIFY2(!originalResult.isEmpty(), original.out.constData());
    const QList<QJsonObject> originalCapture = captureLines(captured);
    QVERIFY(originalCapture.size() > 2);
    QCOMPARE(originalCapture.constLast().value("event").toString(), QString("end"));
    QCOMPARE(originalCapture.constLast().value("exit").toInt(), original.exitCode);

    // The instrument is gone; only its capture answers now.
    instrument.sim->stop();
    ReplayProcess replay;
    const QString link = dir.filePath("ttyReplay");
    QVERIFY2(replay.start(captured, link), replay.err.constData());
    CliRun again;
    QVERIFY(again.run(updateArguments(link, pace, replayed), kRunTimeoutMs));
    QVERIFY2(replay.wait(30000), "the replay did not end after the program did");

    const QString context =
            QStringLiteral("original:\n%1\nreplayed:\n%2\nreplay:\n%3")
                    .arg(QString::fromUtf8(original.err), QString::fromUtf8(again.err),
                         QString::fromUtf8(replay.err));
    QVERIFY2(replay.exitCode == 0, qPrintable(context));
    QCOMPARE(again.exitCode, original.exitCode);
    const QJsonObject againResult = again.lastResult();
    QCOMPARE(againResult.value("outcome").toString(), originalResult.value("outcome").toString());
    QCOMPARE(againResult.value("inBootloader").toBool(),
             originalResult.value("inBootloader").toBool());
    QCOMPARE(errorsOf(againResult, link), errorsOf(originalResult, instrument.port()));
    QCOMPARE(writtenIn(captureLines(replayed)), writtenIn(originalCapture));
}

void Replay::keptCaptures_data()
{
    QTest::addColumn<QString>("capture");
    const QDir folder(QStringLiteral(RQ4X0_CAPTURES_DIR));
    const QStringList names = folder.entryList({ "*.jsonl" }, QDir::Files, QDir::Name);
    QVERIFY2(!names.isEmpty(), "no captures kept");
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void Replay::keptCaptures()
{
    QFETCH(QString, capture);
    QFile argumentsFile(capture.left(capture.lastIndexOf(QLatin1Char('.'))) + ".args");
    QVERIFY2(argumentsFile.open(QIODevice::ReadOnly), "every capture has its .args");
    const QStringList given =
            QString::fromUtf8(argumentsFile.readAll()).split('\n', Qt::SkipEmptyParts);
    const QList<QJsonObject> lines = captureLines(capture);
    QVERIFY(lines.size() > 2);
    const QString capturedPort = lines.constFirst().value("port").toString();
    const QJsonObject end = lines.constLast();
    QCOMPARE(end.value("event").toString(), QString("end"));

    QTemporaryDir dir;
    const QString link = dir.filePath("ttyReplay");
    QStringList arguments;
    for (const QString &argument : given)
        arguments << QString(argument).replace("{port}", link);
    const QString replayed = dir.filePath("replayed.jsonl");
    arguments << "--capture" << replayed;

    ReplayProcess replay;
    QVERIFY2(replay.start(capture, link), replay.err.constData());
    CliRun again;
    QVERIFY(again.run(arguments, kRunTimeoutMs));
    QVERIFY2(replay.wait(30000), "the replay did not end after the program did");
    QVERIFY2(replay.exitCode == 0, replay.err.constData());
    QCOMPARE(again.exitCode, end.value("exit").toInt());
    const QJsonObject result = again.lastResult();
    QCOMPARE(result.value("outcome").toString(), end.value("outcome").toString());
    QStringList expected;
    for (const QJsonValue &text : end.value("texts").toArray())
        expected << text.toString().replace(capturedPort, QStringLiteral("{port}"));
    QCOMPARE(errorsOf(result, link), expected);
    QCOMPARE(writtenIn(captureLines(replayed)), writtenIn(lines));
}

QTEST_GUILESS_MAIN(Replay)
#include "tst_capturereplay.moc"
