// Port discovery on tables of made-up ports: which ports are listed, how they are labelled, the
// change signals and the automatic choice of a lone port.
#include "serial/serialportio.h"
#include "support/ptypair.h"

#include <QSignalSpy>
#include <QtTest>

// Lets a DeviceNaming value travel in a QVariant, which is how QtTest stores the cells of the
// "naming" column.
Q_DECLARE_METATYPE(DeviceNaming)

namespace {

// The USB vendor ID of the maker and the product IDs of its instruments, written out here rather
// than taken from the code under test, so that a wrong constant there cannot go unnoticed.
constexpr quint16 kMaker = 0x2e4c;
constexpr quint16 kRq410 = 0x0410;
constexpr quint16 kRq460 = 0x0460;
// Differs from kMaker, so a row can pair it with kRq460 and show that the product ID alone does
// not make a port an instrument.
constexpr quint16 kOtherVendor = 0x0403;
constexpr quint16 kOtherProduct = 0x6001;

using Ports = QList<PortDescription>;

// Three listed ports, so that a selection index of 2 can be set before the discovery under test.
const Ports kThreeAdapters = {
    { "cu.usbserial-1", "one", kOtherVendor, kOtherProduct },
    { "cu.usbserial-2", "two", kOtherVendor, kOtherProduct },
    { "cu.usbserial-3", "three", kOtherVendor, kOtherProduct },
};

} // namespace

// The port table is static state of SerialPortIO, shared by its objects. A test therefore sets the
// table before it constructs the object whose first listing it checks.
class Discovery : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this after each test function and after each data row, also when one fails, so a
    // made-up table does not reach the next one.
    void cleanup() { SerialPortIO::setPortsForTesting(std::nullopt); }

    void discovery_listsLabelsAndSelects_data();
    void discovery_listsLabelsAndSelects();
    void discovery_constructorSeesTheTable();
    void discovery_hostNaming();
};

