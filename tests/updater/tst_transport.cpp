// The byte link: command bytes with their attempts, writes and their log lines, port errors,
// attaching a port, and the bound on a query-mode buffer.
#include "serial/portloss.h"
#include "serial/serialportio.h"
#include "updater/framing.h"
#include "updaterfixture.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QtTest>

namespace {

QStringList *logLines = nullptr;

void collectLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (logLines && QByteArray(context.category) == "rq4x0.updater")
        logLines->append(message);
}

// The engine on the port of a SerialPortIO, wired as the window wires them: the port's owner
// tells the engine of a loss.
struct UpdaterOnPortIO
{
    UpdaterOnPortIO()
    {
        io.setManualEnabled(true);
        io.setManualPortName(pty.slavePath());
        io.openPort();
        opened = io.connected();
        updater.setTimingForTesting({ 20ms, 20ms, 10ms, 2000ms });
        updater.attachPort(io);
    }
    QSerialPort &port() { return *io.serialport(); }

    PtyPair pty;
    SerialPortIO io;
    SerialUpdater updater;
    bool opened = false;
};

} // namespace

class Transport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writeCommand_zeroTriesWritesNothing();
    void writeCommand_writesOneByteOnce();
    void refusedCommand_triedEachAttemptAPauseApart();
    void writeBytes_logsRefusedAndNothingForEmpty();
    void handleError_readErrorShownLossClosesPort_data();
    void handleError_readErrorShownLossClosesPort();
    void portLoss_table_data();
    void portLoss_table();
    void hangUp_closesPortAndIsReportedOnce();
    void portLoss_engineTellsItAndLeavesThePortAlone();
    void setSerial_sameOrNullChangesNothing();
    void attachPort_againOrElsewhereHearsOneOwner();
    void tick_startedByFirstBytesNotMovedByLater();
    void queryBuffer_boundedKeepingPartialReply();
    void queryBuffer_boundedAsBytesArrive();
    void boundUnframed_table_data();
    void boundUnframed_table();
    void updateMode_floodBoundedBeforeTheTick();
    void dropLeadingReplies_table_data();
    void dropLeadingReplies_table();
    void lateFirmwareReply_notTakenForTheSyncAnswer_data();
    void lateFirmwareReply_notTakenForTheSyncAnswer();
    void verifiedBytes_countOnlyTheUpdateThatEnded();
};

void Transport::initTestCase()
{
    SerialPortIO::setPortsForTesting(QList<PortDescription> {});
    QLoggingCategory::setFilterRules(QStringLiteral("rq4x0.updater.debug=true"));
}

// The slot through the meta-object, as the engine's name-based calls reach it; false when it
// could not be called at all, the slot's own result in `result`.
static bool writeCommand(SerialUpdater &updater, int cmd, int tries, bool *result)
{
    return QMetaObject::invokeMethod(&updater, "write_command", Q_RETURN_ARG(bool, *result),
                                     Q_ARG(int, cmd), Q_ARG(int, tries));
}

void Transport::writeCommand_zeroTriesWritesNothing()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    for (int tries : { 0, -3 }) {
        bool written = true;
        QVERIFY(writeCommand(line.updater, 0x0D, tries, &written));
        QCOMPARE(written, false);
    }
    QCOMPARE(line.pty.drain(), QByteArray());
}

void Transport::writeCommand_writesOneByteOnce()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    bool written = false;
    QVERIFY(writeCommand(line.updater, 0x10D, 10, &written));
    QCOMPARE(written, true); // only the low byte goes out
    QCOMPARE(line.pty.drain(), QByteArray(1, 0x0D));
}

