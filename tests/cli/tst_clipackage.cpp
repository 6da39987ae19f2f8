// Firmware packages through rq4x0-update, against the simulator: an update and a recovery from a
// package, the refusals made before the port is touched and those made once the instrument is
// identified (with nothing sent after the identification), and the package command itself. Keys
// and signatures come from the real minisign tool.
#include "clirun.h"
#include "firmware/packagekit.h"
#include "sim/firmwareimage.h"

#include <QtTest>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

class CliPackage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void update_fromPackage_data();
    void update_fromPackage();
    void refusal_beforeThePortIsTouched_data();
    void refusal_beforeThePortIsTouched();
    void refusal_afterIdentificationSendsNothing_data();
    void refusal_afterIdentificationSendsNothing();
    void recover_fromPackage();
    void recover_withoutModelIsRefusedBeforeThePort();
    void verify_printsWhatThePackageHolds();
    void verify_refusalHasItsOwnExitCode();
    void create_thenVerify();
    void create_keyWithPassword();
    void create_asksThePasswordOnTheTerminalWithoutEcho();
    void options_excludeEachOther_data();
    void options_excludeEachOther();

private:
    std::unique_ptr<PackageKit> _kit;
    MinisignKey _key;
    QTemporaryDir _home; // XDG_CONFIG_HOME: no user's keys count but the test's
};

namespace {

constexpr int kRunTimeoutMs = 120000;
constexpr int kRefusedExit = 11; // package refused
constexpr int kUsageExit = 2;

// An image the simulator takes for `version` once it is installed.
QByteArray imageOf(const QString &version)
{
    return rq4x0sim::makeFirmwareImage(146656, version.toLatin1(), 7);
}

// A manifest of `image` for `models`, with `minimumVersion` when one is given.
QByteArray manifest(const QByteArray &image, const QString &version, const QStringList &models,
                    const QString &minimumVersion = QString())
{
    QJsonObject object = QJsonDocument::fromJson(PackageKit::manifestFor(image, version)).object();
    object.insert("models", QJsonArray::fromStringList(models));
    if (!minimumVersion.isEmpty())
        object.insert("minimumVersion", minimumVersion);
    return QJsonDocument(object).toJson();
}

bool programRequested(const rq4x0sim::Simulator &sim)
{
    for (const rq4x0sim::LogEntry &entry : sim.log())
        if (entry.direction == rq4x0sim::LogEntry::Direction::In
            && entry.bytes.contains("<PROGRAM>"))
            return true;
    return false;
}

} // namespace

void CliPackage::init()
{
    SKIP_WITHOUT_MINISIGN();
    _kit = std::make_unique<PackageKit>();
    QVERIFY(_kit->isReady());
    _key = _kit->makeKey("maker");
    QVERIFY(!_key.keyId.isEmpty());
    qputenv("XDG_CONFIG_HOME", _home.path().toUtf8());
}

void CliPackage::update_fromPackage_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("extra");

    QTest::newRow("newer") << "1.0.4"
                           << "1.0.7" << QStringList();
    QTest::newRow("older, allowed") << "1.0.8"
                                    << "1.0.7" << QStringList { "--allow-downgrade" };
    QTest::newRow("a variant of the same number") << "1.0.7"
                                                  << "1.0.7S" << QStringList();
}

