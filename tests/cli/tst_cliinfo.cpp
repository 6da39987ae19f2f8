// rq4x0-update info against a simulated instrument: what it prints, how it treats what the
// instrument sends, a flood where an answer should be, and the ports that do not open.
#include "clirun.h"
#include "support/unsafetext.h"

#include "sim/fault.h"

#include <QEventLoop>
#include <QFile>
#include <QSerialPort>
#include <QTimer>
#include <QtTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

class CliInfo : public QObject
{
    Q_OBJECT

    // Peak resident memory of `info` against an instrument that never completes its identity,
    // without a flood; measured once.
    std::optional<qint64> m_quietPeakKb;

private slots:
    void info_printsWhatTheInstrumentReports_data();
    void info_printsWhatTheInstrumentReports();
    void info_wrongBaudRateIsNoAnswer();
    void info_instrumentTextPrintedSafely_data();
    void info_instrumentTextPrintedSafely();
    void info_floodEndsAtIdentificationBound_data();
    void info_floodEndsAtIdentificationBound();
    void openError_namesThePortAndWhatToDo_data();
    void openError_namesThePortAndWhatToDo();
};

void CliInfo::info_printsWhatTheInstrumentReports_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("title");

    QTest::newRow("RQ460 at 9600") << "RQ460"
                                   << "46001234"
                                   << "1.0.4" << 9600 << "RQ-460";
    QTest::newRow("RQ410 at 38400") << "RQ410"
                                    << "41007777"
                                    << "1.0.2" << 38400 << "RQ-410";
}

void CliInfo::info_printsWhatTheInstrumentReports()
{
    QFETCH(QString, model);
    QFETCH(QString, serial);
    QFETCH(QString, version);
    QFETCH(int, baud);
    QFETCH(QString, title);
    rq4x0sim::Options options = SimInstrument::quick();
    options.model = model;
    options.serialNumber = serial;
    options.installedVersion = version;
    options.queryBaud = baud;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString port = instrument.port();

    CliRun plain;
    QVERIFY(plain.run({ "info", "--port", port, "--baud", QString::number(baud) }));
    QCOMPARE(plain.exitCode, 0);
    QVERIFY2(plain.outLines().contains(QStringLiteral("%1: %2, serial number %3, installed "
                                                      "version %4")
                                               .arg(port, title, serial, version)),
             plain.out.constData());

    CliRun json;
    QVERIFY(json.run({ "info", "--port", port, "--baud", QString::number(baud), "--json" }));
    QCOMPARE(json.exitCode, 0);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(json.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> identified = eventsOf(objects, "identified", port);
    QCOMPARE(identified.size(), 1);
    QCOMPARE(identified.first().value("model").toString(), title);
    QCOMPARE(identified.first().value("serial").toString(), serial);
    QCOMPARE(identified.first().value("version").toString(), version);
    QVERIFY(!objects.isEmpty());
    QCOMPARE(objects.last().value("event").toString(), QStringLiteral("result"));
    QCOMPARE(objects.last().value("outcome").toString(), QStringLiteral("success"));
    // Identification is a query and nothing else.
    QCOMPARE(instrument.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
}

// The firmware only understands its own line speed; the tool gives up after its bound.
void CliInfo::info_wrongBaudRateIsNoAnswer()
{
    rq4x0sim::Options options = SimInstrument::quick();
    options.queryBaud = 38400;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));

    CliRun cli;
    QVERIFY(cli.run({ "info", "--port", instrument.port(), "--json" }, 60000));
    QCOMPARE(cli.exitCode, 4);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QCOMPARE(objects.last().value("outcome").toString(), QStringLiteral("no-answer"));
    QVERIFY2(cli.elapsedMs >= 9000, qPrintable(QString::number(cli.elapsedMs)));
}

void CliInfo::info_instrumentTextPrintedSafely_data()
{
    addUnsafeInstrumentTextRows();
}