// The port refuses the sync byte: the step tries it as often as its row says, each refusal
// followed by its retry pause (on a timer, not a sleep), and fails after the last one's.
void Transport::refusedCommand_triedEachAttemptAPauseApart()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    SerialUpdater &updater = line.updater;
    updater.setTimingForTesting({ 20ms, 20ms, 50ms, 2000ms });
    updater.setTitle(QStringLiteral("rq460"));
    updater.setTavrixSerialNum(QStringLiteral("46001234"));
    updater.setEmbver(QStringLiteral("1.0.4"));
    QTemporaryFile image;
    QVERIFY(image.open());
    image.write(QByteArray(1100, 'i'));
    image.flush();
    updater.setImagePathForTesting(image.fileName());
    QElapsedTimer clock;
    connect(&updater, &SerialUpdater::updateStarted, &updater, [&] {
        line.port.close();
        clock.start();
        updater.startUpdate();
    });
    qint64 failedAfter = -1;
    connect(&updater, &SerialUpdater::errorMessageChanged, this, [&] {
        if (updater.errorMessage() == QLatin1String("Failed to send sync command"))
            failedAfter = clock.elapsed();
    });
    QSignalSpy finished(&updater, &SerialUpdater::updateFinished);

    updater.prepareInstrument();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    const UpdateResult result = finished.first().first().value<UpdateResult>();
    QCOMPARE(result.failedStep, int(SerialUpdater::Syncing));
    QCOMPARE(result.reason, UpdateResult::Reason::CommandRefused);
    // Ten attempts, each refusal followed by its 50 ms pause, the last one included.
    QVERIFY2(failedAfter >= 10 * 50 - 25, qPrintable(QString::number(failedAfter)));
}

void Transport::writeBytes_logsRefusedAndNothingForEmpty()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    QStringList lines;
    logLines = &lines;
    const auto previous = qInstallMessageHandler(collectLog);

    line.updater.queryWho();
    line.updater.configXML(QString()); // the bare root query of an empty root is "?\n"
    line.updater.queryInstrument();
    QCOMPARE(line.pty.drain(), QByteArray("<WHO>?\n"));
    QCOMPARE(lines, QStringList());

    line.port.close();
    line.updater.queryWho();
    qInstallMessageHandler(previous);
    logLines = nullptr;
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Failed to write the data to port %1, error: ")
                                              .arg(line.port.portName())),
             qPrintable(lines.first()));
}

void Transport::handleError_readErrorShownLossClosesPort_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<QString>("shown"); // "port": the port's own text; empty: nothing shown
    QTest::addColumn<bool>("lost");
    const QString lost = QStringLiteral("The instrument's port closed. Check the cable.");
    QTest::newRow("read error") << QSerialPort::ReadError << "port" << false;
    QTest::newRow("write error") << QSerialPort::WriteError << QString() << false;
    // The toolkit reports a device removed while open as a resource error.
    QTest::newRow("resource error") << QSerialPort::ResourceError << lost << true;
    QTest::newRow("no error") << QSerialPort::NoError << QString() << false;
}

void Transport::handleError_readErrorShownLossClosesPort()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(QString, shown);
    QFETCH(bool, lost);
    UpdaterOnPortIO line;
    QVERIFY(line.opened);
    line.updater.setErrorMessage(QStringLiteral("before"));
    QSignalSpy spy(&line.updater, &SerialUpdater::errorMessageChanged);
    QSignalSpy lostSpy(&line.updater, &SerialUpdater::portLost);
    // As the port reports it, to the port's owner and to the engine alike.
    emit line.port().errorOccurred(error);
    const QString expected = shown == QLatin1String("port") ? line.port().errorString() : shown;
    QCOMPARE(spy.count(), expected.isEmpty() ? 0 : 1);
    QCOMPARE(line.updater.errorMessage(), expected.isEmpty() ? QStringLiteral("before") : expected);
    QCOMPARE(lostSpy.count(), lost ? 1 : 0);
    QCOMPARE(line.port().isOpen(), !lost);
}

void Transport::portLoss_table_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("hungUp");
    QTest::addColumn<bool>("deviceGone");
    QTest::addColumn<bool>("loss");
    using E = QSerialPort;
    QTest::newRow("read error on a live line") << E::ReadError << false << false << false;
    QTest::newRow("read error, hang-up") << E::ReadError << true << false << true;
    QTest::newRow("read error, device gone") << E::ReadError << false << true << true;
    QTest::newRow("write error, hang-up") << E::WriteError << true << false << true;
    QTest::newRow("write error on a live line") << E::WriteError << false << false << false;
    QTest::newRow("resource error") << E::ResourceError << false << false << true;
    QTest::newRow("timeout, hang-up") << E::TimeoutError << true << true << false;
    QTest::newRow("not open") << E::NotOpenError << true << true << false;
    QTest::newRow("no error") << E::NoError << true << true << false;
}

void Transport::portLoss_table()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, hungUp);
    QFETCH(bool, deviceGone);
    QFETCH(bool, loss);
    QCOMPARE(PortLoss::isLoss(error, { hungUp, deviceGone }), loss);
}

