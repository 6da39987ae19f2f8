// Reopening the port for the instrument's bootloader: at once, after the instrument came back
// under the same name, or never; and the user's rate coming back with the next connection.
#include "serialfixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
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
    void bootloader_reachesReenumeratedInstrument_data();
    void bootloader_reachesReenumeratedInstrument();
    void bootloader_failedWhenPortNeverReturns_data();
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
// new device under the same name. While its device file is absent no attempt is spent, so one
// that takes longer than the ten attempts would cover (a slow hub, a slow host) is still reached.
void Bootloader::bootloader_reachesReenumeratedInstrument_data()
{
    QTest::addColumn<int>("goneMs");
    QTest::newRow("back after 1.5 s") << 1500;
    QTest::newRow("back after 5 s, beyond the attempts' 4.5 s") << 5000;
}

void Bootloader::bootloader_reachesReenumeratedInstrument()
{
    QFETCH(int, goneMs);
    SimulatedInstrument instrument(instrumentAt38400(goneMs));
    QVERIFY(instrument.start());
    SerialPortIO io;
    QVERIFY(connectTo(io, instrument.path(), kUserRateIndex));

    QSignalSpy vanished(&instrument.sim, &rq4x0sim::Simulator::portVanished);
    QCOMPARE(io.serialport()->write(kUpdateRequest), kUpdateRequest.size());
    QVERIFY(vanished.wait(3000));

    QSignalSpy on(&io, &SerialPortIO::bootloaderOn);
    QSignalSpy failed(&io, &SerialPortIO::bootloaderFailed);
    AttemptLog attempts(io.serialport());
    QElapsedTimer clock;
    clock.start();
    io.openUpdatePort();
    QVERIFY(!io.connected());

    QVERIFY(on.wait(goneMs + 8000));
    const qint64 after = clock.elapsed();
    QVERIFY2(after >= goneMs - 500 && after <= goneMs + 6000, QByteArray::number(after));
    QCOMPARE(attempts.failures.size(), 0);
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

// A port whose device file is gone is waited for (here shortened to 2 s), then the ten attempts
// run; a port that is there but will not open gets the ten attempts at once. Either way one
// verdict, and nothing after it.
void Bootloader::bootloader_failedWhenPortNeverReturns_data()
{
    QTest::addColumn<bool>("deviceFilePresent");
    QTest::addColumn<int>("firstAttemptFromMs");
    QTest::newRow("gone for good") << false << 2000;
    QTest::newRow("there, but not a port") << true << 0;
}

void Bootloader::bootloader_failedWhenPortNeverReturns()
{
    QFETCH(bool, deviceFilePresent);
    QFETCH(int, firstAttemptFromMs);
    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    SerialPortIO io;
    io.setOpenTimingForTesting({ 10, std::chrono::milliseconds(500), std::chrono::milliseconds(100),
                                 std::chrono::milliseconds(2000) });
    QVERIFY(connectTo(io, instrument.path()));
    instrument.sim.stop(); // the port and its name are gone for good
    QTemporaryDir dir;
    if (deviceFilePresent) {
        // A file under the same name: present, and no terminal to open.
        const QString file = dir.filePath(QStringLiteral("notAPort"));
        QFile created(file);
        QVERIFY(created.open(QIODevice::WriteOnly));
        created.close();
        io.serialport()->setPortName(file);
    }

    QSignalSpy on(&io, &SerialPortIO::bootloaderOn);
    QSignalSpy failed(&io, &SerialPortIO::bootloaderFailed);
    QSignalSpy message(&io, &SerialPortIO::showMessage);
    AttemptLog attempts(io.serialport());

    io.openUpdatePort();
    QVERIFY(!io.connected());
    QVERIFY(failed.wait(firstAttemptFromMs + 12000));
    // Ten attempts 500 ms apart, and the verdict 100 ms after the last. A file that is no
    // terminal reports two errors for one attempt.
    attempts.mergeWithin(100);
    QCOMPARE(attempts.failures.size(), 10);
    QVERIFY2(attempts.failures.first() >= firstAttemptFromMs - 100
                     && attempts.failures.first() <= firstAttemptFromMs + 1500,
             QByteArray::number(attempts.failures.first()));
    const qint64 after = attempts.elapsed();
    const qint64 span = attempts.failures.last() - attempts.failures.first();
    QVERIFY2(span >= 4000 && span <= 9000, QByteArray::number(span));
    const qint64 verdictDelay = after - attempts.failures.last();
    QVERIFY2(verdictDelay >= 50, QByteArray::number(verdictDelay));
    QCOMPARE(io.tries(), 10);

    QTest::qWait(1000);
    QCOMPARE(failed.count(), 1);
    attempts.mergeWithin(100);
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
