// A port that goes away under SerialPortIO: the port's owner tells a loss from an ordinary error,
// closes the port once and says so once, however long the program runs on.
#include "serial/serialportio.h"
#include "support/ptypair.h"

#include <QSignalSpy>
#include <QtTest>

class PortLossTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SerialPortIO::setPortsForTesting(QList<PortDescription> {}); }

    void hangUp_closesOnceAndReportsOnce_data();
    void hangUp_closesOnceAndReportsOnce();
    void portError_onlyALossClosesThePort_data();
    void portError_onlyALossClosesThePort();
};

namespace {

// A SerialPortIO connected to a pseudo-terminal, and what a test watches of its port.
struct ConnectedIO
{
    ConnectedIO()
    {
        io.setManualEnabled(true);
        io.setManualPortName(pty.slavePath());
        io.openPort();
        connected = pty.isValid() && io.connected();
    }

    PtyPair pty;
    SerialPortIO io;
    bool connected = false;
    QSignalSpy lost { &io, &SerialPortIO::portLost };
    QSignalSpy closing { io.serialport(), &QIODevice::aboutToClose };
};

} // namespace

void PortLossTest::hangUp_closesOnceAndReportsOnce_data()
{
    QTest::addColumn<QByteArray>("unread"); // sent before the hang-up, never read by anyone
    QTest::newRow("quiet line") << QByteArray();
    QTest::newRow("bytes left unread") << QByteArray("<rq460><ack/>");
}

void PortLossTest::hangUp_closesOnceAndReportsOnce()
{
    QFETCH(QByteArray, unread);
    ConnectedIO line;
    QVERIFY(line.connected);
    QSignalSpy errors(line.io.serialport(), &QSerialPort::errorOccurred);
    if (!unread.isEmpty()) {
        line.pty.send(unread);
        QTRY_VERIFY(line.io.serialport()->bytesAvailable() > 0);
    }

    line.pty.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!line.io.connected(), 2000);
    QCOMPARE(line.lost.count(), 1);
    QCOMPARE(line.closing.count(), 1);

    // A port left open would go on reporting its hang-up at every turn of the event loop.
    const qsizetype errorsAtLoss = errors.count();
    QTest::qWait(500);
    QCOMPARE(line.lost.count(), 1);
    QCOMPARE(line.closing.count(), 1);
    QVERIFY2(errors.count() - errorsAtLoss < 5, qPrintable(QString::number(errors.count())));
}

void PortLossTest::portError_onlyALossClosesThePort_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("lost");
    // A live line: the read and write errors are the line's own, and the port stays.
    QTest::newRow("read error on a live line") << QSerialPort::ReadError << false;
    QTest::newRow("write error on a live line") << QSerialPort::WriteError << false;
    QTest::newRow("timeout") << QSerialPort::TimeoutError << false;
    // The toolkit's word for a device removed while open.
    QTest::newRow("resource error") << QSerialPort::ResourceError << true;
}

void PortLossTest::portError_onlyALossClosesThePort()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, lost);
    ConnectedIO line;
    QVERIFY(line.connected);

    // As the port reports it. A second report of the same loss finds the port closed and
    // changes nothing.
    for (int report = 0; report < 2; ++report) {
        emit line.io.serialport()->errorOccurred(error);
        QCOMPARE(line.lost.count(), lost ? 1 : 0);
        QCOMPARE(line.closing.count(), lost ? 1 : 0);
        QCOMPARE(line.io.connected(), !lost);
    }
}

QTEST_GUILESS_MAIN(PortLossTest)
#include "tst_portloss.moc"