// The far end of the line closes while the instrument is idle: one report, the port closed, and
// no further error from it however long the program runs on.
void Transport::hangUp_closesPortAndIsReportedOnce()
{
    UpdaterOnPortIO line;
    QVERIFY(line.opened);
    line.pty.send("<rq460><ack/>");
    QTRY_VERIFY(!line.updater.receiveBuffer().isEmpty());
    QSignalSpy shown(&line.updater, &SerialUpdater::errorMessageChanged);
    QSignalSpy lost(&line.updater, &SerialUpdater::portLost);
    QSignalSpy portErrors(&line.port(), &QSerialPort::errorOccurred);

    line.pty.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!line.port().isOpen(), 2000);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(line.updater.errorMessage(),
             QStringLiteral("The instrument's port closed. Check the cable."));

    const int errorsAtLoss = int(portErrors.count());
    QTest::qWait(1000);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(lost.count(), 1);
    QVERIFY2(portErrors.count() - errorsAtLoss < 5,
             qPrintable(QString::number(portErrors.count())));
}

// The port is its owner's to close: the engine told of a loss only says so, once per report.
void Transport::portLoss_engineTellsItAndLeavesThePortAlone()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    QSignalSpy lost(&line.updater, &SerialUpdater::portLost);
    QSignalSpy closing(&line.port, &QIODevice::aboutToClose);
    line.updater.handlePortLoss();
    QCOMPARE(lost.count(), 1);
    QCOMPARE(line.updater.errorMessage(),
             QStringLiteral("The instrument's port closed. Check the cable."));
    QCOMPARE(closing.count(), 0);
    QVERIFY(line.port.isOpen());
}

void Transport::setSerial_sameOrNullChangesNothing()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    line.updater.setSerial(nullptr);
    line.updater.setSerial(&line.port);
    QCOMPARE(line.updater.serial(), &line.port);
    // Attached once: a reply is received once, not once per delivery of the port.
    QSignalSpy spy(&line.updater, &SerialUpdater::embverChanged);
    line.pty.send("<rq460><ver>1</ver></rq460><rq460><ver>2</ver></rq460>");
    QTRY_COMPARE(spy.count(), 2);
    QTest::qWait(100);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(line.updater.embver(), QStringLiteral("2"));
}

// Pairing twice with the same owner hears each loss once; pairing with another owner hears that
// one's losses only, and talks through its port.
void Transport::attachPort_againOrElsewhereHearsOneOwner()
{
    UpdaterOnPortIO line;
    QVERIFY(line.opened);
    line.updater.attachPort(line.io);
    QCOMPARE(line.updater.serial(), line.io.serialport());
    QSignalSpy lost(&line.updater, &SerialUpdater::portLost);
    emit line.io.portLost();
    QCOMPARE(lost.count(), 1);

    SerialPortIO other;
    line.updater.attachPort(other);
    QCOMPARE(line.updater.serial(), other.serialport());
    emit line.io.portLost();
    QCOMPARE(lost.count(), 1);
    emit other.portLost();
    QCOMPARE(lost.count(), 2);
}

// The tick runs from the first received byte on; later bytes do not push it back, so a reply
// completed just before the tick is judged at that tick.
void Transport::tick_startedByFirstBytesNotMovedByLater()
{
    UpdaterOnPty line(1000ms);
    QVERIFY(line.opened);
    QElapsedTimer clock;
    clock.start();
    line.pty.send("<rq460><ver>1.");
    QTest::qWait(600);
    line.pty.send("2</ver></rq460>");
    QTRY_COMPARE_WITH_TIMEOUT(line.updater.embver(), QStringLiteral("1.2"), 5000);
    // About 1000 ms after the first bytes; a tick restarted by the second ones would need 1600.
    QVERIFY2(clock.elapsed() < 1450, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
}

void Transport::queryBuffer_boundedKeepingPartialReply()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    line.pty.send(QByteArray(70 * 1024, 'x') + "<rq460><ver>9");
    QTRY_VERIFY(line.updater.receiveBuffer().size() <= 64 * 1024
                && line.updater.receiveBuffer().endsWith("<rq460><ver>9"));
    QCOMPARE(line.updater.receiveBuffer(), QByteArray("<rq460><ver>9"));
    line.pty.send(".9</ver></rq460>");
    QTRY_COMPARE(line.updater.embver(), QStringLiteral("9.9"));

    line.pty.send(QByteArray(100 * 1024, 'y'));
    QTest::qWait(300);
    QVERIFY(line.updater.receiveBuffer().size() <= 64 * 1024);
}

