// The capture of a port: every line a whole JSON object as it is written, bytes split but never
// lost, what is not a regular file refused at once, a full disk leaving whole lines behind, and
// the port's owner telling what happens on the port in the order it happens.
#include "serial/portcapture.h"
#include "serial/serialportio.h"
#include "serialfixture.h"
#include "support/smalldisk.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The last two strings are null rather than empty text; lines_wholeObjectsInOrder expects model
// and serial to come out of this header as JSON null.
PortCapture::Header header()
{
    return { "rq4x0-update", "9.9.9", "update", "/dev/ttyTEST", QString(), QString() };
}

// Every line of `path` as a JSON object; a line that is not one fails the test.
QList<QJsonObject> readLines(const QString &path, QByteArray *raw = nullptr)
{
    // A file that will not open gives an empty list and leaves `raw` untouched, so callers see the
    // failure in their own counts and comparisons.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    if (raw)
        *raw = all;
    QList<QJsonObject> lines;
    // Splitting on the newline leaves an empty piece after the last line, which is skipped. A
    // blank line in the middle would be skipped too, which is why
    // fullDisk_leavesWholeLinesAndSaysSo also counts the newlines in `raw`.
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // One bad line discards the good ones before it as well, so a test cannot pass on part of
        // a capture.
        if (!document.isObject()) {
            qWarning() << "not a JSON object:" << line.left(200) << error.errorString();
            return {};
        }
        lines << document.object();
    }
    return lines;
}

// Event names in file order, without the header, which must be the first line. Indexes are
// therefore one lower than in `lines`: events.at(0) belongs to lines.at(1).
QStringList eventsOf(const QList<QJsonObject> &lines)
{
    QStringList events;
    for (const QJsonObject &line : lines.mid(1))
        events << line.value("event").toString();
    return events;
}

// Joins the decoded bytes of every line with this event in file order, so data split over several
// lines comes back as one array. The header has no such event and adds nothing.
QByteArray bytesOf(const QList<QJsonObject> &lines, const QString &event)
{
    QByteArray bytes;
    for (const QJsonObject &line : lines)
        if (line.value("event").toString() == event)
            bytes += QByteArray::fromHex(line.value("hex").toString().toLatin1());
    return bytes;
}

} // namespace

// The first four tests drive PortCapture directly; the two portOwner tests let a SerialPortIO feed
// it and check which events reach the file.
class TestPortCapture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { SerialPortIO::setPortsForTesting(QList<PortDescription> {}); }
    void lines_wholeObjectsInOrder();
    void bytes_splitOverLinesAndKeptWhole();
    void refused_whatIsNotARegularFile_data();
    void refused_whatIsNotARegularFile();
    void fullDisk_leavesWholeLinesAndSaysSo();
    void portOwner_tellsWhatHappensOnThePort();
    void portOwner_tellsALoss();
};

