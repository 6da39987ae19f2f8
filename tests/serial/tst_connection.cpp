// Connecting to the instrument with the user's settings: at once, after retries or not at all,
// reconnecting, and closing.
#include "serialfixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>

namespace {

// First line of the failure message. connect_neverOpens expects a newline and the port's own error
// text after it.
const QString kFailureText = QStringLiteral("Failed to connect to instrument!");

// Built at run time from the C library because the wording depends on platform and locale, so a
// literal here would match on some machines and not on others.
QString missingPortError()
{
    return QString::fromLocal8Bit(std::strerror(ENOENT));
}

} // namespace

// Each test builds its own instrument and SerialPortIO, so no connection state passes from one to
// the next. What they share is the empty port list set in initTestCase, which leaves a manual name
// as the way to reach a port.
class Connection : public QObject
{
    Q_OBJECT

private slots:
    // Discovery must not depend on the machine's own ports.
    void initTestCase() { SerialPortIO::setPortsForTesting(QList<PortDescription> {}); }

    void connect_opensAtOnce_data();
    void connect_opensAtOnce();
    void connect_manualNameOpens_data();
    void connect_manualNameOpens();
    void connect_opensAtThirdAttempt();
    void connect_neverOpens();
    void connect_whileConnectedReopens();
    void openTiming_shortenedForTests();
    void connect_noListEntryMakesNoAttempt_data();
    void connect_noListEntryMakesNoAttempt();
    void close_alwaysEmits_data();
    void close_alwaysEmits();
};

void Connection::connect_opensAtOnce_data()
{
    QTest::addColumn<int>("baudRateIndex");
    QTest::addColumn<int>("baud");
    // Each row pairs an index into the user's rate choice with the line speed it must produce.
    QTest::newRow("9600") << 0 << 9600;
    QTest::newRow("38400") << 1 << 38400;
}

void Connection::connect_opensAtOnce()
{
    QFETCH(int, baudRateIndex);
    QFETCH(int, baud);

    rq4x0sim::Options options;
    // The instrument gets the row's rate as well, so both ends agree on the speed.
    options.queryBaud = baud;
    SimulatedInstrument instrument(options);
    QVERIFY(instrument.start());
    SerialPortIO io;
    aimAt(io, instrument.path());
    io.setBaudRateIndex(baudRateIndex);

    // The spies have to exist before openPort(): the first attempt runs inside that call, and its
    // signals would otherwise be missed.
    QSignalSpy opened(&io, &SerialPortIO::portOpen);
    QSignalSpy connectedChanged(&io, &SerialPortIO::serialConnectedChanged);
    QSignalSpy message(&io, &SerialPortIO::showMessage);

    io.openPort();
    // No event loop has run since openPort(), so these counts show that a port which is present is
    // opened and announced synchronously.
    QCOMPARE(opened.count(), 1);
    QCOMPARE(connectedChanged.count(), 1);
    QVERIFY(io.connected());
    // tries() counts failed attempts, so a success at the first one leaves it at 0.
    QCOMPARE(io.tries(), 0);

    QSerialPort *port = io.serialport();
    // QSerialPort keeps a rate for each direction, hence the two checks.
    QCOMPARE(port->baudRate(QSerialPort::Input), baud);
    QCOMPARE(port->baudRate(QSerialPort::Output), baud);
    QCOMPARE(port->dataBits(), QSerialPort::Data8);
    QCOMPARE(port->stopBits(), QSerialPort::OneStop);
    QCOMPARE(port->parity(), QSerialPort::NoParity);
    QCOMPARE(port->flowControl(), QSerialPort::NoFlowControl);
    QCOMPARE(port->openMode(), QIODevice::ReadWrite);
    // The checks above read what the port object reports; this one takes the speed from the
    // instrument's log of the bytes that arrived.
    QCOMPARE(sendAndSeeBaud(io, instrument.sim, "<WHO>"), baud);

    // Nothing was left scheduled: a stray attempt would fail on the open port.
    QTest::qWait(1200);
    // The 1200 ms wait spans two retry intervals of 500 ms, long enough for a leftover attempt to
    // show in these counts.
    QCOMPARE(io.tries(), 0);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(connectedChanged.count(), 1);
    QCOMPARE(message.count(), 0);
    QVERIFY(io.connected());
}

void Connection::connect_manualNameOpens_data()
{
    QTest::addColumn<bool>("bareName");
    QTest::newRow("full path") << false;
    QTest::newRow("bare name under /dev") << true;
}

