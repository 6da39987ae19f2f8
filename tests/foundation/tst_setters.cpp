// The property setters of both QML-facing classes, and the state of freshly made objects. The
// window relies on which setters emit on an unchanged value and which compare first.
#include "serial/serialportio.h"
#include "updater/serialupdater.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Builds the object a table row names. Any name other than SerialPortIO gives a SerialUpdater, so
// a misspelt class name surfaces only later, when the property is not found on it.
std::unique_ptr<QObject> makeObject(const QString &className)
{
    if (className == QLatin1String("SerialPortIO"))
        return std::make_unique<SerialPortIO>();
    return std::make_unique<SerialUpdater>();
}

// indexOfProperty() returns -1 for an unknown name, and property(-1) is then an invalid
// QMetaProperty, which the caller has to check with isValid().
QMetaProperty propertyOf(const QObject &object, const char *name)
{
    const QMetaObject *meta = object.metaObject();
    return meta->property(meta->indexOfProperty(name));
}

} // namespace

// The rules sit in one data-driven test; the separate slots cover what a single write to a single
// property cannot show, such as the effect on the port or the signals of neighbouring properties.
// Every object is created inside its test, so the state carried from one test to the next is the
// static port list set in initTestCase().
class SetterRules : public QObject
{
    Q_OBJECT

private slots:
    // The machine's own serial ports must not decide what a fresh object looks like.
    void initTestCase() { SerialPortIO::setPortsForTesting(QList<PortDescription> {}); }
    void cleanupTestCase() { SerialPortIO::setPortsForTesting(std::nullopt); }
    void setter_emitsAndStoresByRule_data();
    void setter_emitsAndStoresByRule();
    void titleSecondIdenticalNameEmitsAgain();
    void baudRateIndexConfiguresThePort();
    void selectedPortIndexIgnoredWithoutPorts();
    void freshSerialPortIO();
    void freshSerialUpdater();
    void readOnlyListsNeverSignal();
};

// Each row makes one write to a fresh object. The before column brings it to a starting value,
// emits counts the notify signals of that one write, and stored is what reading the property gives
// afterwards, which differs from written when the setter refuses or reformats the value. For
// example, writing the title rq460 expects one signal and RQ-460 stored.
void SetterRules::setter_emitsAndStoresByRule_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariantList>("before"); // written before the spy starts
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<int>("emits");
    QTest::addColumn<QVariant>("stored");

    const QString io = QStringLiteral("SerialPortIO");
    const QString up = QStringLiteral("SerialUpdater");
    const QVariantList none;

    // SerialPortIO: text and flag setters compare, index setters check the range only.
    QTest::newRow("buffer unchanged")
            << io << QByteArray("buffer") << none << QVariant("") << 0 << QVariant("");
    QTest::newRow("buffer new") << io << QByteArray("buffer") << none << QVariant("abc") << 1
                                << QVariant("abc");
    QTest::newRow("manual name unchanged") << io << QByteArray("manualPortName") << none
                                           << QVariant("COM1") << 0 << QVariant("COM1");
    QTest::newRow("manual name new") << io << QByteArray("manualPortName") << none
                                     << QVariant("/dev/ttyUSB0") << 1 << QVariant("/dev/ttyUSB0");
    QTest::newRow("manual flag unchanged")
            << io << QByteArray("manualEnabled") << none << QVariant(false) << 0 << QVariant(false);
    QTest::newRow("manual flag new")
            << io << QByteArray("manualEnabled") << none << QVariant(true) << 1 << QVariant(true);
    // 0 is already the index of a fresh object, yet one signal is expected: being in range is
    // enough.
    QTest::newRow("baud index same")
            << io << QByteArray("baudRateIndex") << none << QVariant(0) << 1 << QVariant(0);
    QTest::newRow("baud index new")
            << io << QByteArray("baudRateIndex") << none << QVariant(1) << 1 << QVariant(1);
    // Two rates exist, so 0 and 1 are the valid indexes. Starting from 1 shows that a refused
    // write keeps the current index and does not fall back to 0.
    QTest::newRow("baud index 2") << io << QByteArray("baudRateIndex") << QVariantList { 1 }
                                  << QVariant(2) << 0 << QVariant(1);
    QTest::newRow("baud index -1")
            << io << QByteArray("baudRateIndex") << none << QVariant(-1) << 0 << QVariant(0);

    // SerialUpdater: most setters store and emit on every write.
    QTest::newRow("firmware index same")
            << up << QByteArray("binaryFileIndex") << none << QVariant(0) << 1 << QVariant(0);
    QTest::newRow("firmware index 1")
            << up << QByteArray("binaryFileIndex") << none << QVariant(1) << 1 << QVariant(1);
    QTest::newRow("firmware index -1") << up << QByteArray("binaryFileIndex") << QVariantList { 1 }
                                       << QVariant(-1) << 0 << QVariant(1);
    QTest::newRow("firmware index 2")
            << up << QByteArray("binaryFileIndex") << none << QVariant(2) << 0 << QVariant(0);
    QTest::newRow("version unchanged") << up << QByteArray("embver") << QVariantList { "1.0.4" }
                                       << QVariant("1.0.4") << 1 << QVariant("1.0.4");
    QTest::newRow("version empty")
            << up << QByteArray("embver") << none << QVariant("") << 1 << QVariant("");
    QTest::newRow("serial number unchanged")
            << up << QByteArray("tavrixSerialNum") << QVariantList { "46001234" }
            << QVariant("46001234") << 0 << QVariant("46001234");
    QTest::newRow("serial number new") << up << QByteArray("tavrixSerialNum") << none
                                       << QVariant("46001234") << 1 << QVariant("46001234");
    // The title setter rewrites a model name into its display form, so the value read back is not
    // the one written.
    QTest::newRow("title rq460") << up << QByteArray("title") << none << QVariant("rq460") << 1
                                 << QVariant("RQ-460");
    QTest::newRow("title mixed case")
            << up << QByteArray("title") << none << QVariant("Rq410") << 1 << QVariant("RQ-410");
    // Text without rq is ignored and the earlier title stays. An empty string, in the next row,
    // clears it instead.
    QTest::newRow("title without rq") << up << QByteArray("title") << QVariantList { "rq460" }
                                      << QVariant("abc") << 0 << QVariant("RQ-460");
    QTest::newRow("title empty clears") << up << QByteArray("title") << QVariantList { "rq460" }
                                        << QVariant("") << 1 << QVariant("");
    QTest::newRow("title empty on empty")
            << up << QByteArray("title") << none << QVariant("") << 0 << QVariant("");
    // The written text matches the stored display form exactly, so nothing is emitted; the raw
    // form rq460 would emit again, see titleSecondIdenticalNameEmitsAgain().
    QTest::newRow("title equal to stored") << up << QByteArray("title") << QVariantList { "rq460" }
                                           << QVariant("RQ-460") << 0 << QVariant("RQ-460");
    QTest::newRow("connected flag same") << up << QByteArray("tavrixConnected") << none
                                         << QVariant(false) << 1 << QVariant(false);
    QTest::newRow("error text same")
            << up << QByteArray("errorMessage") << none << QVariant("") << 1 << QVariant("");
    QTest::newRow("message same") << up << QByteArray("message") << QVariantList { "x" }
                                  << QVariant("x") << 1 << QVariant("x");
    QTest::newRow("percent same") << up << QByteArray("percent") << none << QVariant("0.0") << 1
                                  << QVariant("0.0");
    QTest::newRow("update mode same")
            << up << QByteArray("updateModeOn") << none << QVariant(false) << 1 << QVariant(false);
}