// Makes one call after another in a known order, then reads the file back and checks each line by
// its index: 0 is the header, 3 the write, 4 the read, 11 the end.
void TestPortCapture::lines_wholeObjectsInOrder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.jsonl");
    // An old file under the name is emptied, not appended to.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old capture\n");
    old.close();

    PortCapture capture;
    QString error;
    QVERIFY2(capture.open(path, header(), &error), qPrintable(error));
    capture.opened("/dev/ttyTEST", 9600);
    capture.dataTerminalReady(true);
    capture.wrote("<WHO>");
    // Line times are whole numbers, and the read must be strictly later than the write below.
    // Without a pause both could carry the same time.
    QTest::qWait(2);
    capture.received("<rq460>\"quoted\"\n</rq460>");
    capture.step("Syncing");
    capture.step("SendingFileData", 3);
    capture.instrument("RQ460", QString(), "1.0.4");
    capture.note(QStringLiteral("tab\there, \"quotes\" and \\ backslash"));
    capture.baudChanged(115200);
    capture.closed();
    capture.end("update-failed", 8, { "Failed to sync instrument!", "line\nbreak" });
    // After the end nothing more goes into the file.
    capture.wrote("late");

    QByteArray raw;
    const QList<QJsonObject> lines = readLines(path, &raw);
    QVERIFY(raw.endsWith('\n'));
    QVERIFY(!raw.contains("old capture"));
    // The header and eleven events; the write after the end would make it thirteen.
    QCOMPARE(lines.size(), 12);
    const QJsonObject first = lines.first();
    QCOMPARE(first.value("capture").toString(), QString("rq4x0"));
    QCOMPARE(first.value("format").toInt(), PortCapture::kFormat);
    QCOMPARE(first.value("program").toString(), QString("rq4x0-update"));
    QCOMPARE(first.value("command").toString(), QString("update"));
    QVERIFY(first.value("model").isNull());
    QVERIFY(first.value("serial").isNull());
    QVERIFY(!first.value("started").toString().isEmpty());
    QCOMPARE(eventsOf(lines),
             QStringList({ "open", "dtr", "write", "read", "step", "step", "instrument", "note",
                           "baud", "close", "end" }));

    qint64 lastTime = 0;
    for (const QJsonObject &line : lines.mid(1)) {
        QVERIFY(line.value("t").isDouble());
        const qint64 time = qint64(line.value("t").toDouble());
        // Equal times are allowed, since calls in quick succession may share one.
        QVERIFY2(time >= lastTime, "times go back");
        lastTime = time;
    }
    QVERIFY(qint64(lines.at(4).value("t").toDouble()) > qint64(lines.at(3).value("t").toDouble()));
    QCOMPARE(lines.at(1).value("baud").toInt(), 9600);
    QCOMPARE(lines.at(2).value("on").toBool(), true);
    // Bytes are stored as hex, so the quotes and the newline inside them cannot break the line.
    QCOMPARE(bytesOf(lines, "read"), QByteArray("<rq460>\"quoted\"\n</rq460>"));
    QCOMPARE(lines.at(6).value("block").toInt(), 3);
    // A step given without a block number has no such key at all, while the step after it carries
    // its 3.
    QVERIFY(!lines.at(5).contains("block"));
    QVERIFY(lines.at(7).value("serial").isNull());
    QCOMPARE(lines.at(7).value("version").toString(), QString("1.0.4"));
    QCOMPARE(lines.at(8).value("text").toString(),
             QStringLiteral("tab\there, \"quotes\" and \\ backslash"));
    const QJsonObject end = lines.last();
    QCOMPARE(end.value("outcome").toString(), QString("update-failed"));
    QCOMPARE(end.value("exit").toInt(), 8);
    // The newline inside the text has to be escaped in the file; written raw, it would cut the
    // object in two and readLines would return nothing.
    QCOMPARE(end.value("texts").toArray().at(1).toString(), QString("line\nbreak"));
    QVERIFY(capture.problem().isEmpty());
    QVERIFY(!capture.isOpen());
}

void TestPortCapture::bytes_splitOverLinesAndKeptWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.jsonl");
    PortCapture capture;
    QString error;
    QVERIFY(capture.open(path, header(), &error));
    // Seventeen bytes more than two full lines hold, so three write lines are needed. The array
    // starts uninitialized and the loop below sets each byte.
    QByteArray image(2 * PortCapture::kMaxBytesPerLine + 17, Qt::Uninitialized);
    // The values run 3, 10, 17 and so on, wrapping at 256; as 7 is odd, they repeat only after 256
    // bytes, so neighbouring bytes always differ.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 3);
    capture.wrote(image);
    // A single zero byte would vanish if the data were handled as a C string.
    capture.received(QByteArray(1, '\0'));
    capture.end("success", 0, {});

    const QList<QJsonObject> lines = readLines(path);
    QCOMPARE(eventsOf(lines), QStringList({ "write", "write", "write", "read", "end" }));
    QCOMPARE(bytesOf(lines, "write"), image);
    QCOMPARE(bytesOf(lines, "read"), QByteArray(1, '\0'));
    // Each byte takes two hex digits, hence twice the byte limit.
    for (const QJsonObject &line : lines)
        if (line.value("event") == "write")
            QVERIFY(line.value("hex").toString().size() <= 2 * PortCapture::kMaxBytesPerLine);
}

