// rq4x0-update as a person at a terminal meets it: the live progress line within the terminal's
// width, the confirmation asked on the terminal, and --quiet.
#include "clirun.h"
#include "support/ptypair.h"

#include "sim/fault.h"

#include <QCryptographicHash>
#include <QProcessEnvironment>
#include <QTimer>
#include <QtTest>

#include <optional>

using rq4x0sim::Fault;

class CliTerminal : public QObject
{
    Q_OBJECT

private slots:
    void liveLine_fitsTheTerminal_data();
    void liveLine_fitsTheTerminal();
    void confirmation_onTerminal_data();
    void confirmation_onTerminal();
    void quiet_printsOnlyErrorsAndTheResult_data();
    void quiet_printsOnlyErrorsAndTheResult();
};

void CliTerminal::liveLine_fitsTheTerminal_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("noColor");

    QTest::newRow("colour") << "xterm-256color" << false;
    QTest::newRow("NO_COLOR") << "xterm-256color" << true;
    QTest::newRow("TERM=dumb") << "dumb" << false;
}

// An update on an 80-column terminal, with a port name long enough to crowd the line: no line
// wraps, and the percent, the rate and the time left are there to the end of the transfer.
void CliTerminal::liveLine_fitsTheTerminal()
{
    QFETCH(QString, term);
    QFETCH(bool, noColor);
    // As long as a /dev/serial/by-id name.
    SimInstrument instrument(SimInstrument::quick(), "usb-TAVRIX_RQ-460_46001234-if00");
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    PtyPair terminal;
    QVERIFY(terminal.isValid());
    QVERIFY(terminal.setWindowSize(80, 24));

    CliRun cli;
    cli.process.setStandardOutputFile(terminal.slavePath());
    cli.process.setStandardErrorFile(terminal.slavePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERM", term);
    environment.remove("NO_COLOR");
    if (noColor)
        environment.insert("NO_COLOR", "1");
    cli.process.setProcessEnvironment(environment);
    // The terminal is read as the program writes, or its writes would stall on a full buffer.
    QByteArray screen;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, &reader,
                     [&] { screen += terminal.readAvailable(); });
    reader.start(5);
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6", "--yes" }
              + CliRun::fastPace());
    QVERIFY(cli.wait(120000));
    QTest::qWait(100);
    reader.stop();
    screen += terminal.readAvailable();
    QCOMPARE(cli.exitCode, 0);

    if (term == "dumb") {
        // No cursor movement and no colour: the plain lines of a log.
        QVERIFY2(!screen.contains('\x1b'), screen.right(2000).constData());
        QVERIFY(screen.contains(instrument.port().toUtf8() + ": 100% 146656/146656 bytes"));
        return;
    }
    QCOMPARE(screen.contains("\x1b[32m"), !noColor); // the result line, in green
    const QRegularExpression escapes("\x1b\\[[0-9;]*[A-Za-z]");
    int withTimeLeft = 0;
    for (const QByteArray &row : screen.split('\n')) {
        // What stays on the screen of a row is what follows its last clearing.
        QString text = QString::fromUtf8(row.mid(row.lastIndexOf("\r\x1b[2K") + 1));
        text.remove(escapes);
        if (text.startsWith("PORT "))
            break; // the table at the end, which may wrap
        // Lines that scroll ("port: ...") may wrap; the live ones ("port  ...") are redrawn.
        if (!text.startsWith(instrument.port() + "  ") && !text.startsWith("..."))
            continue;
        QVERIFY2(text.size() < 80,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(text.size()).arg(text)));
        // Once blocks came back, the rate is known, and with it the time left.
        if (!text.contains("B/s") || text.contains(" 100%"))
            continue;
        QVERIFY2(QRegularExpression(" \\d+%  .*B/s  \\d+(m\\d\\d)?s left").match(text).hasMatch(),
                 qPrintable(text));
        ++withTimeLeft;
    }
    // A redraw for each block echoed.
    QVERIFY2(withTimeLeft > 100, qPrintable(QString::number(withTimeLeft)));
}