// Works by property name through the meta-object, much as QML reaches the setters, so one body
// serves both classes.
void SetterRules::setter_emitsAndStoresByRule()
{
    QFETCH(QString, className);
    QFETCH(QByteArray, property);
    QFETCH(QVariantList, before);
    QFETCH(QVariant, written);
    QFETCH(int, emits);
    QFETCH(QVariant, stored);

    auto object = makeObject(className);
    const QMetaProperty meta = propertyOf(*object, property.constData());
    // A wrong name must stop the row here: setProperty() on an undeclared name would create a
    // dynamic property, and the value would read back without a setter having run.
    QVERIFY(meta.isValid());
    QVERIFY(meta.isWritable());
    for (const QVariant &value : before)
        QVERIFY(object->setProperty(property.constData(), value));

    // Created after the preparing writes, so that their signals are not counted. The spy takes the
    // notify signal from the property itself, and isValid() fails when there is none.
    QSignalSpy spy(object.get(), meta.notifySignal());
    QVERIFY(spy.isValid());
    object->setProperty(property.constData(), written);
    QCOMPARE(spy.count(), emits);
    QCOMPARE(object->property(property.constData()), stored);
}

void SetterRules::titleSecondIdenticalNameEmitsAgain()
{
    SerialUpdater updater;
    QSignalSpy spy(&updater, &SerialUpdater::titleChanged);
    updater.setTitle(QStringLiteral("rq460"));
    updater.setTitle(QStringLiteral("rq460"));
    // The second rq460 differs from the stored RQ-460, so it is not taken as unchanged: two
    // signals, although the title is the same after both.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(updater.title(), QStringLiteral("RQ-460"));
}

void SetterRules::baudRateIndexConfiguresThePort()
{
    SerialPortIO io;
    QCOMPARE(io.serialport()->baudRate(), 9600);
    io.setBaudRateIndex(1);
    QCOMPARE(io.serialport()->baudRate(QSerialPort::Input), 38400);
    QCOMPARE(io.serialport()->baudRate(QSerialPort::Output), 38400);
    // Index 5 is out of range: the port must keep the 38400 set by index 1.
    io.setBaudRateIndex(5);
    QCOMPARE(io.serialport()->baudRate(), 38400);
}

