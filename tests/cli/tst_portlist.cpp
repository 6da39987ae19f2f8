// `rq4x0-update list` and `list --json` over a made-up table of ports, so that what they print
// for ports that exist is checked on any machine, also one without serial ports.
#include "commands/portlist.h"
#include "reports/reporter.h"
#include "reports/screentext.h"
#include "serial/serialportio.h"
#include "support/stdoutcapture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QtTest>

class PortList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ScreenText::useTerminalLocale(); }
    void cleanup() { SerialPortIO::setPortsForTesting(std::nullopt); }
    void alignedColumns_lineUpOnTheScreen_data();
    void alignedColumns_lineUpOnTheScreen();
    void list_printsTheWindowsPorts_data();
    void list_printsTheWindowsPorts();
    void listAll_showsTheUsbPositionAndTheDevicesName();
};

using Ports = QList<PortDescription>;

void PortList::list_printsTheWindowsPorts_data()
{
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("none") << Ports {} << QStringList {};
    // The maker's USB IDs: vendor 0x2e4c, products 0x0410 and 0x0460.
    QTest::newRow("two instruments, an adapter and a port that is left out")
            << Ports { { "ttyACM0", "RQ-460 USB", 0x2e4c, 0x0460 },
                       { "ttyS0", "", 0, 0 },
                       { "ttyACM1", "", 0x2e4c, 0x0410 },
                       { "ttyUSBserial0", "FT232R USB UART", 0x0403, 0x6001 },
                       { "ttyACM2", "clone", 0x1234, 0x0460 } }
            << QStringList { "0 - ttyACM0 RQ-460", "1 - ttyACM1 RQ-410",
                             "2 - ttyUSBserial0 FT232R USB UART" };
}

void PortList::list_printsTheWindowsPorts()
{
    QFETCH(Ports, ports);
    QFETCH(QStringList, labels);
    SerialPortIO::setPortsForTesting(ports, DeviceNaming::CallUpOnly);

    // What is printed is taken before anything is compared: QtTest reports on standard output.
    StdoutCapture plainCapture;
    const int plainCode = listPorts(false, false, QString());
    const QByteArray plain = plainCapture.text();
    StdoutCapture jsonCapture;
    const int jsonCode = listPorts(false, true, QString());
    const QByteArray json = jsonCapture.text();

    QCOMPARE(plainCode, 0);
    QCOMPARE(QString::fromUtf8(plain).split(QLatin1Char('\n'), Qt::SkipEmptyParts), labels);
    QCOMPARE(jsonCode, 0);
    const QList<QByteArray> lines = json.split('\n');
    QCOMPARE(lines.size(), labels.size() + 1); // each line ends with a line feed
    QVERIFY(lines.constLast().isEmpty());
    for (qsizetype i = 0; i < labels.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(i), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, lines.at(i).constData());
        QCOMPARE(document.object(),
                 QJsonObject({ { "event", "port" }, { "label", labels.at(i) } }));
    }
}

void PortList::alignedColumns_lineUpOnTheScreen_data()
{
    QTest::addColumn<QString>("wide");

    QTest::newRow("plain") << QStringLiteral("46001234");
    // Two columns a character: counted as characters, the next column would start four
    // columns late on this row.
    QTest::newRow("fullwidth digits") << QStringLiteral("４６００");
    QTest::newRow("CJK") << QStringLiteral("仪器仪器");
    // A combining accent takes no column of its own.
    QTest::newRow("combining mark") << QStringLiteral("e\u0301te\u0301");
}

// The tables of `list --all`, `images` and the summary after an update: every column starts at
// the same column of the screen on every row, whatever the characters before it.
void PortList::alignedColumns_lineUpOnTheScreen()
{
    QFETCH(QString, wide);
    const QString text = Report::alignedColumns(
            { { "SERIAL", "VERSION" }, { wide, "1.0.6" }, { "4", "1.0.4" } });
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QList<int> startsAt;
    for (const QString &line : lines) {
        const qsizetype last = line.lastIndexOf(QStringLiteral("  ")) + 2;
        QVERIFY2(last >= 2, qPrintable(line));
        startsAt << ScreenText::width(line.left(last));
    }
    QCOMPARE(startsAt, QList<int>(3, startsAt.constFirst()));
    QCOMPARE(startsAt.constFirst(), std::max(ScreenText::width(wide), 6) + 2); // "SERIAL"
}

// A fixture slot is a USB position: its by-path link leads to whatever is plugged in there, and
// --port and --slot take it. Both stable names are shown beside the device.
void PortList::listAll_showsTheUsbPositionAndTheDevicesName()
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    if (infos.isEmpty())
        QSKIP("this machine has no serial port to link to");
    const QString device = infos.constFirst().systemLocation();
    QTemporaryDir byPath;
    QTemporaryDir byId;
    const QString position = byPath.filePath("pci-0000:00:14.0-usb-0:2:1.0");
    const QString name = byId.filePath("usb-TAVRIX_RQ-460_46001234-if00");
    QVERIFY(QFile::link(device, position));
    QVERIFY(QFile::link(device, name));

    StdoutCapture jsonCapture;
    QCOMPARE(listPorts(true, true, byId.path(), byPath.path()), 0);
    const QByteArray json = jsonCapture.text();
    StdoutCapture tableCapture;
    QCOMPARE(listPorts(true, false, byId.path(), byPath.path()), 0);
    const QStringList table =
            QString::fromUtf8(tableCapture.text()).split('\n', Qt::SkipEmptyParts);

    bool seen = false;
    for (const QByteArray &line : json.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject port = QJsonDocument::fromJson(line).object();
        const bool isDevice = port.value("path").toString() == device;
        seen = seen || isDevice;
        QCOMPARE(port.value("byPath").toString(), isDevice ? position : QString());
        QCOMPARE(port.value("byId").toString(), isDevice ? name : QString());
    }
    QVERIFY(seen);
    QVERIFY2(table.constFirst().contains(QRegularExpression("BY-PATH +BY-ID$")),
             qPrintable(table.constFirst()));
    const QStringList row = table.filter(device + " ");
    QCOMPARE(row.size(), 1);
    QVERIFY2(row.constFirst().endsWith(position + "  " + name), qPrintable(row.constFirst()));
}

QTEST_GUILESS_MAIN(PortList)
#include "tst_portlist.moc"