// Whatever the instrument sends as its serial number and version, the plain lines, the table
// and the JSON carry the safe form: no control character and no direction override.
void CliInfo::info_instrumentTextPrintedSafely()
{
    QFETCH(QString, character);
    QFETCH(QString, serial);
    QFETCH(QString, version);
    rq4x0sim::Options options = SimInstrument::quick();
    options.serialNumber = "4600" + character + "1234";
    options.installedVersion = "9.8" + character + "7";
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString port = instrument.port();

    // Nowhere a piece of either value next to the character, and for any character but the
    // line feed that ends every line, not the character at all.
    const auto carriesRawValue = [&](const QString &text) {
        const bool next = text.contains("4600" + character) || text.contains(character + "1234")
                || text.contains("9.8" + character) || text.contains(character + "7");
        return next || (character != "\n" && text.contains(character));
    };

    CliRun plain;
    QVERIFY(plain.run({ "info", "--port", port }));
    QCOMPARE(plain.exitCode, 0);
    const QString out = QString::fromUtf8(plain.out);
    const QString err = QString::fromUtf8(plain.err);
    QVERIFY2(!carriesRawValue(out), qPrintable(out));
    QVERIFY2(!carriesRawValue(err), qPrintable(err));
    QVERIFY2(plain.outLines().contains(QStringLiteral("%1: RQ-460, serial number %2, installed "
                                                      "version %3")
                                               .arg(port, serial, version)),
             qPrintable(out));
    // The table's row for the port.
    const QStringList row = plain.outLines().last().split(QRegularExpression(" {2,}"));
    QVERIFY2(row.size() >= 4 && row.contains(serial) && row.contains(version), qPrintable(out));

    CliRun json;
    QVERIFY(json.run({ "info", "--port", port, "--json" }));
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(!carriesRawValue(QString::fromUtf8(json.err)), json.err.constData());
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(json.parseJson(&objects, &problem), qPrintable(problem));
    for (const QJsonObject &object : std::as_const(objects))
        for (const QJsonValue &value : object)
            QVERIFY2(!carriesRawValue(value.toString()), qPrintable(value.toString()));
    for (const char *event : { "identified", "result" }) {
        const QList<QJsonObject> found = eventsOf(objects, event, port);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().value("serial").toString(), serial);
        QCOMPARE(found.first().value("version").toString(), version);
    }
}

// The peak resident memory of a process so far, as the kernel counts it; 0 once it is gone.
static qint64 peakResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// `info --json` against an instrument that never reports its serial number, after `flood`;
// returns the peak resident memory in kB, the run itself in `cli`.
static qint64 runUnidentified(CliRun &cli, const QString &flood)
{
    SimInstrument instrument(SimInstrument::quick());
    if (!instrument.started)
        return -1;
    QStringList faults { "no-answer@serial*0" };
    if (!flood.isEmpty())
        faults << flood;
    for (const QString &text : std::as_const(faults))
        if (!instrument.sim->injectFault(*rq4x0sim::parseFault(text)))
            return -1;
    cli.start({ "info", "--port", instrument.port(), "--json" });
    qint64 peakKb = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, &sample,
                     [&] { peakKb = qMax(peakKb, peakResidentKb(cli.process.processId())); });
    sample.start(20);
    // The instrument floods from this process's event loop: run it without the pauses of
    // QTest::qWaitFor, so that the flood goes out as fast as the tool takes it.
    QEventLoop loop;
    QObject::connect(&cli.process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!cli.wait(5000))
        return -1;
    return peakKb;
}

void CliInfo::info_floodEndsAtIdentificationBound_data()
{
    QTest::addColumn<QString>("flood"); // 10 MB, where the instrument should say who it is
    QTest::newRow("short replies") << "reply-flood@who=10000000";
    QTest::newRow("no markup at all") << "noise-flood@who=10000000";
}

// Ten megabytes while the instrument is being identified change neither when the tool gives up
// nor how much memory it takes, and its diagnostics come as a few counted lines.
void CliInfo::info_floodEndsAtIdentificationBound()
{
    QFETCH(QString, flood);
    if (!m_quietPeakKb) {
        CliRun quiet;
        const qint64 peakKb = runUnidentified(quiet, QString());
        QVERIFY2(peakKb > 0, quiet.err.left(2000).constData());
        QCOMPARE(quiet.exitCode, 4);
        m_quietPeakKb = peakKb;
    }

    CliRun cli;
    const qint64 peakKb = runUnidentified(cli, flood);
    QVERIFY2(peakKb > 0, cli.err.left(2000).constData());
    QCOMPARE(cli.exitCode, 4);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    const QList<QJsonObject> connected = eventsOf(objects, "connected");
    const QList<QJsonObject> result = eventsOf(objects, "result");
    QCOMPARE(connected.size(), 1);
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.first().value("outcome").toString(), QStringLiteral("no-answer"));
    // The bound counts from the port's opening; a coarse timer may fire up to 5 % early.
    const double seconds =
            result.first().value("t").toDouble() - connected.first().value("t").toDouble();
    QVERIFY2(seconds >= 9.0 && seconds <= 11.0, qPrintable(QString::number(seconds)));
    qInfo("peak resident memory: %lld kB with the flood, %lld kB without", peakKb, *m_quietPeakKb);
    QVERIFY2(peakKb - *m_quietPeakKb < 4 * 1024, qPrintable(QString::number(peakKb)));
