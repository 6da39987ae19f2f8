// Reopening the port for the instrument's bootloader: at once, after the instrument came back
// under the same name, or never; and the user's rate coming back with the next connection.
#include "serialfixture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// host -> firmware: switch to the bootloader (the instrument restarts into it)
const QByteArray kUpdateRequest = "<RQ460><PROGRAM>TRUE</PROGRAM></RQ460>";
// host -> bootloader: sync, answered with 0xAA
const QByteArray kSync(1, '\x0D');
constexpr char kSyncAck = char(0xAA);

constexpr int kUserRateIndex = 1; // 38400: anything but the bootloader's rate
constexpr int kUserRate = 38400;

rq4x0sim::Options instrumentAt38400(int reenumerateDelayMs = -1)
{
    rq4x0sim::Options options;
    options.queryBaud = kUserRate;
    options.reenumerateDelayMs = reenumerateDelayMs;
    return options;
}

} // namespace

class Bootloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SerialPortIO::setPortsForTesting(QList<PortDescription> {}); }

    void bootloader_onShortlyAfterReopen();
    void bootloader_reachesReenumeratedInstrument();
    void bootloader_failedWhenPortNeverReturns();
    void connect_afterBootloaderUsesTheUserRate();
};

void Bootloader::bootloader_onShortlyAfterReopen()
{
    SimulatedInstrument instrument(instrumentAt38400());
    QVERIFY(instrument.start());
    SerialPortIO io;
    QVERIFY(connectTo(io, instrument.path(), kUserRateIndex));

    QSignalSpy on(&io, &SerialPortIO::bootloaderOn);
    QSignalSpy failed(&io, &SerialPortIO::bootloaderFailed);
    QSignalSpy opened(&io, &SerialPortIO::portOpen);
    QSignalSpy connectedChanged(&io, &SerialPortIO::serialConnectedChanged);
    QSignalSpy closing(io.serialport(), &QIODevice::aboutToClose);
    QElapsedTimer clock;
    clock.start();

    io.openUpdatePort();
    QCOMPARE(closing.count(), 1);
    QVERIFY(io.connected());
    QCOMPARE(on.count(), 0); // announced later, not from inside the call
    QVERIFY(on.wait(3000));
    const qint64 after = clock.elapsed();
    QVERIFY2(after >= 50 && after <= 2000, QByteArray::number(after));

    QCOMPARE(io.serialport()->baudRate(QSerialPort::Input), rq4x0sim::kBootloaderBaud);
    QCOMPARE(io.serialport()->baudRate(QSerialPort::Output), rq4x0sim::kBootloaderBaud);
    QCOMPARE(sendAndSeeBaud(io, instrument.sim, kSync), rq4x0sim::kBootloaderBaud);
    QCOMPARE(io.baudRateIndex(), kUserRateIndex);
    QCOMPARE(io.property("baudRateIndex").toInt(), kUserRateIndex);
    QCOMPARE(io.tries(), 0);

    QTest::qWait(700);
    QCOMPARE(on.count(), 1);
    QCOMPARE(failed.count(), 0);
    // The bootloader path has signals of its own; the connection signals stay quiet.
    QCOMPARE(opened.count(), 0);
    QCOMPARE(connectedChanged.count(), 0);
}

// As in an update: the instrument drops off the bus on the update request and comes back as a
// new device under the same name, which the retries reach.
void Bootloader::bootloader_reachesReenumeratedInstrument()
{
    SimulatedInstrument instrument(instrumentAt38400(1500));
    QVERIFY(instrument.start());
    SerialPortIO io;
    QVERIFY(connectTo(io, instrument.path(), kUserRateIndex));

    QSignalSpy vanished(&instrument.sim, &rq4x0sim::Simulator::portVanished);
    QCOMPARE(io.serialport()->write(kUpdateRequest), kUpdateRequest.size());
    QVERIFY(vanished.wait(3000));

    QSignalSpy on(&io, &SerialPortIO::bootloaderOn);
    QSignalSpy failed(&io, &SerialPortIO::bootloaderFailed);
    QElapsedTimer clock;
    clock.start();
    io.openUpdatePort();
    QVERIFY(!io.connected());

    QVERIFY(on.wait(8000));
    const qint64 after = clock.elapsed();
    QVERIFY2(after >= 1000 && after <= 6000, QByteArray::number(after));
    QVERIFY(io.tries() >= 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(instrument.sim.mode(), rq4x0sim::Simulator::Mode::Bootloader);

    // The bootloader understands only its own rate: it answers the sync.
    QSerialPort *port = io.serialport();
    QCOMPARE(port->write(kSync), 1);
    QTRY_VERIFY_WITH_TIMEOUT(port->bytesAvailable() > 0, 5000);
    QCOMPARE(port->readAll(), QByteArray(1, kSyncAck));
    QCOMPARE(baudSeenFor(instrument.sim, kSync), rq4x0sim::kBootloaderBaud);
    QCOMPARE(io.baudRateIndex(), kUserRateIndex);
}

void Bootloader::bootloader_failedWhenPortNeverReturns()
{
    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    SerialPortIO io;
    QVERIFY(connectTo(io, instrument.path()));
    instrument.sim.stop(); // the port and its name are gone for good

    QSignalSpy on(&io, &SerialPortIO::bootloaderOn);
    QSignalSpy failed(&io, &SerialPortIO::bootloaderFailed);
    QSignalSpy message(&io, &SerialPortIO::showMessage);
    AttemptLog attempts(io.serialport());

    io.openUpdatePort();
    QVERIFY(!io.connected());
    QVERIFY(failed.wait(12000));
    // Ten attempts 500 ms apart, and the verdict 100 ms after the last.
    const qint64 after = attempts.elapsed();
    QVERIFY2(after >= 4000 && after <= 10000, QByteArray::number(after));
    QCOMPARE(attempts.failures.size(), 10);
    const qint64 verdictDelay = after - attempts.failures.last();
    QVERIFY2(verdictDelay >= 50, QByteArray::number(verdictDelay));
    QCOMPARE(io.tries(), 10);

    QTest::qWait(1000);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(attempts.failures.size(), 10);
    QCOMPARE(on.count(), 0);
    QCOMPARE(message.count(), 0); // the window has its own texts for this
    QVERIFY(!io.connected());
}

// The bootloader's rate lasts until the next connection applies the user's own again.
void Bootloader::connect_afterBootloaderUsesTheUserRate()
{
    SimulatedInstrument instrument(instrumentAt38400());
    QVERIFY(instrument.start());
    SerialPortIO io;
    aimAt(io, instrument.path());
    io.setBaudRateIndex(kUserRateIndex);
    io.openPort();
    QSignalSpy on(&io, &SerialPortIO::bootloaderOn);
    io.openUpdatePort();
    QVERIFY(on.wait(3000));
    QCOMPARE(io.serialport()->baudRate(), rq4x0sim::kBootloaderBaud);

    QSignalSpy opened(&io, &SerialPortIO::portOpen);
    io.openPort();
    QCOMPARE(opened.count(), 1);
    QCOMPARE(io.serialport()->baudRate(QSerialPort::Input), kUserRate);
    QCOMPARE(io.serialport()->baudRate(QSerialPort::Output), kUserRate);
    QCOMPARE(sendAndSeeBaud(io, instrument.sim, "<WHO>"), kUserRate);
}

QTEST_GUILESS_MAIN(Bootloader)
#include "tst_bootloader.moc"