void TestPortCapture::refused_whatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    // Opening a FIFO for writing normally blocks until someone reads it, so the refusal must not
    // depend on such an open returning.
    QTest::newRow("a FIFO no one reads") << "fifo"
                                         << "a pipe";
    QTest::newRow("a folder") << "folder"
                              << "a folder";
    QTest::newRow("a device") << "null"
                              << "a device";
    QTest::newRow("a port") << "pty"
                            << "a device";
}

void TestPortCapture::refused_whatIsNotARegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QString path = dir.filePath("target");
    // Both stay -1 except for the pseudo-terminal, which is how the end of the test knows whether
    // there is anything to close.
    int master = -1;
    int slave = -1;
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir(dir.path()).mkdir("target"));
    else if (kind == "null")
        path = "/dev/null";
    else {
        char name[128];
        // Both ends stay open until after the check, so that the slave's name still leads to a
        // device when the capture tries it.
        QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = QString::fromLocal8Bit(name);
    }

    PortCapture capture;
    QString error;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!capture.open(path, header(), &error));
    QVERIFY2(clock.elapsed() < 5000, "the open waited");
    // The message has to name both the kind of thing found and the path.
    QVERIFY2(error.contains(expected) && error.contains(path), qPrintable(error));
    QVERIFY(!capture.isOpen());
    if (master >= 0) {
        ::close(master);
        ::close(slave);
    }
}

void TestPortCapture::fullDisk_leavesWholeLinesAndSaysSo()
{
    SmallDisk disk(64);
    // Without the small disk mounted there is nothing to fill, so the test is skipped rather than
    // failed.
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QString path = disk.filePath("capture.jsonl");
    PortCapture capture;
    QString error;
    QVERIFY(capture.open(path, header(), &error));
    // Blocks of an odd size, so that the line that does not fit is cut somewhere inside.
    const QByteArray block(1000, 'x');
    // Stops at the first reported problem. The limit of 200 blocks, 400,000 hex digits in all,
    // ends the loop even if the disk never fills, and the next check then fails.
    for (int i = 0; i < 200 && capture.problem().isEmpty(); ++i)
        capture.wrote(block);
    QVERIFY2(capture.problem().contains("No space left"), qPrintable(capture.problem()));
    // Called after the failure on purpose: the last line must still be a write, so the end may not
    // add anything to the file.
    capture.end("success", 0, {});

    QByteArray raw;
    const QList<QJsonObject> lines = readLines(path, &raw);
    QVERIFY(raw.endsWith('\n'));
    // Each newline must belong to one parsed object. Together with the final newline this shows
    // that the cut line was removed, not left as a fragment.
    QCOMPARE(lines.size(), raw.count('\n'));
    QVERIFY(lines.size() > 10);
    QCOMPARE(lines.last().value("event").toString(), QString("write"));

    // On the full disk not even a header fits: that capture is refused and leaves no file.
    fillDisk(disk.filePath("filler"));
    // The disk is now full to the last byte the filler could take, so the open fails on the header
    // itself and has to remove the file it created.
    PortCapture none;
    const QString refused = disk.filePath("none.jsonl");
    QVERIFY(!none.open(refused, header(), &error));
    QVERIFY2(error.contains("No space left"), qPrintable(error));
    QVERIFY(!QFile::exists(refused));
}