#ifndef RQ4X0_SANITIZED
    // A sanitizer's shadow memory outweighs the program itself; the difference above still holds
    // there (with its quarantine off, see tests/cli/CMakeLists.txt).
    QVERIFY2(peakKb < 20 * 1024, qPrintable(QString::number(peakKb)));
#endif
    // The engine's diagnostics, on standard error with --json: at most a line a receive tick.
    QVERIFY2(cli.errLines().size() <= 10000 / 500 + 5, cli.err.left(2000).constData());
}

void CliInfo::openError_namesThePortAndWhatToDo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // "@" stands for the port
    QTest::addColumn<bool>("retried"); // the ten attempts ran before the error

    QTest::newRow("regular file") << "file"
                                  << "@ is not a serial port (a regular file)." << false;
    QTest::newRow("/dev/null") << "null"
                               << "@ is not a serial port (a character device, but not a terminal)."
                               << false;
    QTest::newRow("directory") << "folder"
                               << "@ is not a serial port (a directory)." << false;
    // Nothing will appear there within the attempts' 4.5 s.
    QTest::newRow("missing path")
            << "missing"
            << "Failed to connect to instrument!\n@ does not exist. Check the "
               "cable and the port name (rq4x0-update list shows the ports"
            << false;
    QTest::newRow("permission denied")
            << "denied"
            << "Failed to connect to instrument!\n@: Permission denied.\nTo get access, re-plug "
               "the "
               "instrument or run sudo udevadm trigger --subsystem-match=tty (the package's udev "
               "rule opens the port to the user at the machine), or join the dialout group: sudo "
               "usermod -aG dialout $USER, then log out and back in."
            << true;
    // Another program may let go of the port, so it is tried the ten times. The test process
    // holds it, and is named where the system lets the program see it.
    QTest::newRow("busy: its lock file is held")
            << "locked"
            << "Failed to connect to instrument!\n@ is in use by another program (tst_cliinfo, "
               "process $pid). Close it, then try again."
            << true;
    QTest::newRow("busy: the device is open exclusively")
            << "exclusive"
            << "Failed to connect to instrument!\n@ is in use by another program" << true;
}

void CliInfo::openError_namesThePortAndWhatToDo()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QFETCH(bool, retried);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    QString port = instrument.port();
    CliRun cli;
    // As what the program runs: root passes every permission check and may open a device that
    // another holds exclusively.
    const auto runAsNobody = [&] {
        QVERIFY(QFile::setPermissions(instrument.dir.path(),
                                      QFile::permissions(instrument.dir.path())
                                              | QFileDevice::ExeOther | QFileDevice::ExeGroup));
        if (::geteuid() == 0)
            cli.process.setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            });
    };
    QSerialPort holder;
    const QByteArray device = QFile::encodeName(instrument.sim->slavePath());
    if (kind == "file") {
        port = instrument.dir.filePath("firmware.txt");
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == "null") {
        port = "/dev/null";
    } else if (kind == "folder") {
        port = instrument.dir.path();
    } else if (kind == "missing") {
        port = instrument.dir.filePath("ttyNone");
    } else if (kind == "denied") {
        QCOMPARE(::chmod(device.constData(), ::geteuid() == 0 ? 0600 : 0000), 0);
        runAsNobody();
    } else if (kind == "locked") {
        // Under the same name, so that the serial port module's lock file is the same.
        holder.setPortName(port);
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    } else if (kind == "exclusive") {
        // Under another name than the program's: another lock file, the same device.
        holder.setPortName(instrument.sim->slavePath());
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        QCOMPARE(::chmod(device.constData(), 0666), 0);
        runAsNobody();
    }
    error.replace("@", port);
    error.replace("$pid", QString::number(QCoreApplication::applicationPid()));

    QVERIFY(cli.run({ "info", "--port", port, "--json" }));
    QCOMPARE(cli.exitCode, 3);
    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    QStringList errors;
    for (const QJsonObject &event : eventsOf(objects, "error", port))
        errors << event.value("text").toString();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    // Ten attempts take 4.5 s; a port that cannot be there is refused before the first, well
    // within that.
    const double seconds = objects.last().value("seconds").toDouble();
    QVERIFY2(retried ? seconds >= 4.0 : seconds < 2.0, qPrintable(QString::number(seconds)));
    QVERIFY(!hostWrote(*instrument.sim));
}

QTEST_GUILESS_MAIN(CliInfo)
#include "tst_cliinfo.moc"