void SetterRules::selectedPortIndexIgnoredWithoutPorts()
{
    SerialPortIO io;
    // Depends on the empty port list from initTestCase(); with a port present, index 0 would refer
    // to it and the expectations below would not apply.
    QVERIFY(io.portNames().isEmpty());
    QSignalSpy portSpy(&io, &SerialPortIO::selectedPortChanged);
    QSignalSpy indexSpy(&io, &SerialPortIO::selectedPortIndexChanged);
    io.setSelectedPortIndex(0);
    QCOMPARE(portSpy.count(), 0);
    QCOMPARE(indexSpy.count(), 0);
    QCOMPARE(io.selectedPort(), QString());
}

void SetterRules::freshSerialPortIO()
{
    SerialPortIO io;
    QCOMPARE(io.baudRates(), QStringList({ "9600 - Default", "38400" }));
    QCOMPARE(io.baudRateIndex(), 0);
    QCOMPARE(io.manualPortName(), QStringLiteral("COM1"));
    QCOMPARE(io.manualEnabled(), false);
    QCOMPARE(io.buffer(), QString());
    QCOMPARE(io.connected(), false);
    QCOMPARE(io.property("serialConnected").toBool(), false);
    QCOMPARE(io.tries(), 0);
    QSerialPort *port = io.serialport();
    QVERIFY(port);
    QCOMPARE(port->parent(), nullptr);
    QCOMPARE(port->baudRate(), 9600);
    QCOMPARE(port->dataBits(), QSerialPort::Data8);
    QCOMPARE(port->stopBits(), QSerialPort::OneStop);
    QCOMPARE(port->parity(), QSerialPort::NoParity);
    QCOMPARE(port->flowControl(), QSerialPort::NoFlowControl);
    QCOMPARE(io.portNames(), QStringList());
    // The index is 0 even with an empty list, so it does not prove that a port exists;
    // selectedPort() is empty in that case.
    QCOMPARE(io.selectedPortIndex(), 0);
    QCOMPARE(io.selectedPort(), QString());
    // The maker's USB vendor ID and the two product IDs, as QByteArray::number(id, 16) writes
    // them: lower-case hex without leading zeros.
    QCOMPARE(SerialPortIO::VID_TAVRIX, QByteArray("2e4c"));
    QCOMPARE(SerialPortIO::PID_RQ410, QByteArray("410"));
    QCOMPARE(SerialPortIO::PID_RQ460, QByteArray("460"));
}

void SetterRules::freshSerialUpdater()
{
    SerialUpdater updater;
    QCOMPARE(updater.percent(), QStringLiteral("0.0"));
    QCOMPARE(updater.currentStep(), SerialUpdater::NotUpdating);
    QCOMPARE(updater.binaryFileIndex(), 0);
    QCOMPARE(updater.binaryFiles(), QStringList({ "1.0.6", "1.0.6S" }));
    // Same order as the version labels above: index 0 pairs 1.0.6 with rq460.bin, index 1 pairs
    // 1.0.6S with rq460S.bin. The entries are resource paths that QFile opens, not qrc: URLs.
    QCOMPARE(SerialUpdater::_binaryFilesURL,
             QStringList({ ":/binary/rq460.bin", ":/binary/rq460S.bin" }));
    QCOMPARE(updater.embver(), QString());
    QCOMPARE(updater.tavrixSerialNum(), QString());
    QCOMPARE(updater.title(), QString());
    QCOMPARE(updater.message(), QString());
    QCOMPARE(updater.errorMessage(), QString());
    QCOMPARE(updater.tavrixConnected(), false);
    QCOMPARE(updater.updateModeOn(), false);
    QCOMPARE(updater.serial(), nullptr);
    QCOMPARE(updater.rootNode(), QStringLiteral("<RQ460>"));
    QCOMPARE(updater.transferError(), false);
    QVERIFY(updater.receiveBuffer().isEmpty());
}

void SetterRules::readOnlyListsNeverSignal()
{
    SerialPortIO io;
    SerialUpdater updater;
    QSignalSpy baudSpy(&io, &SerialPortIO::baudRatesChanged);
    QSignalSpy portSpy(&io, &SerialPortIO::serialportChanged);
    QSignalSpy filesSpy(&updater, &SerialUpdater::binaryFilesChanged);
    // Changing the index reconfigures the port object but does not replace it, so
    // serialportChanged must stay silent as well.
    io.setBaudRateIndex(1);
    // Writing to a read-only property is refused by the meta-object system, so the list keeps its
    // two entries and no signal follows.
    io.setProperty("baudRates", QStringList { "x" });
    updater.setBinaryFileIndex(1);
    updater.setProperty("binaryFiles", QStringList { "x" });
    QCOMPARE(io.baudRates().size(), 2);
    QCOMPARE(updater.binaryFiles().size(), 2);
    QCOMPARE(baudSpy.count(), 0);
    QCOMPARE(portSpy.count(), 0);
    QCOMPARE(filesSpy.count(), 0);
}

// Neither class needs a display here, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(SetterRules)
#include "tst_setters.moc"