void Connection::connect_manualNameOpens()
{
    QFETCH(bool, bareName);

    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    QString name = instrument.path();
    // instrument.path() is a link in a temporary directory, where a bare name could not be
    // resolved, so this row uses the terminal's own path instead.
    if (bareName) {
        // "pts/N": found under /dev like "ttyUSB0" or "cu.usbserial-X".
        name = instrument.sim.slavePath();
        // Guards the cut below, which drops five characters whatever they are: "/dev/pts/3"
        // becomes "pts/3".
        QVERIFY(name.startsWith(QLatin1String("/dev/")));
        name.remove(0, 5);
    }
    SerialPortIO io;
    aimAt(io, name);
    QSignalSpy opened(&io, &SerialPortIO::portOpen);

    io.openPort();
    QCOMPARE(opened.count(), 1);
    QVERIFY(io.connected());
    QCOMPARE(sendAndSeeBaud(io, instrument.sim, "<WHO>"), 9600);
}

void Connection::connect_opensAtThirdAttempt()
{
    SimulatedInstrument instrument;
    SerialPortIO io;
    aimAt(io, instrument.path());
    QSignalSpy opened(&io, &SerialPortIO::portOpen);
    QSignalSpy message(&io, &SerialPortIO::showMessage);

    // Attempts at 0, 500 and 1000 ms; the port appears between the second and the third.
    QTimer::singleShot(750, &instrument.sim, [&] { QVERIFY(instrument.start()); });
    QElapsedTimer clock;
    clock.start();
    io.openPort();
    // The attempt at 0 ms has already failed inside the call, and the retry needs the event loop,
    // which starts turning in the wait below.
    QCOMPARE(opened.count(), 0);

    QVERIFY(opened.wait(5000));
    const qint64 openedAfter = clock.elapsed();
    // The third attempt is due at about 1000 ms. The lower bound sits just under the 750 ms at
    // which the port appears, since that timer was started before the clock; the upper one leaves
    // room for a slow host.
    QVERIFY2(openedAfter >= 700 && openedAfter <= 3000, QByteArray::number(openedAfter));
    QVERIFY(io.connected());
    // The failures at 0 and 500 ms count, the successful third attempt does not.
    QCOMPARE(io.tries(), 2);
    QCOMPARE(message.count(), 0);
    QCOMPARE(sendAndSeeBaud(io, instrument.sim, "<WHO>"), 9600);
}

void Connection::connect_neverOpens()
{
    QTemporaryDir dir;
    SerialPortIO io;
    // The directory exists but nothing is ever created under this name, so each attempt fails with
    // a missing file.
    aimAt(io, dir.filePath(QStringLiteral("ttyRQ460")));
    QSignalSpy opened(&io, &SerialPortIO::portOpen);
    QSignalSpy connectedChanged(&io, &SerialPortIO::serialConnectedChanged);
    QSignalSpy message(&io, &SerialPortIO::showMessage);
    // Connected before openPort(), as the first failure is reported from inside that call.
    AttemptLog attempts(io.serialport());

    io.openPort();
    QCOMPARE(attempts.failures.size(), 1);
    QCOMPARE(io.tries(), 1);

    QVERIFY(message.wait(12000));
    QCOMPARE(attempts.failures.size(), 10);
    for (int i = 1; i < attempts.failures.size(); ++i) {
        const qint64 gap = attempts.failures.at(i) - attempts.failures.at(i - 1);
        QVERIFY2(gap >= 400, QByteArray::number(gap));
    }
    const qint64 span = attempts.failures.last() - attempts.failures.first();
    // Ten attempts have nine gaps: 9 x 500 ms = 4500 ms nominal.
    QVERIFY2(span >= 4000 && span <= 10000, QByteArray::number(span));
    QCOMPARE(message.count(), 1);
    QCOMPARE(message.at(0).at(0).toString(), kFailureText + QLatin1Char('\n') + missingPortError());

    // The chain ends there.
    QTest::qWait(1200);
    QCOMPARE(attempts.failures.size(), 10);
    QCOMPARE(io.tries(), 10);
    QCOMPARE(message.count(), 1);
    QCOMPARE(opened.count(), 0);
    QCOMPARE(connectedChanged.count(), 0);
    QVERIFY(!io.connected());
}