// The image sent is the package's, and the version read back is the manifest's.
void CliPackage::update_fromPackage()
{
    QFETCH(QString, installed);
    QFETCH(QString, version);
    QFETCH(QStringList, extra);
    const QByteArray image = imageOf(version);
    const QString file = _kit->write(
            "fw.rq4fw", _kit->package(_key, manifest(image, version, { "RQ-460" }), image));
    rq4x0sim::Options options = SimInstrument::quick();
    options.installedVersion = installed;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", instrument.port(), "--firmware-file", file,
                                  "--trusted-key", _key.publicKeyFile, "--yes", "--json", "--log",
                                  _kit->path("runs.jsonl") }
                            + extra + CliRun::fastPace(),
                    kRunTimeoutMs));
    QVERIFY2(cli.exitCode == 0, cli.err.constData());
    QCOMPARE(instrument.sim->receivedImage(), image);
    QCOMPARE(instrument.sim->installedVersion(), version);
    const QJsonObject result = cli.lastResult();
    QCOMPARE(result.value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(result.value("version").toString(), version);
    QCOMPARE(result.value("verified").toBool(), true);
    QCOMPARE(result.value("firmwareFile").toString(), file);
    QCOMPARE(result.value("signerKeyId").toString(), _key.keyId);
    QCOMPARE(result.value("firmwareSha256").toString(),
             QString::fromLatin1(
                     QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    // The log's two lines name the package too.
    QFile log(_kit->path("runs.jsonl"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QVERIFY(lines.size() >= 2);
    for (const QByteArray &line : lines.first(2)) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        QCOMPARE(record.value("firmwareFile").toString(), file);
        QCOMPARE(record.value("signerKeyId").toString(), _key.keyId);
    }
}

void CliPackage::refusal_beforeThePortIsTouched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("check");

    QTest::newRow("no such file") << "missing"
                                  << "file";
    QTest::newRow("a folder") << "folder"
                              << "file";
    QTest::newRow("not an archive") << "garbage"
                                    << "archive";
    QTest::newRow("an untrusted key") << "untrusted"
                                      << "signature";
    QTest::newRow("one image byte changed") << "altered"
                                            << "image";
}

// Checks 1 to 5 refuse with one line naming the check and the file, before the port is opened.
void CliPackage::refusal_beforeThePortIsTouched()
{
    QFETCH(QString, kind);
    QFETCH(QString, check);
    const QByteArray image = imageOf("1.0.7");
    const QByteArray good = manifest(image, "1.0.7", { "RQ-460" });
    QString file = _kit->path("bad.rq4fw");
    QStringList keys { "--trusted-key", _key.publicKeyFile };
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(file));
    } else if (kind == "garbage") {
        _kit->write("bad.rq4fw", QByteArray(4096, 'x'));
    } else if (kind == "untrusted") {
        const MinisignKey other = _kit->makeKey("other");
        _kit->write("bad.rq4fw", _kit->package(_key, good, image));
        keys = QStringList { "--trusted-key", other.publicKeyFile };
    } else if (kind == "altered") {
        QByteArray altered = image;
        altered[5000] = char(altered.at(5000) ^ 1);
        _kit->write("bad.rq4fw", _kit->package(_key, good, altered));
    }
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run(
            QStringList { "update", "--port", instrument.port(), "--firmware-file", file, "--yes" }
                    + keys + CliRun::fastPace(),
            kRunTimeoutMs));
    QCOMPARE(cli.exitCode, kRefusedExit);
    const QString refusal = QStringLiteral("%1: refused by the %2 check: ").arg(file, check);
    QVERIFY2(cli.errLines().constLast().startsWith(refusal), cli.err.constData());
    QVERIFY(!hostWrote(*instrument.sim));
}

void CliPackage::refusal_afterIdentificationSendsNothing_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("minimumVersion");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("another model")
            << "1.0.4"
            << "1.0.7" << QStringList { "RQ-410" } << "" << QStringList() << "model"
            << "wrong-model";
    QTest::newRow("older") << "1.0.8"
                           << "1.0.7" << QStringList { "RQ-460" } << "" << QStringList()
                           << "version"
                           << "package-refused";
    QTest::newRow("below the minimum version, downgrade allowed")
            << "1.0.4"
            << "1.0.7" << QStringList { "RQ-460" } << "1.0.5" << QStringList { "--allow-downgrade" }
            << "minimum version"
            << "package-refused";
    // The escape after the version makes its reply not well-formed: the installed version is
    // unknown, so it decides neither way. Taken as "1.0.4", both would have gone ahead.
    QTest::newRow("version unknown, a minimum version")
            << "1.0.4\x1b[2J"
            << "1.0.7" << QStringList { "RQ-460" } << "1.0.3" << QStringList { "--allow-downgrade" }
            << "minimum version"
            << "package-refused";
    QTest::newRow("version unknown, no downgrade allowed")
            << "1.0.4\x1b[2J"
            << "1.0.7" << QStringList { "RQ-460" } << "" << QStringList() << "version"
            << "package-refused";
}

