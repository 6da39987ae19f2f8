// The --log writer in-process: only a regular file is taken, refused at once otherwise (a FIFO
// never blocks the run), a full disk is found when the log is opened, and a line the disk took
// only part of is taken back so that every line of the file stays whole.
#include "records/runlog.h"

#include "support/ptypair.h"
#include "support/smalldisk.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <memory>

namespace {

QJsonObject lineOf(int index, int padding)
{
    return { { "event", "result" },
             { "index", index },
             { "port", "/dev/ttyUSB0" },
             { "padding", QString(padding, QLatin1Char('p')) } };
}

// Every line of `path` whole: a JSON object ended by a line break. Their indexes, in order.
QList<int> wholeLines(const QString &path, bool *whole)
{
    QFile file(path);
    *whole = file.open(QIODevice::ReadOnly);
    const QByteArray content = file.readAll();
    QList<int> indexes;
    if (!content.isEmpty() && !content.endsWith('\n'))
        *whole = false;
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            *whole = false;
        indexes << document.object().value("index").toInt(-1);
    }
    return indexes;
}

} // namespace

class RunLogTest : public QObject
{
    Q_OBJECT

private slots:
    void open_refusesWhatIsNotAFile_data();
    void open_refusesWhatIsNotAFile();
    void open_takesAFileThroughALink();
    void open_refusesAFullDisk();
    void append_shortWriteIsTakenBack();
};

void RunLogTest::open_refusesWhatIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO without a reader") << "fifo"
                                           << "is a FIFO";
    QTest::newRow("FIFO with a reader") << "fifo-read"
                                        << "is a FIFO";
    QTest::newRow("/dev/null") << "/dev/null"
                               << "is a device";
    QTest::newRow("/dev/full") << "/dev/full"
                               << "is a device";
    QTest::newRow("the instrument's port") << "pty"
                                           << "is a terminal or serial port";
    QTest::newRow("a folder") << "folder"
                              << "is a folder";
}

void RunLogTest::open_refusesWhatIsNotAFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    PtyPair pty;
    QString path = kind;
    int reader = -1;
    if (kind.startsWith("fifo")) {
        path = dir.filePath("log.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == "fifo-read")
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    } else if (kind == "pty") {
        path = pty.slavePath();
    } else if (kind == "folder") {
        path = dir.path();
    }

    // In a thread of its own, so that an open that blocks fails the test instead of hanging it.
    RunLog log;
    QString error;
    std::atomic<bool> opened { true };
    std::unique_ptr<QThread> opener(QThread::create([&] { opened = log.open(path, &error); }));
    opener->start();
    const bool returned = opener->wait(5000);
    if (!returned) {
        // Let it go: a reader ends the blocked open.
        const int unblock = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        opener->wait();
        ::close(unblock);
    }
    if (reader >= 0)
        ::close(reader);
    QVERIFY2(returned, "open() waited on the path");
    QVERIFY(!opened);
    QVERIFY(!log.isOpen());
    QVERIFY2(error.contains(path) && error.contains(reason), qPrintable(error));
}

void RunLogTest::open_takesAFileThroughALink()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("runs.jsonl");
    const QString link = dir.filePath("latest.jsonl");
    QVERIFY(QFile::link(target, link));
    RunLog log;
    QString error;
    QVERIFY2(log.open(link, &error), qPrintable(error));
    QVERIFY2(log.append(lineOf(1, 10), &error), qPrintable(error));
    QVERIFY2(log.append(lineOf(2, 10), &error), qPrintable(error));
    bool whole = false;
    QCOMPARE(wholeLines(target, &whole), QList<int>({ 1, 2 }));
    QVERIFY(whole);
}

void RunLogTest::open_refusesAFullDisk()
{
    SmallDisk disk(256);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    fillDisk(disk.filePath("filler"));
    RunLog log;
    QString error;
    QVERIFY(!log.open(disk.filePath("runs.jsonl"), &error));
    QVERIFY2(error.contains(disk.filePath("runs.jsonl")) && error.contains("full"),
             qPrintable(error));
}

void RunLogTest::append_shortWriteIsTakenBack()
{
    SmallDisk disk(256);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QString path = disk.filePath("runs.jsonl");
    const QString filler = disk.filePath("filler");
    RunLog log;
    QString error;
    QVERIFY2(log.open(path, &error), qPrintable(error));
    QVERIFY2(log.append(lineOf(1, 100), &error), qPrintable(error));

    // Room for a few KiB only: a line of 20 KiB goes in part, then the disk is full.
    fillDisk(filler);
    QFile room(filler);
    QVERIFY(room.resize(room.size() - 3 * 4096));
    const qint64 before = QFileInfo(path).size();
    QVERIFY(!log.append(lineOf(2, 20000), &error));
    QVERIFY2(error.contains("cut off again"), qPrintable(error));
    QCOMPARE(QFileInfo(path).size(), before);

    // Room again: the next line starts on a line of its own.
    QVERIFY(QFile::remove(filler));
    QVERIFY2(log.append(lineOf(3, 100), &error), qPrintable(error));
    bool whole = false;
    QCOMPARE(wholeLines(path, &whole), QList<int>({ 1, 3 }));
    QVERIFY(whole);
}

QTEST_GUILESS_MAIN(RunLogTest)
#include "tst_runlog.moc"
