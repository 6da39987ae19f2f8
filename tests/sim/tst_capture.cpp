// The capture reader: what it takes from each line, what it refuses (naming the file and the
// line), a capture cut short told apart from a broken one, and lines far too long for memory.

#include "sim/capture.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using namespace rq4x0sim;

namespace {

// This and the lines below are kept with ' for " and turned into JSON by lines() or json(). Their
// times rise from 0 over 10 to 900, so they can be combined in this order without tripping the
// check on "t".
const QByteArray kHeader =
        "{'capture':'rq4x0','format':1,'program':'rq4x0-update','version':'1.1.0',"
        "'command':'update','port':'/dev/ttyACM0','started':'2027-01-02T10:00:00.123Z',"
        "'model':null,'serial':null}";
const QByteArray kOpen = "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}";
const QByteArray kWrite = "{'t':10,'event':'write','hex':'3c57484f3e'}";
const QByteArray kEnd = "{'t':900,'event':'end','outcome':'ok','exit':0,'texts':[]}";

// JSON written with ' for " (so that it reads in a C++ string), as the capture holds it.
QByteArray json(QByteArray text)
{
    // The parameter is a copy, so the constants stay as they are. Each apostrophe is replaced,
    // which means a test text cannot contain one of its own.
    return text.replace('\'', '"');
}

// Ends every line with a newline, the last one too. Rows that need a cut line append the fragment
// themselves.
QByteArray lines(const QList<QByteArray> &list)
{
    QByteArray text;
    for (const QByteArray &line : list)
        text += json(line) + '\n';
    return text;
}

// Written to a file, so that the message can be checked to name it.
CaptureReading readText(const QTemporaryDir &dir, const QByteArray &text)
{
    // The fixed name lets read_refusesBadInput() work out the prefix that each message must start
    // with.
    const QString path = dir.filePath(QStringLiteral("capture.jsonl"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return {};
    // Closing flushes the buffered bytes; readCapture() opens the file anew by its path and would
    // otherwise find it short.
    file.close();
    return readCapture(path);
}

} // namespace

// Lets the status be a column of test data. The macro has to stand outside any namespace and
// before the first use of the type in addColumn() or QFETCH.
Q_DECLARE_METATYPE(rq4x0sim::CaptureReading::Status)

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    // One capture with a line for each case the reader meets, including a header field and an
    // event it does not know. Two events share t = 20, so equal times are accepted, and the hex
    // digits come in both cases.
    void read_takesEveryEvent()
    {
        QTemporaryDir dir;
        const CaptureReading reading = readText(
                dir,
                lines({ "{'capture':'rq4x0','format':1,'program':'rq4x0-update','version':'1.1.0',"
                        "'command':'recover','port':'/dev/ttyACM0','started':'x','model':'RQ460',"
                        "'serial':null,'later':{'field':[1,2]}}",
                        kOpen, "{'t':5,'event':'dtr','on':true}",
                        "{'t':6,'event':'step','step':'SendingFileData','block':3}", kWrite,
                        "{'t':20,'event':'read','hex':'AAbb'}",
                        "{'t':20,'event':'baud','baud':115200}",
                        "{'t':30,'event':'flow','rts':true}",
                        "{'t':40,'event':'instrument','model':'RQ460','serial':'46001234',"
                        "'version':null}",
                        "{'t':50,'event':'open-failed','port':'/dev/x','baud':9600,'error':'busy'}",
                        "{'t':60,'event':'lost'}",
                        "{'t':70,'event':'end','outcome':'failed','exit':3,'texts':['a','b']}" }));
        QCOMPARE(reading.status, CaptureReading::Status::Complete);
        QVERIFY(reading.message.isEmpty());
        const Capture &capture = reading.capture;
        QCOMPARE(capture.header.command, QStringLiteral("recover"));
        // A null in the JSON becomes an empty optional, not an empty text: the model is set here,
        // the serial number is not.
        QCOMPARE(capture.header.model, std::optional<QString>(QStringLiteral("RQ460")));
        QVERIFY(!capture.header.serialNumber);
        // Twelve lines give eleven events, because the header is not one of them.
        QCOMPARE(capture.events.size(), 11);
        using K = CaptureEvent::Kind;
        const auto &e = capture.events;
        QCOMPARE(e.at(0).kind, K::Open);
        QCOMPARE(e.at(0).baud, 9600);
        QCOMPARE(e.at(0).line, 2);
        QCOMPARE(e.at(1).kind, K::Dtr);
        QVERIFY(e.at(1).on);
        QCOMPARE(e.at(2).text, QStringLiteral("SendingFileData"));
        QCOMPARE(e.at(2).block, 3);
        // The hex 3c57484f3e decodes to these five characters.
        QCOMPARE(e.at(3).bytes, QByteArray("<WHO>"));
        QCOMPARE(e.at(3).timeUs, 10);
        QCOMPARE(e.at(4).kind, K::Read);
        QCOMPARE(e.at(4).bytes, QByteArray("\xaa\xbb"));
        QCOMPARE(e.at(5).baud, 115200);
        QCOMPARE(e.at(6).kind, K::Unknown); // a later event without bytes is passed over
        QCOMPARE(e.at(6).name, QStringLiteral("flow"));
        QCOMPARE(e.at(7).serialNumber, std::optional<QString>(QStringLiteral("46001234")));
        QVERIFY(!e.at(7).version);
        QCOMPARE(e.at(8).text, QStringLiteral("busy"));
        QCOMPARE(e.at(9).kind, K::Lost);
        QCOMPARE(e.at(10).exitCode, std::optional<int>(3));
        QCOMPARE(e.at(10).texts, QStringList({ "a", "b" }));
        QCOMPARE(e.at(10).line, 12);
    }

    // Each row gives the input, the expected status, the line to be blamed and a part of the
    // message.
    void read_refusesBadInput_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<CaptureReading::Status>("status");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("says");

        const auto refused = CaptureReading::Status::Refused;
        const auto truncated = CaptureReading::Status::Truncated;
        const auto row = [](const char *name, const QList<QByteArray> &list,
                            CaptureReading::Status status, int line, const char *says) {
            QTest::newRow(name) << lines(list) << status << line << QString::fromUtf8(says);
        };
        // The broken line has its newline and another line after it, so it counts as refused and
        // not as cut short.
        row("not JSON", { kHeader, kOpen, "{\"t\":5,\"event\":", kEnd }, refused, 3,
            "not a JSON object");
        row("an array", { kHeader, "[1,2]", kEnd }, refused, 2, "not a JSON object");
        // An empty line is not skipped: it is counted and refused like any other that holds no
        // object.
        row("an empty line", { kHeader, kOpen, "", kEnd }, refused, 3, "not a JSON object");
        row("no t", { kHeader, "{'event':'close'}", kEnd }, refused, 2, "no \"t\"");
        row("t as text", { kHeader, "{'t':'5','event':'close'}", kEnd }, refused, 2,
            "\"t\" is not a whole number");
        row("t with a fraction", { kHeader, "{'t':1.5,'event':'close'}", kEnd }, refused, 2,
            "\"t\" is not a whole number");
        row("t negative", { kHeader, "{'t':-1,'event':'close'}", kEnd }, refused, 2,
            "\"t\" is not a whole number");
        // The time is compared with that of the line before, here 10, and not with the start of
        // the capture.
        row("t goes back", { kHeader, kOpen, kWrite, "{'t':9,'event':'close'}", kEnd }, refused, 4,
            "\"t\" goes back, from 10 to 9");
        row("no event", { kHeader, "{'t':1}", kEnd }, refused, 2, "no \"event\"");
        row("event a number", { kHeader, "{'t':1,'event':7}", kEnd }, refused, 2,
            "\"event\" is not a text");
        row("write without hex", { kHeader, kOpen, "{'t':1,'event':'write'}", kEnd }, refused, 3,
            "the write event has no \"hex\"");
        row("read with hex a number", { kHeader, kOpen, "{'t':1,'event':'read','hex':12}", kEnd },
            refused, 3, "\"hex\" is not a text");
        row("odd hex", { kHeader, kOpen, "{'t':1,'event':'write','hex':'0d0'}", kEnd }, refused, 3,
            "odd number of digits");
        // Two characters pass the length check, so this row reaches the check of the digits
        // themselves.
        row("hex not hex", { kHeader, kOpen, "{'t':1,'event':'read','hex':'0g'}", kEnd }, refused,
            3, "not a hex digit");
        // The space counts as a character: '0d aa' has five, so the odd length is reported before
        // the space is looked at.
        row("hex with a space", { kHeader, kOpen, "{'t':1,'event':'read','hex':'0d aa'}", kEnd },
            refused, 3, "odd number of digits");
        row("open without baud", { kHeader, "{'t':0,'event':'open','port':'/dev/x'}", kEnd },
            refused, 2, "the open event has no line speed");
        row("baud as text", { kHeader, kOpen, "{'t':1,'event':'baud','baud':'9600'}", kEnd },
            refused, 3, "the baud event has no line speed");
        row("not the header", { kOpen, kEnd }, refused, 1, "not a capture's header");
        row("another program's header", { "{'capture':'other','format':1}", kEnd }, refused, 1,
            "not a capture's header");
        // The header has none of its other fields, yet the message is about the format: that is
        // checked before the rest is asked for.
        row("format as text", { "{'capture':'rq4x0','format':'1'}", kEnd }, refused, 1,
            "\"format\" is not an integer");
        row("newer format", { "{'capture':'rq4x0','format':2}", kOpen, kEnd }, refused, 1,
            "the capture is in format 2, newer than this program reads (1)");
        row("format 0", { "{'capture':'rq4x0','format':0}", kEnd }, refused, 1, "not a format");
        // The time 1000 comes after the 900 of the end line, so the position alone is the reason
        // for the refusal.
        row("a line after the end", { kHeader, kOpen, kEnd, "{'t':1000,'event':'close'}" }, refused,
            4, "follows the end line");
        QTest::newRow("empty file") << QByteArray() << refused << 1 << QStringLiteral("empty");
        QTest::newRow("cut short")
                << lines({ kHeader, kOpen }) + "{'t':10,'event':'write','hex':'3c5'" << truncated
                << 3 << QStringLiteral("cut short in the middle of the line");
        // The JSON is complete here; the missing newline alone makes the line count as cut short.
        QTest::newRow("whole last line without its newline")
                << lines({ kHeader, kOpen }) + json(kEnd) << truncated << 3
                << QStringLiteral("cut short in the middle of the line");
        // All lines are whole, so the line named is the last one that was read.
        row("no end line", { kHeader, kOpen, kWrite }, truncated, 3,
            "the capture ends without its end line: the program stopped before it finished "
            "writing it");
        row("header only", { kHeader }, truncated, 1, "ends without its end line");
    }