// Checks 6 to 8 refuse once the instrument told who it is: no update request goes out.
void CliPackage::refusal_afterIdentificationSendsNothing()
{
    QFETCH(QString, installed);
    QFETCH(QString, version);
    QFETCH(QStringList, models);
    QFETCH(QString, minimumVersion);
    QFETCH(QStringList, extra);
    QFETCH(QString, check);
    QFETCH(QString, outcome);
    const QByteArray image = imageOf(version);
    const QString file = _kit->write(
            "fw.rq4fw",
            _kit->package(_key, manifest(image, version, models, minimumVersion), image));
    rq4x0sim::Options options = SimInstrument::quick();
    options.installedVersion = installed;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", instrument.port(), "--firmware-file", file,
                                  "--trusted-key", _key.publicKeyFile, "--yes", "--json" }
                            + extra + CliRun::fastPace(),
                    kRunTimeoutMs));
    QCOMPARE(cli.exitCode, kRefusedExit);
    const QJsonObject result = cli.lastResult();
    QCOMPARE(result.value("outcome").toString(), outcome);
    QCOMPARE(result.value("serial").toString(), QStringLiteral("46001234"));
    // Among the errors: an instrument whose replies were not well-formed has said so first.
    QStringList errorTexts;
    for (const QJsonValue &error : result.value("errors").toArray())
        errorTexts << error.toString();
    const QString errors = errorTexts.join(QLatin1Char('\n'));
    QVERIFY2(errors.contains(QStringLiteral("%1: refused by the %2 check").arg(file, check)),
             qPrintable(errors));
    QVERIFY(!programRequested(*instrument.sim));
    QCOMPARE(instrument.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
    QCOMPARE(instrument.sim->installedVersion(), installed);
}

// In its bootloader the instrument tells neither model nor version: --model names the one, and
// a package older than what it ran may bring it back.
void CliPackage::recover_fromPackage()
{
    const QByteArray image = imageOf("1.0.3");
    const QString file = _kit->write(
            "fw.rq4fw", _kit->package(_key, manifest(image, "1.0.3", { "RQ-460" }), image));
    rq4x0sim::Options options = SimInstrument::quick();
    options.startInBootloader = true;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run(QStringList { "recover", "--port", instrument.port(), "--firmware-file", file,
                                  "--model", "RQ-460", "--trusted-key", _key.publicKeyFile,
                                  "--yes" }
                            + CliRun::fastPace(),
                    kRunTimeoutMs));
    QVERIFY2(cli.exitCode == 0, cli.err.constData());
    QCOMPARE(instrument.sim->receivedImage(), image);
    QCOMPARE(instrument.sim->installedVersion(), QStringLiteral("1.0.3"));
    // The summary names the package, its SHA-256 and its signer.
    QVERIFY2(cli.out.contains(
                     QStringLiteral("Firmware 1.0.3 from %1, SHA-256 %2, signed by key %3")
                             .arg(file,
                                  QString::fromLatin1(QCryptographicHash::hash(
                                                              image, QCryptographicHash::Sha256)
                                                              .toHex()),
                                  _key.keyId)
                             .toUtf8()),
             cli.out.constData());
}

void CliPackage::recover_withoutModelIsRefusedBeforeThePort()
{
    const QByteArray image = imageOf("1.0.7");
    const QString file = _kit->write(
            "fw.rq4fw", _kit->package(_key, manifest(image, "1.0.7", { "RQ-410" }), image));
    rq4x0sim::Options options = SimInstrument::quick();
    options.startInBootloader = true;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run({ "recover", "--port", instrument.port(), "--firmware-file", file,
                      "--trusted-key", _key.publicKeyFile, "--yes" },
                    kRunTimeoutMs));
    QCOMPARE(cli.exitCode, kUsageExit);
    QVERIFY2(cli.err.contains("needs --model RQ-410|RQ-460"), cli.err.constData());
    QVERIFY(!hostWrote(*instrument.sim));

    // The model given is checked against the package too, before anything is written.
    CliRun wrong;
    QVERIFY(wrong.run(QStringList { "recover", "--port", instrument.port(), "--firmware-file", file,
                                    "--model", "RQ-460", "--trusted-key", _key.publicKeyFile,
                                    "--yes" }
                              + CliRun::fastPace(),
                      kRunTimeoutMs));
    QCOMPARE(wrong.exitCode, kRefusedExit);
    QVERIFY2(wrong.err.contains("refused by the model check"), wrong.err.constData());
    QCOMPARE(instrument.sim->imageBytesReceived(), 0);
}