// A stream faster than any instrument is cut as it comes in, long before the tick.
void Transport::queryBuffer_boundedAsBytesArrive()
{
    UpdaterOnPty line(5000ms);
    QVERIFY(line.opened);
    qsizetype largest = 0;
    connect(&line.port, &QSerialPort::readyRead, this,
            [&] { largest = qMax(largest, line.updater.receiveBuffer().size()); });
    QElapsedTimer clock;
    clock.start();
    line.pty.send(QByteArray(1024 * 1024, 'x') + "<rq460><ver>9");
    QTRY_VERIFY_WITH_TIMEOUT(line.updater.receiveBuffer().endsWith("<rq460><ver>9"), 4000);
    QVERIFY2(clock.elapsed() < 5000, "the tick came first");
    QVERIFY2(largest <= 2 * 64 * 1024, qPrintable(QString::number(largest)));
}

void Transport::boundUnframed_table_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("within the limit") << QByteArray("abc<rq4") << 16 << QByteArray("abc<rq4");
    QTest::newRow("partial reply kept")
            << QByteArray("xxxxxxxxxx<rq460><v") << 12 << QByteArray("<rq460><v");
    QTest::newRow("last partial reply kept")
            << QByteArray("<rq4a xxxxxxxxxx<rq4b") << 12 << QByteArray("<rq4b");
    QTest::newRow("partial reply too long")
            << QByteArray("<rq460>xxxxxxxxxxxxxx") << 12 << QByteArray("xxx");
    QTest::newRow("marker split over reads")
            << QByteArray("xxxxxxxxxxxxxxxxx<rq") << 12 << QByteArray("<rq");
}

void Transport::boundUnframed_table()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, limit);
    QFETCH(QByteArray, kept);
    QCOMPARE(Framing::boundUnframed(buffer, limit), kept);
}

// A flood during an update is bounded as it comes, not only when it is judged at the tick: no
// answer of the bootloader needs more than a few blocks.
void Transport::updateMode_floodBoundedBeforeTheTick()
{
    UpdaterOnPty line(5000ms);
    QVERIFY(line.opened);
    line.updater.setUpdateModeOn(true);
    const QByteArray flood(1024 * 1024, char(0x55));
    line.pty.send(flood);
    QTest::qWait(300);
    QVERIFY(!line.updater.receiveBuffer().isEmpty());
    QVERIFY2(line.updater.receiveBuffer().size() <= 4 * 512,
             qPrintable(QString::number(line.updater.receiveBuffer().size())));
}

void Transport::dropLeadingReplies_table_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("judge"); // whether what is left can be judged now
    QTest::addColumn<QByteArray>("left");
    const QByteArray ack(1, char(0xAA));
    const QByteArray reply("<rq460><ver>1.0.4</ver></rq460>");
    QTest::newRow("the bootloader's byte alone") << ack << true << ack;
    QTest::newRow("a reply, then the byte") << reply + ack << true << ack;
    QTest::newRow("two replies, then the byte") << reply + reply + ack << true << ack;
    QTest::newRow("a reply and nothing after it") << reply << true << QByteArray();
    QTest::newRow("a reply still arriving") << reply.left(20) << false << reply.left(20);
    QTest::newRow("its closing tag still arriving")
            << reply.chopped(3) << false << reply.chopped(3);
    QTest::newRow("a lone angle bracket, more may come")
            << QByteArray("<") << false << QByteArray("<");
    // Not the beginning of a reply: a wrong answer like any other, judged as it is.
    QTest::newRow("an angle bracket that starts no reply")
            << QByteArray("<x") + ack << true << QByteArray("<x") + ack;
    QTest::newRow("the byte, then a reply") << ack + reply << true << ack + reply;
}

void Transport::dropLeadingReplies_table()
{
    QFETCH(QByteArray, buffer);
    QFETCH(bool, judge);
    QFETCH(QByteArray, left);
    QCOMPARE(Framing::dropLeadingReplies(buffer), judge);
    QCOMPARE(buffer, left);
}

