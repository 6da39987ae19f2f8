// The simulator as a production line: units arrive at one link one after another and are pulled
// when the host is done with them, each keeping its own record.
#include "simsupport.h"

#include "sim/firmwareimage.h"
#include "sim/line.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

using namespace rq4x0sim;

namespace {

// What the host does with the unit that is plugged in.
enum class Visit {
    // Only this visit must end with the unit running the image's version; the next two return
    // before any image byte is sent.
    Update, // identify, update, read the new version back, let go
    Identify, // identify only (the station found it current) and let go
    AbandonInBootloader, // identify, enter the bootloader, let go: a failed update
};

// Returns the text between the version tags, or a null string when either tag is missing or they
// come in the wrong order. In <rq460><ver>1.0.4</ver></rq460> the opening tag starts at 7 and the
// closing one at 17, so five characters from 12 on are cut out: 1.0.4.
QString askVersion(RawPort &port)
{
    const QByteArray reply = ask(port, versionQuery(), 30).bytes;
    const qsizetype start = reply.indexOf("<ver>");
    const qsizetype end = reply.indexOf("</ver>");
    return start < 0 || end < start ? QString()
                                    : QString::fromUtf8(reply.mid(start + 5, end - start - 5));
}

// Gives the whole reply with its envelope, not the bare number; that is enough to tell one unit
// from another.
QString askSerial(RawPort &port)
{
    return QString::fromUtf8(ask(port, serialQuery(), 40).bytes);
}

// Each kind of visit goes as far as the one before it in the flow and then returns early:
// identify, enter the bootloader, update. True means that every step up to that point worked. The
// serial reply is stored as soon as it is read, so it is set even when a later step fails, but not
// when the port cannot be opened.
bool visit(Simulator &unit, Visit how, const QByteArray &image, QString *serialReply)
{
    RawPort port;
    if (!port.open(unit.portPath(), unit.options().queryBaud))
        return false;
    *serialReply = askSerial(port);
    // A unit that gives no version counts as not identified, whatever it said about its serial
    // number.
    if (askVersion(port).isEmpty())
        return false;
    if (how == Visit::Identify)
        return true;
    if (!enterBootloader(unit, port))
        return false;
    if (how == Visit::AbandonInBootloader)
        return true;
    // The answers to the single steps are not looked at here. Success is judged by what follows:
    // the unit is back in its firmware within three seconds and reports the new version.
    runUpdate(port, image);
    port.close();
    // The restarted firmware is asked who it is now, as a station verifies.
    if (!QTest::qWaitFor([&] { return unit.mode() == Simulator::Mode::Firmware; }, 3000))
        return false;
    RawPort again;
    // The expected version is taken from the image itself, so the helper works for any image that
    // carries a label.
    return again.open(unit.portPath(), unit.options().queryBaud)
            && askVersion(again) == versionLabelOf(image);
}

} // namespace

// The tests share no members: each builds its own temporary directory and options, so none depends
// on another having run. QtTest calls the private slots by itself and runs a slot ending in _data
// first, to supply the rows of its namesake.
class LineTest : public QObject
{
    Q_OBJECT
private slots:
    void unitsComeOneAfterAnother();
    void unitPulledMidUpdateLeavesItsRecord();
    void logKeepsEveryUnit();
    void serialNumbersCountUp_data();
    void serialNumbersCountUp();
};