void TestPortCapture::portOwner_tellsWhatHappensOnThePort()
{
    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.jsonl");
    PortCapture capture;
    QString error;
    QVERIFY(capture.open(path, header(), &error));

    SerialPortIO io(SerialPortIO::Discovery::OnRequest);
    // Three attempts 50 ms apart, the verdict 10 ms after the last, and up to 500 ms of waiting
    // for a missing device file.
    io.setOpenTimingForTesting({ 3, std::chrono::milliseconds(50), std::chrono::milliseconds(10),
                                 std::chrono::milliseconds(500) });
    io.setCapture(&capture);
    QVERIFY(connectTo(io, instrument.path(), 1));
    QCOMPARE(sendAndSeeBaud(io, instrument.sim, "<WHO>"), 38400);
    // The port is open, so the new rate applies at once and is told as a baud event with 9600. It
    // is also the rate that restoreQuerySettings brings back later.
    io.setBaudRateIndex(0);
    QSignalSpy bootloader(&io, &SerialPortIO::bootloaderOn);
    // Reopens the port at the bootloader's rate, which the capture shows as a close followed by an
    // open with 115200.
    io.openUpdatePort();
    QVERIFY(bootloader.wait(5000));
    QCOMPARE(sendAndSeeBaud(io, instrument.sim, QByteArray(1, '\x0D')), 115200);
    io.restoreQuerySettings();
    io.closePort();
    // Detached before the end is written, so nothing the port does from here on reaches the
    // capture.
    io.setCapture(nullptr);
    capture.end("success", 0, {});

    const QList<QJsonObject> lines = readLines(path);
    // A pseudo-terminal has no DTR line to switch, so no dtr event comes.
    QCOMPARE(eventsOf(lines),
             QStringList({ "open", "write", "baud", "close", "open", "write", "baud", "close",
                           "end" }));
    QCOMPARE(lines.at(1).value("baud").toInt(), 38400);
    QCOMPARE(lines.at(1).value("port").toString(), io.selectedPort());
    QCOMPARE(lines.at(3).value("baud").toInt(), 9600);
    QCOMPARE(lines.at(5).value("baud").toInt(), 115200);
    // The two writes were made at different rates with a reopening between them; joined, they are
    // the query followed by the sync byte.
    QCOMPARE(bytesOf(lines, "write"), QByteArray("<WHO>\x0D"));
    QCOMPARE(lines.at(7).value("baud").toInt(), 9600);
}

void TestPortCapture::portOwner_tellsALoss()
{
    SimulatedInstrument instrument;
    QVERIFY(instrument.start());
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.jsonl");
    PortCapture capture;
    QString error;
    QVERIFY(capture.open(path, header(), &error));

    SerialPortIO io(SerialPortIO::Discovery::OnRequest);
    // The wait of 5000 ms has to outlast the 1500 ms for which the port vanishes below; a shorter
    // one would start spending the three attempts while the device is still away.
    io.setOpenTimingForTesting({ 3, std::chrono::milliseconds(50), std::chrono::milliseconds(10),
                                 std::chrono::milliseconds(5000) });
    // Given while the port is open, the capture starts with the port's state.
    QVERIFY(connectTo(io, instrument.path()));
    io.setCapture(&capture);
    QSignalSpy lost(&io, &SerialPortIO::portLost);
    instrument.sim.vanishPort(1500);
    QVERIFY(lost.wait(5000));
    // The bootloader's port is waited for while it is away, and opened once it is back.
    QSignalSpy bootloader(&io, &SerialPortIO::bootloaderOn);
    // Called as soon as the loss is reported, while the device file is still missing, which is
    // what brings the absent event.
    io.openUpdatePort();
    QVERIFY(bootloader.wait(10000));
    io.setCapture(nullptr);
    capture.end("success", 0, {});

    const QList<QJsonObject> lines = readLines(path);
    const QStringList events = eventsOf(lines);
    QCOMPARE(events.mid(0, 2), QStringList({ "open", "lost" }));
    // The wait for the device file to come back is told once, however often it is looked for.
    QVERIFY2(events.count("absent") == 1, qPrintable(events.join(' ')));
    // Only the beginning and the end of the list are fixed here; the events between them are not
    // compared, apart from the single absent.
    QCOMPARE(events.mid(events.size() - 2), QStringList({ "open", "end" }));
    QCOMPARE(lines.at(lines.size() - 2).value("baud").toInt(), 115200);
}

QTEST_GUILESS_MAIN(TestPortCapture)
#include "tst_portcapture.moc"