// A firmware that answered a version query slowly: its reply arrives after the port was reopened
// for the bootloader, in one piece or two, before the bootloader's own acknowledgement. The update
// goes on to the erase; a wrong byte that is no reply still fails the sync.
void Transport::lateFirmwareReply_notTakenForTheSyncAnswer_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // sent 60 ms apart after the sync
    QTest::addColumn<bool>("syncs");
    const QByteArray reply("<rq460><ver>1.0.4</ver></rq460>");
    const QByteArray ack(1, char(0xAA));
    QTest::newRow("a late reply, then the acknowledgement")
            << QList<QByteArray> { reply + ack } << true;
    QTest::newRow("a late reply in two reads, then the acknowledgement")
            << QList<QByteArray> { reply.left(10), reply.mid(10) + ack } << true;
    QTest::newRow("a wrong byte") << QList<QByteArray> { QByteArray("U") } << false;
}

void Transport::lateFirmwareReply_notTakenForTheSyncAnswer()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, syncs);
    UpdaterOnPty line;
    QVERIFY(line.opened);
    SerialUpdater &updater = line.updater;
    updater.setTitle(QStringLiteral("rq460"));
    updater.setTavrixSerialNum(QStringLiteral("46001234"));
    updater.setEmbver(QStringLiteral("1.0.4"));
    connect(&updater, &SerialUpdater::updateStarted, &updater, &SerialUpdater::startUpdate);
    QStringList errors;
    connect(&updater, &SerialUpdater::errorMessageChanged, this,
            [&] { errors << updater.errorMessage(); });
    // An image of its own: this test goes no further than the erase.
    QTemporaryFile image;
    QVERIFY(image.open());
    image.write(QByteArray(1100, 'i'));
    image.flush();
    updater.setImagePathForTesting(image.fileName());
    updater.prepareInstrument();
    QCOMPARE(line.pty.receive(38), QByteArray("<RQ460><PROGRAM>TRUE</PROGRAM></RQ460>"));
    QCOMPARE(line.pty.receive(1), QByteArray(1, '\x0D'));
    for (const QByteArray &piece : std::as_const(pieces)) {
        line.pty.send(piece);
        QTest::qWait(60);
    }
    if (syncs) {
        QCOMPARE(line.pty.receive(1), QByteArray(1, '\x02'));
        QCOMPARE(updater.currentStep(), SerialUpdater::ErasingFlash);
        QCOMPARE(errors, QStringList());
    } else {
        QTRY_COMPARE(errors, QStringList { "Failed to sync instrument!" });
    }
}

// An update that fails before its data step reports no verified bytes, even after an earlier
// update on the same engine verified some.
void Transport::verifiedBytes_countOnlyTheUpdateThatEnded()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    SerialUpdater &updater = line.updater;
    updater.setTitle(QStringLiteral("rq460"));
    updater.setTavrixSerialNum(QStringLiteral("46001234"));
    connect(&updater, &SerialUpdater::updateStarted, &updater, &SerialUpdater::startUpdate);
    QSignalSpy finished(&updater, &SerialUpdater::updateFinished);
    QTemporaryFile image;
    QVERIFY(image.open());
    image.write(QByteArray(1100, 'i'));
    image.flush();
    updater.setImagePathForTesting(image.fileName());
    const auto answer = [&](qsizetype expected, char ack) {
        QCOMPARE(line.pty.receive(expected).size(), expected);
        line.pty.send(QByteArray(1, ack));
    };

    // The first update verifies its first block, then the second block's echo is wrong.
    updater.setEmbver(QStringLiteral("1.0.4"));
    updater.prepareInstrument();
    QCOMPARE(line.pty.receive(38).size(), 38);
    answer(1, '\xAA');
    answer(1, '\x02');
    answer(1 + 10, '\x03'); // the length command and "DATA:1100:"
    answer(1, '\x04');
    line.pty.send(line.pty.receive(512));
    QCOMPARE(line.pty.receive(512).size(), 512);
    line.pty.send(QByteArray(512, 'x'));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<UpdateResult>().bytesVerified, 512);

    // The second one fails at its sync.
    updater.setEmbver(QStringLiteral("1.0.4"));
    updater.prepareInstrument();
    QCOMPARE(line.pty.receive(38).size(), 38);
    answer(1, 'U');
    QTRY_COMPARE(finished.count(), 2);
    const UpdateResult second = finished.at(1).at(0).value<UpdateResult>();
    QCOMPARE(second.failedStep, int(SerialUpdater::Syncing));
    QCOMPARE(second.bytesVerified, 0);
}

QTEST_GUILESS_MAIN(Transport)
#include "tst_transport.moc"