void LineTest::unitsComeOneAfterAnother()
{
    QTemporaryDir dir;
    LineOptions options;
    options.unit = quickOptions(dir, QStringLiteral("slot1"));
    options.units = 4;
    options.plugPauseMs = 50;
    options.abandonMs = 300;
    // Plans are keyed by the unit's index from 0, so this is the second unit. It already has the
    // version the image would bring, which is why its visit below only identifies it.
    options.plans[1].installedVersion = QStringLiteral("1.0.6");
    Line line(options);
    // The spy has to exist before start(), or the plugging of the first unit could go uncounted
    // and the first wait in the loop would time out.
    QSignalSpy plugged(&line, &Line::unitPlugged);
    QString error;
    QVERIFY2(line.start(&error), qPrintable(error));

    const QByteArray image = makeFirmwareImage(1300, "1.0.6");
    const Visit visits[] = { Visit::Update, Visit::Identify, Visit::AbandonInBootloader,
                             Visit::Update };
    QStringList serialReplies;
    for (int i = 0; i < 4; ++i) {
        // Waiting for the count, not just for a unit, makes sure that round i talks to unit i and
        // not to the one before it.
        QTRY_COMPARE_WITH_TIMEOUT(plugged.size(), i + 1, 5000);
        Simulator *unit = line.currentUnit();
        QVERIFY(unit);
        QString serialReply;
        QVERIFY2(visit(*unit, visits[i], image, &serialReply), qPrintable(QString::number(i)));
        serialReplies << serialReply;
        // The operator pulls it once the host let go: its link goes.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(options.unit.linkPath) || line.isFinished()
                                         || line.records().size() > i,
                                 5000);
        // The record has to be there before the next round, since the checks after the loop match
        // record i to visit i.
        QTRY_COMPARE_WITH_TIMEOUT(line.records().size(), i + 1, 5000);
    }
    QVERIFY(line.isFinished());
    QCOMPARE(plugged.size(), 4);
    // Four units must have given four different replies; a serial number used twice would shrink
    // the list below four.
    serialReplies.removeDuplicates();
    QCOMPARE(serialReplies.size(), 4);

    const QList<UnitRecord> records = line.records();
    // Unit 0 was updated: one image installed, byte for byte the one sent, and the version moved
    // from the default 1.0.4 to 1.0.6.
    QCOMPARE(records[0].imagesInstalled, 1);
    QCOMPARE(records[0].lastImage, image);
    QCOMPARE(records[0].versionBefore, QStringLiteral("1.0.4"));
    QCOMPARE(records[0].versionAfter, QStringLiteral("1.0.6"));
    // Unit 1 reports 1.0.6 because its plan gave it that version, not because anything was
    // installed.
    QCOMPARE(records[1].imagesInstalled, 0);
    QCOMPARE(records[1].versionAfter, QStringLiteral("1.0.6"));
    // Unit 2 was let go in the bootloader, so its record has to show that state along with zero
    // images.
    QVERIFY(records[2].leftInBootloader);
    QCOMPARE(records[2].imagesInstalled, 0);
    QCOMPARE(records[3].imagesInstalled, 1);
    QCOMPARE(records[3].lastImage, image);
    QVERIFY(!QFileInfo::exists(options.unit.linkPath));
}

// A line's log is one file for all its units, each from its link appearing to its removal, as
// its signal gives them.
void LineTest::logKeepsEveryUnit()
{
    // The slot and the log live in the temporary directory, so the file holds this run alone and
    // its lines can be counted exactly.
    QTemporaryDir dir;
    LineOptions options;
    options.unit = quickOptions(dir, QStringLiteral("slot3"));
    options.unit.logPath = dir.filePath(QStringLiteral("line.log"));
    options.units = 2;
    options.plugPauseMs = 50;
    options.abandonMs = 300;
    Line line(options);
    QSignalSpy plugged(&line, &Line::unitPlugged);
    QList<int> loggedFor;
    // One index is noted per entry signalled, so the list's length can later be held against the
    // number of lines in the file.
    connect(&line, &Line::logged, this, [&](int index, const LogEntry &) { loggedFor << index; });
    QString error;
    QVERIFY2(line.start(&error), qPrintable(error));
    for (int i = 0; i < options.units; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(plugged.size(), i + 1, 5000);
        QString serialReply;
        // An empty image will do, as this kind of visit returns before the image is used.
        QVERIFY(visit(*line.currentUnit(), Visit::Identify, QByteArray(), &serialReply));
        QTRY_COMPARE_WITH_TIMEOUT(line.records().size(), i + 1, 5000);
    }
    QVERIFY(line.isFinished());

    QFile file(options.unit.logPath);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    // The separator starts with a line feed, so a unit heading counts only at the start of a line
    // with something above it. Part 0 is what precedes the first unit; parts 1 and 2 are the two
    // units, which makes three.
    const QStringList parts = text.split(QStringLiteral("\n# unit "));
    QCOMPARE(parts.size(), 3);
    for (int i = 1; i < parts.size(); ++i) {
        QVERIFY2(parts.at(i).startsWith(QStringLiteral("%1/2, serial ").arg(i)),
                 qPrintable(parts.at(i).left(80)));
        // The last line of each part must be the stop entry, so nothing of a unit is written after
        // its end or under the next unit's heading.
        QVERIFY2(parts.at(i).trimmed().endsWith(QStringLiteral("\tstopped")),
                 qPrintable(parts.at(i).right(200)));
    }
    QVERIFY(loggedFor.contains(0) && loggedFor.contains(1));
    // Three lines come from no entry: the one above the first unit and the two unit headings. The
    // remaining lines must match the signals one to one.
    QCOMPARE(loggedFor.count(0) + loggedFor.count(1), text.count('\n') - 3);
}