void CliPackage::verify_printsWhatThePackageHolds()
{
    const QByteArray image = imageOf("1.0.7");
    QJsonObject object =
            QJsonDocument::fromJson(manifest(image, "1.0.7", { "RQ-410", "RQ-460" })).object();
    object.insert("notes", "Fixes the clock.");
    const QString file =
            _kit->write("fw.rq4fw", _kit->package(_key, QJsonDocument(object).toJson(), image));

    CliRun plain;
    QVERIFY(plain.run({ "package", "verify", file, "--trusted-key", _key.publicKeyFile }));
    QVERIFY2(plain.exitCode == 0, plain.err.constData());
    for (const QString &expected :
         { QStringLiteral("RQ-410, RQ-460"), QStringLiteral("1.0.7"), QStringLiteral("146656"),
           _key.keyId, QStringLiteral("Fixes the clock.") })
        QVERIFY2(plain.out.contains(expected.toUtf8()), qPrintable(expected));

    CliRun json;
    QVERIFY(json.run({ "package", "verify", file, "--json", "--trusted-key", _key.publicKeyFile }));
    QCOMPARE(json.exitCode, 0);
    const QJsonObject line = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(line.value("accepted").toBool(), true);
    QCOMPARE(line.value("keyId").toString(), _key.keyId);
    QCOMPARE(line.value("size").toInt(), 146656);
    QCOMPARE(line.value("notes").toString(), QStringLiteral("Fixes the clock."));
}

void CliPackage::verify_refusalHasItsOwnExitCode()
{
    const QByteArray image = imageOf("1.0.7");
    const QString file = _kit->write(
            "fw.rq4fw", _kit->package(_key, manifest(image, "1.0.7", { "RQ-460" }), image));
    // Trusted by nobody: the user's folder is the test's empty one.
    CliRun cli;
    QVERIFY(cli.run({ "package", "verify", file, "--json" }));
    QCOMPARE(cli.exitCode, kRefusedExit);
    const QJsonObject line = QJsonDocument::fromJson(cli.out).object();
    QCOMPARE(line.value("accepted").toBool(), false);
    QCOMPARE(line.value("check").toString(), QStringLiteral("signature"));

    // A key in the user's folder is trusted without --trusted-key.
    const QString folder = _home.filePath("rq4x0-updater/keys");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(_key.publicKeyFile, folder + "/maker.pub"));
    CliRun trusted;
    QVERIFY(trusted.run({ "package", "verify", file }));
    QVERIFY2(trusted.exitCode == 0, trusted.err.constData());
}

// What `package create` writes, every bench takes: verify accepts it, and its manifest says what
// was asked.
void CliPackage::create_thenVerify()
{
    const QString image = _kit->write("fw.bin", imageOf("1.0.7"));
    const QString notes = _kit->write("notes.txt", "Fixes the clock.\n");
    const QString output = _kit->path("made.rq4fw");
    CliRun create;
    QVERIFY(create.run({ "package", "create", "--model", "RQ-460", "--version", "1.0.7", "--image",
                         image, "--notes", notes, "--minimum-version", "1.0.2", "--key",
                         _key.secretKeyFile, "-o", output }));
    QVERIFY2(create.exitCode == 0, create.err.constData());
    QVERIFY(create.out.contains(_key.keyId.toLatin1()));

    CliRun verify;
    QVERIFY(verify.run(
            { "package", "verify", output, "--json", "--trusted-key", _key.publicKeyFile }));
    QCOMPARE(verify.exitCode, 0);
    const QJsonObject line = QJsonDocument::fromJson(verify.out).object();
    QCOMPARE(line.value("version").toString(), QStringLiteral("1.0.7"));
    QCOMPARE(line.value("minimumVersion").toString(), QStringLiteral("1.0.2"));
    QCOMPARE(line.value("models").toArray(), QJsonArray { "RQ-460" });
    QCOMPARE(line.value("notes").toString(), QStringLiteral("Fixes the clock.\n"));

    CliRun missing;
    QVERIFY(missing.run({ "package", "create", "--model", "RQ-460", "--image", image, "--key",
                          _key.secretKeyFile, "-o", output }));
    QCOMPARE(missing.exitCode, kUsageExit);
    QVERIFY2(missing.err.contains("package create needs --version"), missing.err.constData());
}

