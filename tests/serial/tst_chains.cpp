// One chain of open attempts at a time. A new connect or bootloader-entry chain, and closing the
// port, drop whatever the chain before still had scheduled: its next attempt would fail on the
// port the new chain opened (and end in a failure message while connected), or reopen a port
// the user had given up on.
#include "serialfixture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

enum class Action { Open, UpdatePort, Close };

void run(SerialPortIO &io, Action action)
{
    switch (action) {
    case Action::Open:
        io.openPort();
        break;
    case Action::UpdatePort:
        io.openUpdatePort();
        break;
    case Action::Close:
        io.closePort();
        break;
    }
}

// Past the end of any chain started at the beginning: ten attempts and the 100 ms verdict.
constexpr int kChainsOverMs = 5500;

} // namespace

Q_DECLARE_METATYPE(Action)

class Chains : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SerialPortIO::setPortsForTesting(QList<PortDescription> {}); }

    void chain_laterCallDropsPendingOne_data();
    void chain_laterCallDropsPendingOne();
    void chain_quickSecondOpenConnectsOnce();
    void close_dropsPendingBootloaderSignal();
};

void Chains::chain_laterCallDropsPendingOne_data()
{
    QTest::addColumn<Action>("first");
    QTest::addColumn<Action>("second");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("portOpen");
    QTest::addColumn<int>("bootloaderOn");

    // The port is missing at both calls (300 ms apart) and appears at 600 ms.
    QTest::newRow("open, then open") << Action::Open << Action::Open << true << 1 << 0;
    QTest::newRow("open, then close") << Action::Open << Action::Close << false << 0 << 0;
    QTest::newRow("open, then bootloader") << Action::Open << Action::UpdatePort << true << 0 << 1;
    QTest::newRow("bootloader, then open") << Action::UpdatePort << Action::Open << true << 1 << 0;
    QTest::newRow("bootloader, then close")
            << Action::UpdatePort << Action::Close << false << 0 << 0;
}

void Chains::chain_laterCallDropsPendingOne()
{
    QFETCH(Action, first);
    QFETCH(Action, second);
    QFETCH(bool, connected);
    QFETCH(int, portOpen);
    QFETCH(int, bootloaderOn);

    SimulatedInstrument instrument;
    SerialPortIO io;
    aimAt(io, instrument.path());
    io.serialport()->setPortName(instrument.path()); // what the bootloader entry reopens
    QSignalSpy opened(&io, &SerialPortIO::portOpen);
    QSignalSpy message(&io, &SerialPortIO::showMessage);
    QSignalSpy on(&io, &SerialPortIO::bootloaderOn);
    QSignalSpy failed(&io, &SerialPortIO::bootloaderFailed);

    run(io, first);
    // Either way a chain is pending; a missing bootloader port is waited for without spending an
    // attempt.
    QCOMPARE(io.tries(), first == Action::UpdatePort ? 0 : 1);
    QTimer::singleShot(300, &io, [&] { run(io, second); });
    QTimer::singleShot(600, &instrument.sim, [&] { QVERIFY(instrument.start()); });

    QTest::qWait(1500);
    QCOMPARE(io.connected(), connected);
    const int triesOnceSettled = io.tries();
    QTest::qWait(kChainsOverMs - 1500);

    QCOMPARE(io.connected(), connected);
    QCOMPARE(io.tries(), triesOnceSettled);
    QCOMPARE(opened.count(), portOpen);
    QCOMPARE(on.count(), bootloaderOn);
    QCOMPARE(message.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(instrument.sim.isHostOpen(), connected);
}

// A double click on OK while the instrument is still coming up.
void Chains::chain_quickSecondOpenConnectsOnce()
{
    SimulatedInstrument instrument;
    SerialPortIO io;
    aimAt(io, instrument.path());
    QSignalSpy opened(&io, &SerialPortIO::portOpen);
    QSignalSpy message(&io, &SerialPortIO::showMessage);

    io.openPort();
    io.openPort();
    QTimer::singleShot(750, &instrument.sim, [&] { QVERIFY(instrument.start()); });

    QTRY_VERIFY_WITH_TIMEOUT(io.connected(), 5000);
    QTest::qWait(kChainsOverMs);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(message.count(), 0);
    QVERIFY(io.connected());
    QCOMPARE(io.tries(), 2);
}

void Chains::close_dropsPendingBootloaderSignal()
{
    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    SerialPortIO io;
    aimAt(io, instrument.path());
    io.openPort();
    QSignalSpy on(&io, &SerialPortIO::bootloaderOn);

    io.openUpdatePort();
    QVERIFY(io.connected());
    io.closePort();
    QTest::qWait(700);
    QCOMPARE(on.count(), 0);
    QVERIFY(!io.connected());
}

QTEST_GUILESS_MAIN(Chains)
#include "tst_chains.moc"