void Discovery::discovery_listsLabelsAndSelects_data()
{
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<DeviceNaming>("naming");
    QTest::addColumn<bool>("portOpen"); // the port object is open during the discovery
    // A label is the index in the list, the port name, then the model for an instrument or the
    // description for another adapter. Ports left out take no number: with ttyS0 skipped in
    // "enumeration order kept", cu.usbmodem2 is number 1.
    QTest::addColumn<QStringList>("labels");
    // One is expected for each recognised port, even a dial-in device that is then left out of the
    // list. Emptying the old list adds none: "no ports" replaces three entries and expects 0.
    QTest::addColumn<int>("changes"); // portNamesChanged() emissions
    // True when exactly one port ends up listed and the port object is closed. It is also the
    // expected return value of findUSBSerialPort().
    QTest::addColumn<bool>("selects");

    const auto mac = DeviceNaming::CallUpAndDialIn;
    const auto linux = DeviceNaming::CallUpOnly;

    QTest::newRow("no ports") << Ports {} << mac << false << QStringList {} << 0 << false;
    QTest::newRow("lone RQ-460 on a call-up device")
            << Ports { { "cu.usbmodem1421", "RQ-460 USB", kMaker, kRq460 } } << mac << false
            << QStringList { "0 - cu.usbmodem1421 RQ-460" } << 1 << true;
    QTest::newRow("lone RQ-460 on its dial-in device")
            << Ports { { "tty.usbmodem1421", "RQ-460 USB", kMaker, kRq460 } } << mac << false
            << QStringList {} << 1 << false;
    QTest::newRow("dial-in device under Linux naming")
            << Ports { { "tty.usbmodem1421", "RQ-460 USB", kMaker, kRq460 } } << linux << false
            << QStringList { "0 - tty.usbmodem1421 RQ-460" } << 1 << true;
    QTest::newRow("Linux ACM device") << Ports { { "ttyACM0", "", kMaker, kRq410 } } << linux
                                      << false << QStringList { "0 - ttyACM0 RQ-410" } << 1 << true;
    // The dial-in twin comes first, yet the call-up device is number 0 and counts as a lone port:
    // two signals, one label, one selection.
    QTest::newRow("both twins of an RQ-460")
            << Ports { { "tty.usbmodem7", "", kMaker, kRq460 },
                       { "cu.usbmodem7", "", kMaker, kRq460 } }
            << mac << false << QStringList { "0 - cu.usbmodem7 RQ-460" } << 2 << true;
    QTest::newRow("RQ-410 and a mixed-case Serial adapter")
            << Ports { { "cu.usbmodem1", "RQ-410 USB", kMaker, kRq410 },
                       { "cu.USBSerial-A1", "FT232R USB UART", kOtherVendor, kOtherProduct } }
            << mac << false
            << QStringList { "0 - cu.usbmodem1 RQ-410", "1 - cu.USBSerial-A1 FT232R USB UART" } << 2
            << false;
    QTest::newRow("enumeration order kept")
            << Ports { { "cu.usbserial-A", "FT", kOtherVendor, kOtherProduct },
                       { "ttyS0", "", 0, 0 },
                       { "cu.usbmodem2", "", kMaker, kRq460 } }
            << mac << false << QStringList { "0 - cu.usbserial-A FT", "1 - cu.usbmodem2 RQ-460" }
            << 2 << false;
    // Both identifiers are 0, so the name alone gets this port listed, and neither the prefix nor
    // "serial" may depend on case.
    QTest::newRow("upper-case CU. and SERIAL")
            << Ports { { "CU.SERIAL-9", "adapter", 0, 0 } } << mac << false
            << QStringList { "0 - CU.SERIAL-9 adapter" } << 1 << true;
    QTest::newRow("maker's vendor, other product, named serial")
            << Ports { { "cu.usbserial-9", "Tavrix cable", kMaker, 0x0001 } } << mac << false
            << QStringList { "0 - cu.usbserial-9 Tavrix cable" } << 1 << true;
    // Linux naming hides no recognised port, so the empty list here, like the 0 signals, can only
    // mean that the port was not recognised.
    QTest::newRow("maker's vendor, other product, not named serial")
            << Ports { { "cu.usbmodem9", "Tavrix cable", kMaker, 0x0001 } } << linux << false
            << QStringList {} << 0 << false;
    QTest::newRow("other vendor with an instrument's product ID")
            << Ports { { "cu.usbmodem3", "clone", kOtherVendor, kRq460 } } << linux << false
            << QStringList {} << 0 << false;
    // The dial-in rule holds for adapters found by name as well as for instruments.
    QTest::newRow("serial adapter's dial-in device")
            << Ports { { "tty.usbserial-4", "FT", kOtherVendor, kOtherProduct } } << mac << false
            << QStringList {} << 1 << false;
    QTest::newRow("ports without identifiers or serial in the name")
            << Ports { { "cu.Bluetooth-Incoming-Port", "", 0, 0 }, { "ttyS0", "", 0, 0 } } << mac
            << false << QStringList {} << 0 << false;
    // The space before the description stays even when nothing follows it.
    QTest::newRow("empty description") << Ports { { "cu.usbserial-X", "", 0, 0 } } << mac << false
                                       << QStringList { "0 - cu.usbserial-X " } << 1 << true;
    // Same device as the first lone RQ-460 row: an open port changes the selection, not the
    // listing.
    QTest::newRow("lone port while the port is open")
            << Ports { { "cu.usbmodem1421", "", kMaker, kRq460 } } << mac << true
            << QStringList { "0 - cu.usbmodem1421 RQ-460" } << 1 << false;
}