void LineTest::unitPulledMidUpdateLeavesItsRecord()
{
    QTemporaryDir dir;
    LineOptions options;
    options.unit = quickOptions(dir, QStringLiteral("slot2"));
    options.units = 2;
    options.plugPauseMs = 50;
    // The pull is set inside the image: 1024 of 2000 bytes are sent below, so byte 600 is passed
    // while the update can't yet be complete.
    options.plans[0].pullAtImageByte = 600;
    Line line(options);
    QSignalSpy pulled(&line, &Line::unitPulled);
    QVERIFY(line.start());

    RawPort port;
    // The line has already started this unit, so when startAndOpen() does not succeed, a plain
    // open at 9600 is enough.
    QVERIFY(startAndOpen(*line.currentUnit(), port)
            || port.open(line.currentUnit()->portPath(), 9600));
    QVERIFY(enterBootloader(*line.currentUnit(), port));
    const QByteArray image = makeFirmwareImage(2000, "1.0.6");
    QVERIFY(beginTransfer(port, image.size()));
    port.write(image.left(1024));
    // The host learns of the pull only through the hang-up of its open port.
    QVERIFY(port.waitForHangup());
    QTRY_COMPARE(pulled.size(), 1);
    // The record travels in the signal's first argument, so it can be read without asking the line
    // for a unit that is gone.
    const auto record = pulled.at(0).at(0).value<UnitRecord>();
    QVERIFY(record.pulledMidUpdate);
    QVERIFY(record.leftInBootloader);
    QCOMPARE(record.imagesInstalled, 0);
    // The slot is plugged again with the next unit.
    QTRY_VERIFY_WITH_TIMEOUT(line.currentUnit() && line.currentUnit()->isRunning(), 3000);
    // The second unit is plugged in but has no record yet: a record is added when a unit leaves,
    // not when it arrives.
    QCOMPARE(line.records().size(), 1);
}

// An empty first number means the model's default, so index 2 gives 46001234 + 2 = 46001236.
// Digits keep their width: 0099 is followed by 0100. Text that is no number gets a suffix counted
// from 1, so even index 0 changes SN-A to SN-A-1.
void LineTest::serialNumbersCountUp_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");
    QTest::newRow("model's default") << QString() << 2 << QStringLiteral("46001236");
    QTest::newRow("leading zeros kept") << QStringLiteral("0099") << 1 << QStringLiteral("0100");
    QTest::newRow("not a number") << QStringLiteral("SN-A") << 0 << QStringLiteral("SN-A-1");
}

// The number is worked out from the options and the index alone, so no line has to run here. The
// model is left as it is, and the first row relies on that default.
void LineTest::serialNumbersCountUp()
{
    QFETCH(QString, first);
    QFETCH(int, index);
    QFETCH(QString, expected);
    Options options;
    options.serialNumber = first;
    QCOMPARE(Line::serialNumberOf(options, index), expected);
}

// The guiless main sets up an event loop without a display, which the timers and signals of the
// line need. The moc file is included below because the class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(LineTest)
#include "tst_line.moc"