// The attempts and their spacing follow the timing a test sets, for the connection and for the
// bootloader port alike.
void Connection::openTiming_shortenedForTests()
{
    QTemporaryDir dir;
    SerialPortIO io;
    // The defaults are read before they are replaced; the waits in the other tests are worked out
    // from them.
    QCOMPARE(io.openTiming().attempts, 10);
    QCOMPARE(io.openTiming().retryInterval, std::chrono::milliseconds(500));
    // In order: attempts, gap between them, delay from the last failure to the verdict, and how
    // long the bootloader entry waits for a missing device file.
    io.setOpenTimingForTesting({ 3, std::chrono::milliseconds(30), std::chrono::milliseconds(10),
                                 std::chrono::milliseconds(300) });
    aimAt(io, dir.filePath(QStringLiteral("ttyRQ460")));
    QSignalSpy message(&io, &SerialPortIO::showMessage);
    QSignalSpy bootloaderFailed(&io, &SerialPortIO::bootloaderFailed);
    AttemptLog attempts(io.serialport());

    QElapsedTimer clock;
    clock.start();
    io.openPort();
    QVERIFY(message.wait(5000));
    QCOMPARE(attempts.failures.size(), 3);
    QCOMPARE(io.tries(), 3);
    // Attempts at 0, 30 and 60 ms and the verdict 10 ms later take about 70 ms; the default timing
    // would need over 4500 ms and fail here.
    QVERIFY2(clock.elapsed() < 2000, QByteArray::number(clock.elapsed()));

    // Reopens the name the failed connection left on the port. The file is still missing, so the
    // 300 ms wait passes before the attempts begin.
    io.openUpdatePort();
    QVERIFY(bootloaderFailed.wait(5000));
    // The log runs on across both chains: three failures from the connection plus three from the
    // bootloader entry.
    QCOMPARE(attempts.failures.size(), 6);
    QTest::qWait(200);
    QCOMPARE(attempts.failures.size(), 6);
    QCOMPARE(message.count(), 1);
    QCOMPARE(bootloaderFailed.count(), 1);
}

void Connection::connect_whileConnectedReopens()
{
    QList<QByteArray> order; // outlives io, whose destruction closes the port
    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    SerialPortIO io;
    QVERIFY(connectTo(io, instrument.path()));

    // Connected after the first connection is up, so the list records the reopening alone.
    connect(io.serialport(), &QIODevice::aboutToClose, this, [&] { order << "closing"; });
    connect(&io, &SerialPortIO::portOpen, this, [&] { order << "portOpen"; });
    connect(&io, &SerialPortIO::serialConnectedChanged, this,
            [&] { order << "serialConnectedChanged"; });

    // The closing itself emits nothing; the one change signal comes with the reopening.
    io.openPort();
    QCOMPARE(order.size(), 3);
    QCOMPARE(order.first(), "closing");
    // Closing must come first, but the order of the two signals after it is left open.
    QCOMPARE(order.count("portOpen"), 1);
    QCOMPARE(order.count("serialConnectedChanged"), 1);
    QVERIFY(io.connected());
    QCOMPARE(io.tries(), 0);
    QCOMPARE(sendAndSeeBaud(io, instrument.sim, "<WHO>"), 9600);
}

void Connection::connect_noListEntryMakesNoAttempt_data()
{
    QTest::addColumn<bool>("connectedBefore");
    QTest::newRow("from closed") << false;
    QTest::newRow("from connected") << true;
}

void Connection::connect_noListEntryMakesNoAttempt()
{
    QFETCH(bool, connectedBefore);

    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    SerialPortIO io; // an empty list: no entry can be chosen
    if (connectedBefore) {
        QVERIFY(connectTo(io, instrument.path()));
        // With the manual name switched off the port has to come from the list, which is empty,
        // while the earlier connection is still open.
        io.setManualEnabled(false);
    }
    QSignalSpy opened(&io, &SerialPortIO::portOpen);
    QSignalSpy message(&io, &SerialPortIO::showMessage);
    AttemptLog attempts(io.serialport());

    io.openPort();
    // In the connected row this shows that openPort() drops the existing connection even though it
    // finds nothing to open.
    QVERIFY(!io.connected());
    QCOMPARE(io.tries(), 0);
    QTest::qWait(700);
    QCOMPARE(attempts.failures.size(), 0);
    QCOMPARE(io.tries(), 0);
    QCOMPARE(opened.count(), 0);
    QCOMPARE(message.count(), 0);
    QVERIFY(!io.connected());
    // The simulator notices the host's closing in its own time, so this is polled rather than
    // checked once.
    QTRY_VERIFY(!instrument.sim.isHostOpen());
}

void Connection::close_alwaysEmits_data()
{
    QTest::addColumn<bool>("connectedBefore");
    QTest::newRow("closed port") << false;
    QTest::newRow("open port") << true;
}

void Connection::close_alwaysEmits()
{
    QFETCH(bool, connectedBefore);

    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    SerialPortIO io;
    aimAt(io, instrument.path());
    if (connectedBefore) {
        io.openPort();
        QVERIFY(io.connected());
    }
    // Created after the optional connection, so its change signal is not counted.
    QSignalSpy connectedChanged(&io, &SerialPortIO::serialConnectedChanged);
    QSignalSpy closed(&io, &SerialPortIO::portClosed);

    io.closePort();
    // One change signal is due in both rows, even when the port was closed already, while
    // portClosed stays silent.
    QCOMPARE(connectedChanged.count(), 1);
    QCOMPARE(closed.count(), 0);
    QVERIFY(!io.connected());
    QTRY_VERIFY(!instrument.sim.isHostOpen());
}

// Timers and the serial port need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(Connection)
#include "tst_connection.moc"