// A key with a password: refused without a terminal to ask on, taken from standard input when
// asked to, and a wrong one writes nothing.
void CliPackage::create_keyWithPassword()
{
    const MinisignKey locked = _kit->makeKey("locked", "correct horse");
    QVERIFY(!locked.keyId.isEmpty());
    const QString image = _kit->write("fw.bin", imageOf("1.0.7"));
    const QString output = _kit->path("locked.rq4fw");
    const QStringList create { "package", "create",  "--model", "RQ-460", "--version",
                               "1.0.7",   "--image", image,     "--key",  locked.secretKeyFile,
                               "-o",      output };

    CliRun noTerminal;
    noTerminal.start(create);
    noTerminal.process.closeWriteChannel();
    QVERIFY(noTerminal.wait(60000));
    QCOMPARE(noTerminal.exitCode, kUsageExit);
    QVERIFY2(noTerminal.err.contains("--password-on-stdin"), noTerminal.err.constData());
    QVERIFY(!QFile::exists(output));

    CliRun wrong;
    wrong.start(create + QStringList { "--password-on-stdin" });
    wrong.process.write("wrong horse\n");
    wrong.process.closeWriteChannel();
    QVERIFY(wrong.wait(60000));
    QCOMPARE(wrong.exitCode, kRefusedExit);
    QVERIFY(!QFile::exists(output));

    CliRun right;
    right.start(create + QStringList { "--password-on-stdin" });
    right.process.write("correct horse\n");
    right.process.closeWriteChannel();
    QVERIFY(right.wait(60000));
    QVERIFY2(right.exitCode == 0, right.err.constData());
    CliRun verify;
    QVERIFY(verify.run({ "package", "verify", output, "--trusted-key", locked.publicKeyFile }));
    QCOMPARE(verify.exitCode, 0);
}

// Reads what the terminal shows until `until` appears or the child closes it; true if it did.
static bool readTerminal(int master, QByteArray &shown, const QByteArray &until, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (until.isEmpty() || !shown.contains(until)) {
        const int left = timeoutMs - int(clock.elapsed());
        pollfd ready { master, POLLIN, 0 };
        if (left <= 0 || ::poll(&ready, 1, left) <= 0)
            return false;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return until.isEmpty(); // the child closed the terminal
        shown.append(buffer, n);
    }
    return true;
}

// On a terminal the password is asked for, and what is typed is not shown.
void CliPackage::create_asksThePasswordOnTheTerminalWithoutEcho()
{
    const MinisignKey locked = _kit->makeKey("locked", "correct horse");
    const QString image = _kit->write("fw.bin", imageOf("1.0.7"));
    const QString output = _kit->path("tty.rq4fw");
    QList<QByteArray> words { RQ4X0_UPDATE_PATH,
                              "package",
                              "create",
                              "--model",
                              "RQ-460",
                              "--version",
                              "1.0.7",
                              "--image",
                              image.toLocal8Bit(),
                              "--key",
                              locked.secretKeyFile.toLocal8Bit(),
                              "-o",
                              output.toLocal8Bit() };
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    QVERIFY(child >= 0);
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    QByteArray shown;
    const bool asked = readTerminal(master, shown, "Password for", 20000);
    if (asked) {
        QVERIFY(::write(master, "correct horse\n", 14) == 14);
        readTerminal(master, shown, QByteArray(), 30000);
    }
    ::close(master);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(asked, shown.constData());
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, shown.constData());
    QVERIFY2(!shown.contains("correct horse"), shown.constData());
    QVERIFY(QFile::exists(output));
}

void CliPackage::options_excludeEachOther_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("both images") << QStringList {
        "update", "--port", "ttyS0", "--firmware", "1.0.6", "--firmware-file", "fw.rq4fw"
    } << "--firmware and --firmware-file exclude each other.";
    QTest::newRow("no image") << QStringList { "update", "--port", "ttyS0" }
                              << "update needs --firmware 1.0.6|1.0.6S or --firmware-file FILE.";
    QTest::newRow("downgrade on recover")
            << QStringList { "recover",         "--port",   "ttyS0",
                             "--firmware-file", "fw.rq4fw", "--allow-downgrade" }
            << "--allow-downgrade does not apply to recover.";
    QTest::newRow("model with a built-in image")
            << QStringList { "recover", "--port",  "ttyS0", "--firmware",
                             "1.0.6",   "--model", "RQ-460" }
            << "--model applies to recover only with --firmware-file.";
    QTest::newRow("verify without a file")
            << QStringList { "package", "verify" } << "package verify takes one FILE.";
}

void CliPackage::options_excludeEachOther()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    CliRun cli;
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode, kUsageExit);
    QVERIFY2(cli.err.contains(refusal.toUtf8()), cli.err.constData());
}

QTEST_MAIN(CliPackage)
#include "tst_clipackage.moc"