void Discovery::discovery_listsLabelsAndSelects()
{
    QFETCH(Ports, ports);
    QFETCH(DeviceNaming, naming);
    QFETCH(bool, portOpen);
    QFETCH(QStringList, labels);
    QFETCH(int, changes);
    QFETCH(bool, selects);

    // A previous discovery with a selection beyond the end of most tables: a discovery that does
    // not select must leave it alone.
    SerialPortIO::setPortsForTesting(kThreeAdapters, DeviceNaming::CallUpAndDialIn);
    // The constructor already lists the table set above, which is what makes index 2 a valid
    // choice on the next line.
    SerialPortIO io;
    io.setSelectedPortIndex(2);
    QCOMPARE(io.selectedPortIndex(), 2);

    PtyPair pty;
    if (portOpen) {
        QVERIFY(pty.isValid());
        io.serialport()->setPortName(pty.slavePath());
        QVERIFY(io.serialport()->open(QIODevice::ReadWrite));
    }

    // The object keeps its old list until findUSBSerialPort() runs, so the signals counted below
    // come from that call.
    SerialPortIO::setPortsForTesting(ports, naming);
    // The list is rebuilt each time, numbered from 0 again.
    for (int round = 0; round < 2; ++round) {
        // Fresh spies start each round at 0. The second round expects the same counts, so a lone
        // port is announced again although index 0 is already selected.
        QSignalSpy names(&io, &SerialPortIO::portNamesChanged);
        QSignalSpy port(&io, &SerialPortIO::selectedPortChanged);
        QSignalSpy index(&io, &SerialPortIO::selectedPortIndexChanged);
        QList<QByteArray> order;
        // Two spies count separately and cannot tell which signal came first, so both connections
        // append to one list.
        QMetaObject::Connection a =
                connect(&io, &SerialPortIO::selectedPortChanged, this, [&] { order << "port"; });
        QMetaObject::Connection b = connect(&io, &SerialPortIO::selectedPortIndexChanged, this,
                                            [&] { order << "index"; });

        QCOMPARE(io.findUSBSerialPort(), selects);
        // The lambdas hold a reference to order, which ends with this round, while io lives on
        // into the next.
        disconnect(a);
        disconnect(b);

        QCOMPARE(io.portNames(), labels);
        QCOMPARE(names.count(), changes);
        QCOMPARE(port.count(), selects ? 1 : 0);
        QCOMPARE(index.count(), selects ? 1 : 0);
        if (selects)
            QCOMPARE(order, QList<QByteArray>({ "port", "index" }));
        // Without a selection the index stays 2 even when the new list is shorter or empty.
        QCOMPARE(io.selectedPortIndex(), selects ? 0 : 2);
        QCOMPARE(io.connected(), portOpen);
    }
}

void Discovery::discovery_constructorSeesTheTable()
{
    // No findUSBSerialPort() call follows: construction alone has to produce the list.
    SerialPortIO::setPortsForTesting(
            Ports { { "cu.usbmodem1", "", kMaker, kRq410 },
                    { "cu.usbserial-2", "FT232R USB UART", kOtherVendor, kOtherProduct } },
            DeviceNaming::CallUpAndDialIn);
    SerialPortIO io;
    QCOMPARE(io.portNames(),
             QStringList({ "0 - cu.usbmodem1 RQ-410", "1 - cu.usbserial-2 FT232R USB UART" }));
    // With two ports listed none is chosen, so 0 is only the starting index and the selected port
    // name is still empty.
    QCOMPARE(io.selectedPortIndex(), 0);
    QCOMPARE(io.selectedPort(), QString());
    // Choosing an entry works on the listed ports.
    QSignalSpy index(&io, &SerialPortIO::selectedPortIndexChanged);
    io.setSelectedPortIndex(1);
    QCOMPARE(index.count(), 1);
    QCOMPARE(io.selectedPortIndex(), 1);
}

// Linux has no call-up/dial-in pairs: its naming lists every candidate. macOS keeps the rule.
void Discovery::discovery_hostNaming()
{
    // One name of each style, so the two namings give different lists: where ttyACM0 is dropped,
    // cu.usbmodem5 moves up from number 1 to 0.
    const Ports ports { { "ttyACM0", "", kMaker, kRq460 }, { "cu.usbmodem5", "", kMaker, kRq410 } };
    // The naming argument is left out on purpose, so the list has to follow the host's own.
    SerialPortIO::setPortsForTesting(ports);
    SerialPortIO io;
#ifdef Q_OS_MACOS
    QCOMPARE(hostDeviceNaming(), DeviceNaming::CallUpAndDialIn);
    QCOMPARE(io.portNames(), QStringList({ "0 - cu.usbmodem5 RQ-410" }));
#else
    QCOMPARE(hostDeviceNaming(), DeviceNaming::CallUpOnly);
    QCOMPARE(io.portNames(), QStringList({ "0 - ttyACM0 RQ-460", "1 - cu.usbmodem5 RQ-410" }));
#endif
}

QTEST_GUILESS_MAIN(Discovery)
#include "tst_discovery.moc"