    void read_refusesBadInput()
    {
        QFETCH(QByteArray, text);
        QFETCH(CaptureReading::Status, status);
        QFETCH(int, line);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const CaptureReading reading = readText(dir, text);
        QCOMPARE(reading.status, status);
        QCOMPARE(reading.line, line);
        // Every message has to start with the file and the line, whatever the reason, so this is
        // checked apart from the row's own text.
        const QString prefix = QStringLiteral("%1: line %2: ")
                                       .arg(dir.filePath(QStringLiteral("capture.jsonl")))
                                       .arg(line);
        QVERIFY2(reading.message.startsWith(prefix), qPrintable(reading.message));
        QVERIFY2(reading.message.contains(says), qPrintable(reading.message));
    }

    // What a truncated capture held before the cut is still there for a lenient replay.
    void read_truncatedKeepsItsWholeLines()
    {
        QTemporaryDir dir;
        // The third event breaks off inside its name. It is dropped, while the open and write
        // events before it are kept.
        const CaptureReading reading =
                readText(dir, lines({ kHeader, kOpen, kWrite }) + json("{'t':20,'event':'re"));
        QCOMPARE(reading.status, CaptureReading::Status::Truncated);
        QCOMPARE(reading.capture.events.size(), 2);
        QCOMPARE(reading.capture.events.at(1).bytes, QByteArray("<WHO>"));
    }