void CliTerminal::confirmation_onTerminal_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("updated");

    QTest::newRow("yes") << QByteArray("y\n") << 0 << true;
    QTest::newRow("Yes, typed out") << QByteArray("Yes\n") << 0 << true;
    QTest::newRow("no") << QByteArray("n\n") << 1 << false;
    QTest::newRow("just Return") << QByteArray("\n") << 1 << false;
}

void CliTerminal::confirmation_onTerminal()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(bool, updated);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    PtyPair terminal;
    QVERIFY(terminal.isValid());

    CliRun cli;
    cli.process.setStandardInputFile(terminal.slavePath());
    cli.start(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6" }
              + CliRun::fastPace());
    // The question names the instrument and the version, and waits for the answer.
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("[y/N]"), 20000);
    QVERIFY2(cli.err.contains("Do you want to update to version 1.0.6?"), cli.err.constData());
    QVERIFY2(cli.err.contains("46001234"), cli.err.constData());
    const QByteArray sha256 =
            QCryptographicHash::hash(embeddedImage("1.0.6"), QCryptographicHash::Sha256).toHex();
    QVERIFY2(cli.err.contains("Image 1.0.6: 146656 bytes, SHA-256 " + sha256), cli.err.constData());
    QTest::qWait(700);
    QVERIFY(!cli.finished);
    QCOMPARE(instrument.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
    terminal.send(answer);
    QVERIFY(cli.wait(120000));
    QCOMPARE(cli.exitCode, code);
    QCOMPARE(instrument.sim->installedVersion(),
             updated ? QStringLiteral("1.0.6") : QStringLiteral("1.0.4"));
    if (!updated)
        QCOMPARE(instrument.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
}

void CliTerminal::quiet_printsOnlyErrorsAndTheResult_data()
{
    // "@" stands for the instrument's port, "@missing" for a path where there is none.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // the start of the port's first error line; empty: none

    const QStringList update { "update", "--firmware", "1.0.6", "--yes", "--quiet" };
    QTest::newRow("info") << QStringList { "info", "--port", "@", "--quiet" } << QString() << 0
                          << QString();
    QTest::newRow("info, no such port") << QStringList { "info", "--port", "@missing", "-q" }
                                        << QString() << 3 << "Failed to connect to instrument!";
    QTest::newRow("update") << update + QStringList { "--port", "@" } << QString() << 0
                            << QString();
    QTest::newRow("update fails") << update + QStringList { "--port", "@" } << "echo-corrupt@data:3"
                                  << 8 << "Problem transfering data - Failed to update firmware.";
}

// With --quiet a run says nothing of its progress: each error once, on standard error, and the
// table of results on standard output.
void CliTerminal::quiet_printsOnlyErrorsAndTheResult()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, error);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const std::optional<Fault> spoil = rq4x0sim::parseFault(fault);
    QVERIFY(fault.isEmpty() || (spoil && instrument.sim->injectFault(*spoil)));
    const QString port =
            arguments.contains("@missing") ? instrument.dir.filePath("ttyNone") : instrument.port();
    arguments.replaceInStrings(QRegularExpression("^@(missing)?$"), port);

    CliRun cli;
    QVERIFY(cli.run(arguments + CliRun::fastPace(), 120000));
    QCOMPARE(cli.exitCode, code);
    const QStringList out = cli.outLines();
    QCOMPARE(out.size(), 2);
    QVERIFY2(out.at(0).startsWith("PORT "), cli.out.constData());
    QVERIFY2(out.at(1).startsWith(port + QLatin1Char(' ')), cli.out.constData());
    const QStringList err = cli.errLines();
    if (error.isEmpty()) {
        QVERIFY2(err.isEmpty(), cli.err.constData());
    } else {
        QVERIFY2(!err.isEmpty() && err.at(0).startsWith(port + QStringLiteral(": ERROR: ") + error),
                 cli.err.constData());
        for (const QString &line : err)
            QVERIFY2(line.startsWith(port + QStringLiteral(": ERROR: ")), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(CliTerminal)
#include "tst_cliterminal.moc"