    // A line may hold 64 KiB with its newline; one byte more is refused, and a line of many
    // megabytes is refused without being taken in whole.
    void read_lineLengthLimit_data()
    {
        QTest::addColumn<qsizetype>("lineBytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("64 KiB") << kMaxCaptureLineBytes << true;
        QTest::newRow("64 KiB and a byte") << kMaxCaptureLineBytes + 1 << false;
        // Here the check of the buffer's position matters: at most 128 KiB of the 32 MiB may have
        // been read when the line is refused.
        QTest::newRow("32 MiB") << qsizetype(32 * 1024 * 1024) << false;
    }

    void read_lineLengthLimit()
    {
        QFETCH(qsizetype, lineBytes);
        QFETCH(bool, accepted);
        // The time 1 lies between the 0 of the open line and the 900 of the end line, so nothing
        // but the length can be refused.
        const QByteArray start = json("{'t':1,'event':'note','text':'");
        const QByteArray finish = "\"}\n";
        // The filler makes up the rest, so the line is exactly `lineBytes` long with its newline.
        // The start takes 30 bytes and the finish 3, which leaves 65503 for a line of 65536.
        QByteArray text = lines({ kHeader, kOpen }) + start
                + QByteArray(lineBytes - start.size() - finish.size(), 'x') + finish
                + lines({ kEnd });
        // The buffer works on `text` itself without a copy, so `text` must stay alive and
        // unchanged while it is being read.
        QBuffer buffer(&text);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const CaptureReading reading = readCapture(buffer, QStringLiteral("long.jsonl"));
        if (accepted) {
            QCOMPARE(reading.status, CaptureReading::Status::Complete);
            QCOMPARE(reading.capture.events.at(1).text.size(),
                     lineBytes - start.size() - finish.size());
        } else {
            QCOMPARE(reading.status, CaptureReading::Status::Refused);
            // The name handed to readCapture() stands where a path would. The limit is given in
            // bytes, 65536, and counts the newline.
            QCOMPARE(reading.message,
                     QStringLiteral("long.jsonl: line 3: longer than 65536 bytes"));
            // Reading stopped at the limit, not at the line's end.
            QVERIFY(buffer.pos() <= 2 * kMaxCaptureLineBytes);
        }
    }

    void read_missingFileNamed()
    {
        const CaptureReading reading = readCapture(QStringLiteral("/nonexistent/capture.jsonl"));
        QCOMPARE(reading.status, CaptureReading::Status::Refused);
        // Only the path is expected in front, as there is no line to name when the file could not
        // be opened.
        QVERIFY2(reading.message.startsWith(QStringLiteral("/nonexistent/capture.jsonl: ")),
                 qPrintable(reading.message));
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
