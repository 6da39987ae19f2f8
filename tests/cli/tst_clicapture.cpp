// rq4x0-update --capture FILE and station --capture-dir DIR: what the program saw on the port,
// byte by byte and event by event, against simulators in the test process. The engine runs at a
// shortened pacing here (a hidden option).
#include "clirun.h"

#include "records/unitcapture.h"
#include "session/outcome.h"
#include "sim/fault.h"
#include "support/faultcases.h"
#include "support/smalldisk.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>

namespace {

// A capture as the program wrote it, checked line by line as a reader would check it.
struct Capture
{
    // readCapture fills both fields. The header is kept out of the list, so events.at(0) is the
    // second line of the file; the indexes used by the methods below count from there.
    QJsonObject header;
    QList<QJsonObject> events; // every line after the header

    // The matches come as copies in file order and carry no index. A test that needs the position
    // of one looks it up again with events.indexOf(), which compares the whole object, its time
    // included.
    QList<QJsonObject> ofKind(const QString &kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events)
            if (event.value("event").toString() == kind)
                found << event;
        return found;
    }
    // Every byte of `kind` ("write" or "read"), in order, from line `from` up to line `to`.
    QByteArray bytes(const QString &kind, qsizetype from = 0, qsizetype to = -1) const
    {
        // `to` is exclusive, and a negative one means the end of the capture. Joining the decoded
        // bytes makes the result independent of how they were spread over lines: "3c57" then "48"
        // gives the same as "3c5748".
        QByteArray all;
        const qsizetype end = to < 0 ? events.size() : to;
        for (qsizetype i = from; i < end; ++i)
            if (events.at(i).value("event").toString() == kind)
                all += QByteArray::fromHex(events.at(i).value("hex").toString().toLatin1());
        return all;
    }
    // The index of the first `step` line naming `step` (and `block`, if given); -1: none.
    qsizetype stepAt(const QString &step, int block = -1) const
    {
        // Without a block number only a line that has no "block" key matches, so
        // stepAt("SendingFileData") finds the step's own line and stepAt("SendingFileData", 0)
        // that of its first block. Callers check for -1 before they use the result where the line
        // may be missing.
        for (qsizetype i = 0; i < events.size(); ++i) {
            const QJsonObject &event = events.at(i);
            if (event.value("event") == "step" && event.value("step").toString() == step
                && (block < 0 ? !event.contains("block")
                              : event.value("block") == QJsonValue(block)))
                return i;
        }
        return -1;
    }
    // The index of the next `step` line after `from`; the end if none.
    qsizetype nextStep(qsizetype from) const
    {
        // Lines that name a block count as step lines here too, so in the data step this stops at
        // the next block and not at the next step.
        for (qsizetype i = from + 1; i < events.size(); ++i)
            if (events.at(i).value("event") == "step")
                return i;
        return events.size();
    }
    // The end of the block whose step line is at `from`: the next block's line or another step's.
    // (The data step's own line may come just before or just after its first block's.)
    qsizetype blockEnd(qsizetype from) const
    {
        // `from` must be the index of an existing line, since its step name is read first. With
        // the lines "SendingFileData block 0", "SendingFileData", a write and "SendingFileData
        // block 1", the second has the same name and no block, so it is passed over and the end is
        // the fourth.
        const QString step = events.at(from).value("step").toString();
        for (qsizetype i = from + 1; i < events.size(); ++i)
            if (events.at(i).value("event") == "step"
                && (events.at(i).contains("block") || events.at(i).value("step") != step))
                return i;
        return events.size();
    }
    // The port's own events (open, close, lost, absent, baud) from `from` to `to`, as
    // "open 115200" or "lost".
    QStringList portEvents(qsizetype from, qsizetype to) const
    {
        // Writes, reads, steps and instrument lines are left out, so that a test can compare the
        // whole list and catch an extra open or close as well as a missing one. Unlike in bytes(),
        // `to` must be given as a real index.
        static const QStringList kinds { "open", "open-failed", "close", "lost", "absent", "baud" };
        QStringList found;
        for (qsizetype i = from; i < to; ++i) {
            const QString kind = events.at(i).value("event").toString();
            if (!kinds.contains(kind))
                continue;
            const QJsonValue baud = events.at(i).value("baud");
            // A missing key reads as Undefined, which gives the bare kind: "lost". With a baud of
            // 9600 an open gives "open 9600".
            found << (baud.isUndefined() ? kind : kind + ' ' + QString::number(baud.toInt()));
        }
        return found;
    }
};

// Reads `path`: every line whole and a JSON object, the header first, times that never go back,
// hex that is hex; with `needsEnd`, the last line the end. False with the reason otherwise.
bool readCapture(const QString &path, Capture *capture, QString *problem, bool needsEnd = true)
{
    // The check stops at the first problem, and the events are appended as they are read. The
    // caller therefore passes a fresh Capture, and after a false it may hold the lines before the
    // bad one.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = path + ": " + file.errorString();
        return false;
    }
    const QByteArray all = file.readAll();
    // This also refuses an empty file, and it makes sure that there is a last character to cut off
    // below.
    if (!all.endsWith('\n')) {
        *problem = "the capture does not end with a whole line";
        return false;
    }
    // Only the final line feed is dropped; left in, it would make split() add an empty last
    // element. A blank line anywhere else stays an empty element and fails as JSON.
    const QList<QByteArray> lines = all.left(all.size() - 1).split('\n');
    // Lower-case pairs only, and at least one of them: "0a" passes; "0A", "a" and an empty string
    // do not.
    static const QRegularExpression hex("^([0-9a-f][0-9a-f])+$");
    qint64 lastTime = 0;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        QJsonParseError error;
        // The parser reports anything after the first value as an error, so two objects run
        // together on one line are refused as well.
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(n), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            *problem = where + "not a JSON object: " + QString::fromUtf8(lines.at(n));
            return false;
        }
        const QJsonObject object = document.object();
        // The header has neither a time nor an event, so it is taken and left before the checks
        // that the other lines go through.
        if (n == 0) {
            if (object.value("capture") != "rq4x0" || object.value("format") != 1) {
                *problem = where + "not the header";
                return false;
            }
            capture->header = object;
            continue;
        }
        if (!object.value("t").isDouble() || !object.value("event").isString()) {
            *problem = where + "no t or event";
            return false;
        }
        const qint64 time = object.value("t").toInteger();
        // Equal times pass, as several events can fall on the same tick. Because lastTime starts
        // at 0, a negative first time is refused too.
        if (time < lastTime) {
            *problem = where + "the time goes back";
            return false;
        }
        lastTime = time;
        const QString kind = object.value("event").toString();
        // A write or read line with no "hex" key gives an empty string here and fails, as the
        // pattern wants at least one pair.
        if ((kind == "write" || kind == "read")
            && !hex.match(object.value("hex").toString()).hasMatch()) {
            *problem = where + "bytes that are not hex";
            return false;
        }
        capture->events << object;
    }
    // The test for an empty list comes first because constLast() needs an element. A file with
    // nothing but its header fails here, but passes when needsEnd is false.
    if (needsEnd
        && (capture->events.isEmpty() || capture->events.constLast().value("event") != "end")) {
        *problem = "the capture does not end with its end line";
        return false;
    }
    return true;
}

// What the instrument received, as its own log has it.
QByteArray receivedBySim(const rq4x0sim::Simulator &sim)
{
    // The direction is the simulator's own: In is what the program sent. Joined like this it can
    // be compared with bytes("write"), however differently the two sides cut the stream into
    // pieces.
    QByteArray bytes;
    for (const rq4x0sim::LogEntry &entry : sim.log())
        if (entry.direction == rq4x0sim::LogEntry::Direction::In)
            bytes += entry.bytes;
    return bytes;
}

// Objects are compared whole, so a captured line with a further key, apart from the time that
// timeless() takes off, does not equal this one.
QJsonObject instrumentLine(const QString &model, const QString &serial, const QString &version)
{
    return {
        { "event", "instrument" }, { "model", model }, { "serial", serial }, { "version", version }
    };
}

// An instrument line without its time, to compare.
QJsonObject timeless(QJsonObject event)
{
    // The argument is a copy, so the event in the capture keeps its time and can still be found
    // with indexOf().
    event.remove("t");
    return event;
}

// The run's one JSON result.
QJsonObject resultOf(const CliRun &cli)
{
    // Output that does not parse, no result and more than one result all give an empty object. Its
    // outcome then reads as an empty string, which no expected outcome equals.
    QList<QJsonObject> objects;
    QString problem;
    if (!cli.parseJson(&objects, &problem))
        return {};
    const QList<QJsonObject> results = eventsOf(objects, "result");
    return results.size() == 1 ? results.constFirst() : QJsonObject();
}

// Compared as a whole list with the step lines that name no block, so a step that is missing,
// repeated or out of order fails the test. The read-back of the new version comes after the last
// one.
const QStringList kUpdateSteps {
    "Preparing",         "Syncing",         "ErasingFlash",         "SendingFileLength",
    "BeginFileTransfer", "SendingFileData", "FileTransferComplete", "Finishing",
    "NotUpdating"
};

} // namespace

// QtTest runs each slot once for every row of the slot named after it with _data. Apart from
// namePart_staysInItsFolder, which calls the naming function directly, the tests start the program
// against a simulator of their own and then look at what it left behind: its exit code and output,
// the capture file and what the simulator received.
class CliCapture : public QObject
{
    Q_OBJECT

private slots:
    void goodUpdate_capturesEveryByteAndStep_data();
    void goodUpdate_capturesEveryByteAndStep();
    void failingUpdate_endsAsTheRunEnded_data();
    void failingUpdate_endsAsTheRunEnded();
    void infoAndRecover_captureTheirExchange_data();
    void infoAndRecover_captureTheirExchange();
    void refused_beforeAnyPortIsTouched_data();
    void refused_beforeAnyPortIsTouched();
    void fullDisk_leavesWholeLinesAndTheUpdateAsItWas_data();
    void fullDisk_leavesWholeLinesAndTheUpdateAsItWas();
    void namePart_staysInItsFolder_data();
    void namePart_staysInItsFolder();
    void station_oneCapturePerUnitInTheFolder_data();
    void station_oneCapturePerUnitInTheFolder();
};

void CliCapture::goodUpdate_capturesEveryByteAndStep_data()
{
    // The values of a row are matched to the columns by their order, while QFETCH finds them by
    // name and type. A change here has to be made in both places.
    QTest::addColumn<int>("reenumerateMs");
    // Between the update request and the sync: what the port did.
    QTest::addColumn<QStringList>("portEvents");

    // With -1 the port does not go away, so the program has to close and reopen it to change the
    // speed. In the other row the port vanishes under it, and the capture says "lost" with no
    // "close".
    QTest::newRow("port stays") << -1 << QStringList { "close", "open 115200" };
    QTest::newRow("re-enumerates into its bootloader")
            << 1500 << QStringList { "lost", "absent", "open 115200" };
}

void CliCapture::goodUpdate_capturesEveryByteAndStep()
{
    QFETCH(int, reenumerateMs);
    QFETCH(QStringList, portEvents);
    rq4x0sim::Options options = SimInstrument::quick();
    options.reenumerateDelayMs = reenumerateMs;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString port = instrument.port();
    // An old file of that name is emptied, not appended to.
    const QString path = instrument.dir.filePath("update.jsonl");
    {
        // The block closes the file, and so writes it out, before the program starts. The old line
        // is a valid header that readCapture would accept; only its "old" key tells it from the
        // new one.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("{\"capture\":\"rq4x0\",\"format\":1,\"old\":true}\n");
    }

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", port, "--firmware", "1.0.6", "--yes",
                                  "--json", "--no-history", "--capture", path }
                    + CliRun::fastPace()));
    QCOMPARE(cli.exitCode, 0);
    Capture capture;
    QString problem;
    QVERIFY2(readCapture(path, &capture, &problem), qPrintable(problem));

    const QJsonObject &header = capture.header;
    QVERIFY(!header.contains("old"));
    QCOMPARE(header.value("program").toString(), QStringLiteral("rq4x0-update"));
    // The version is asked of the program itself in a second run, so the test needs no change when
    // the version number does.
    CliRun version;
    QVERIFY(version.run({ "--version" }));
    QCOMPARE("rq4x0-update " + header.value("version").toString(),
             QString::fromUtf8(version.out).trimmed());
    QCOMPARE(header.value("command").toString(), QStringLiteral("update"));
    QCOMPARE(header.value("port").toString(), port);
    // A pseudo-terminal has no USB identifiers to tell the model by.
    QCOMPARE(header.value("model"), QJsonValue(QJsonValue::Null));
    // The key has to be present with a null: a missing key reads as Undefined, which does not
    // equal Null.
    QCOMPARE(header.value("serial"), QJsonValue(QJsonValue::Null));
    QVERIFY(QDateTime::fromString(header.value("started").toString(), Qt::ISODateWithMs).isValid());

    // Opened at the query speed, the queries written and the replies read, and who answered.
    const QJsonObject first = capture.events.constFirst();
    QCOMPARE(first.value("event").toString(), QStringLiteral("open"));
    QCOMPARE(first.value("port").toString(), port);
    QCOMPARE(first.value("baud").toInt(), 9600);
    // The index is also the end of the query phase that is checked below. It must be above 0
    // because the open event comes before it; -1 would mean that there is no such line.
    const qsizetype preparing = capture.stepAt("Preparing");
    QVERIFY(preparing > 0);
    const QByteArray queries = capture.bytes("write", 0, preparing);
    QVERIFY2(queries.startsWith("<WHO>"), queries.constData());
    QVERIFY(queries.contains("<RQ460><VER>?</VER></RQ460>"));
    QVERIFY(queries.contains("<RQ460><SERIALNUM>?</SERIALNUM></RQ460>"));
    const QByteArray replies = capture.bytes("read", 0, preparing);
    QVERIFY2(replies.contains("1.0.4") && replies.contains("46001234"), replies.constData());
    // One line comes from the queries before the update and one from the read-back after it. The
    // exact count is needed before at(0) and at(1) are used, here and further down.
    const QList<QJsonObject> instruments = capture.ofKind("instrument");
    QCOMPARE(instruments.size(), 2);
    QCOMPARE(timeless(instruments.at(0)), instrumentLine("RQ-460", "46001234", "1.0.4"));
    // The two instrument lines differ in their version, so indexOf() finds the right one of them.
    QVERIFY(capture.events.indexOf(instruments.at(0)) < preparing);

    // The update request, then the port taken to the bootloader's speed.
    QVERIFY(capture.bytes("write", preparing, capture.nextStep(preparing))
                    .contains("<RQ460><PROGRAM>TRUE</PROGRAM></RQ460>"));
    const qsizetype syncing = capture.stepAt("Syncing");
    QCOMPARE(capture.portEvents(preparing, syncing), portEvents);
    // The first open is the one for the queries and the second the one for the bootloader; the
    // read-back adds another, hence "at least two". The path must be the same even after the port
    // has gone and come back.
    const QList<QJsonObject> opens = capture.ofKind("open");
    QVERIFY(opens.size() >= 2);
    QCOMPARE(opens.at(1).value("port").toString(), port);

    // Every step, in order, each command with its acknowledgement.
    QStringList steps;
    // The data step has a line for each block as well; without this filter its name would be in
    // the list once more for every block.
    for (const QJsonObject &event : capture.ofKind("step"))
        if (!event.contains("block"))
            steps << event.value("step").toString();
    QCOMPARE(steps, kUpdateSteps);
    // Takes what was written and read between the step's line and the next step line of any kind.
    // That suits steps of a single command; the data step is cut up by its block lines and is
    // checked block by block below.
    const auto exchange = [&](const QString &step) {
        const qsizetype at = capture.stepAt(step);
        return qMakePair(capture.bytes("write", at, capture.nextStep(at)),
                         capture.bytes("read", at, capture.nextStep(at)));
    };
    QCOMPARE(exchange("Syncing"), qMakePair(QByteArray("\x0d"), QByteArray("\xaa")));
    QCOMPARE(exchange("ErasingFlash"), qMakePair(QByteArray("\x02"), QByteArray("\x02")));
    const QByteArray image = embeddedImage("1.0.6");
    // The literal is in two parts because a hex escape takes every hex digit that follows: in
    // "\x03DATA:" the D and the A would become part of the number. For an image of 1000 bytes the
    // command is the byte 3 and then "DATA:1000:".
    QCOMPARE(exchange("SendingFileLength"),
             qMakePair("\x03" + QByteArray("DATA:") + QByteArray::number(image.size()) + ':',
                       QByteArray("\x03")));
    QCOMPARE(exchange("BeginFileTransfer"), qMakePair(QByteArray("\x04"), QByteArray("\x04")));

    // Each block as the image has it, its echo, and the status byte after the last echo.
    const int blocks = int((image.size() + 511) / 512);
    // The echoes are gathered over all blocks and compared once, since the status byte that
    // follows the last echo falls into the last block's range.
    QByteArray echoes;
    for (int block = 0; block < blocks; ++block) {
        const qsizetype at = capture.stepAt("SendingFileData", block);
        QVERIFY2(at > 0, qPrintable(QStringLiteral("block %1 has no step line").arg(block)));
        const QByteArray sent = capture.bytes("write", at, capture.blockEnd(at));
        // The number of blocks is rounded up, and mid() returns what is left for the last one:
        // 1025 bytes make (1025 + 511) / 512 = 3 blocks, the third of 1 byte. The message shows
        // only the first 40 bytes, as a whole block would swamp the log.
        QVERIFY2(sent == image.mid(block * 512, 512),
                 qPrintable(QStringLiteral("block %1 is not the image's: %2 bytes, %3")
                                    .arg(block)
                                    .arg(sent.size())
                                    .arg(QString::fromLatin1(sent.left(40).toHex()))));
        echoes += capture.bytes("read", at, capture.blockEnd(at));
    }
    // The status byte is a zero, so it is built with a count: QByteArray("\0") would stop at the
    // terminator and be empty.
    QCOMPARE(echoes, image + QByteArray(1, '\0'));
    QCOMPARE(exchange("Finishing"), qMakePair(QByteArray("\x06"), QByteArray("\x06")));

    // The read-back at the query speed, and what it learnt.
    const qsizetype done = capture.stepAt("NotUpdating");
    // Only the first two port events are fixed here; whatever the port does after the read-back
    // has begun is left open.
    QCOMPARE(capture.portEvents(done, capture.events.size()).mid(0, 2),
             (QStringList { "close", "open 9600" }));
    QVERIFY(capture.bytes("read", done).contains("1.0.6"));
    QCOMPARE(timeless(instruments.at(1)), instrumentLine("RQ-460", "46001234", "1.0.6"));
    QVERIFY(capture.events.indexOf(instruments.at(1)) > done);

    // How it ended, as the run said.
    const QJsonObject result = resultOf(cli);
    const QJsonObject end = capture.events.constLast();
    QCOMPARE(end.value("outcome").toString(), result.value("outcome").toString());
    QCOMPARE(end.value("outcome").toString(), QStringLiteral("success"));
    // The default of -1 keeps a missing "exit" from passing as 0, the code of a success.
    QCOMPARE(end.value("exit").toInt(-1), cli.exitCode);
    QCOMPARE(end.value("texts").toArray(), QJsonArray {});

    // Not a byte more or less than the instrument received.
    QCOMPARE(capture.bytes("write"), receivedBySim(*instrument.sim));
    QCOMPARE(instrument.sim->receivedImage(), image);
}

void CliCapture::failingUpdate_endsAsTheRunEnded_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("reenumerateMs");
    QTest::addColumn<int>("code");
    // The rows of the fault table that fail within the shortened waits; the bootloader port that
    // never comes is waited for longer than these tests are given.
    for (const FaultCase &row : faultCases())
        if (row.outcome != Outcome::Success && row.reenumerateMs < 10000)
            QTest::newRow(row.tag) << row.fault << row.reenumerateMs << exitCode(row.outcome);
}

void CliCapture::failingUpdate_endsAsTheRunEnded()
{
    QFETCH(QString, fault);
    QFETCH(int, reenumerateMs);
    QFETCH(int, code);
    rq4x0sim::Options options = SimInstrument::quick();
    // The delay belongs to the fault's row, as the row's outcome holds for the two together.
    options.reenumerateDelayMs = reenumerateMs;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    QString problem;
    // The faults have to be in place before the program starts, since the simulator is already
    // waiting on its port.
    QVERIFY2(instrument.injectFaults(fault, &problem), qPrintable(problem));
    const QString path = instrument.dir.filePath("failed.jsonl");

    CliRun cli;
    QVERIFY(cli.run(QStringList { "update", "--port", instrument.port(), "--firmware", "1.0.6",
                                  "--yes", "--json", "--no-history", "--capture", path }
                    + CliRun::fastPace()));
    QCOMPARE(cli.exitCode, code);
    Capture capture;
    QVERIFY2(readCapture(path, &capture, &problem), qPrintable(problem));
    const QJsonObject result = resultOf(cli);
    // Without this check, an outcome missing from both the result and the end line would compare
    // equal as two empty strings.
    QVERIFY(!result.isEmpty());
    const QJsonObject end = capture.events.constLast();
    QCOMPARE(end.value("outcome").toString(), result.value("outcome").toString());
    QCOMPARE(end.value("exit").toInt(-1), cli.exitCode);
    QCOMPARE(end.value("texts").toArray(), result.value("errors").toArray());
    // Two empty arrays would be equal as well; a failed run has to give at least one error text.
    QVERIFY(!end.value("texts").toArray().isEmpty());
    QCOMPARE(capture.bytes("write"), receivedBySim(*instrument.sim));
}

void CliCapture::infoAndRecover_captureTheirExchange_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("inBootloader"); // the simulator starts in its bootloader
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QList<QJsonObject>>("instruments");
    QTest::addColumn<bool>("bootloaderAsked"); // the port was opened at 115200 and synced

    QTest::newRow("info") << "info" << false << 0 << "success"
                          << QList<QJsonObject> { instrumentLine("RQ-460", "46001234", "1.0.4") }
                          << false;
    // It says nothing of who it is, and only a sync at the bootloader's speed is answered.
    QTest::newRow("info, a bootloader waits")
            << "info" << true << 4 << "no-answer" << QList<QJsonObject> {} << true;
    // There is no line for the old version: a waiting bootloader does not identify itself, so the
    // only instrument line is the one read back after the recovery.
    QTest::newRow("recover") << "recover" << true << 0 << "success"
                             << QList<QJsonObject> { instrumentLine("RQ-460", "46001234", "1.0.6") }
                             << true;
}

void CliCapture::infoAndRecover_captureTheirExchange()
{
    QFETCH(QString, command);
    QFETCH(bool, inBootloader);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    QFETCH(QList<QJsonObject>, instruments);
    QFETCH(bool, bootloaderAsked);
    rq4x0sim::Options options = SimInstrument::quick();
    options.startInBootloader = inBootloader;
    SimInstrument instrument(options);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString path = instrument.dir.filePath(command + ".jsonl");

    QStringList arguments { command, "--port", instrument.port(), "--json", "--capture", path };
    if (command == "recover")
        arguments << "--firmware"
                  << "1.0.6"
                  << "--yes"
                  << "--no-history";
    CliRun cli;
    QVERIFY(cli.run(arguments + CliRun::fastPace()));
    QCOMPARE(cli.exitCode, code);
    Capture capture;
    QString problem;
    QVERIFY2(readCapture(path, &capture, &problem), qPrintable(problem));
    QCOMPARE(capture.header.value("command").toString(), command);
    QCOMPARE(capture.events.constFirst().value("event").toString(), QStringLiteral("open"));
    // The query speed is tried first even where a bootloader is waiting.
    QCOMPARE(capture.events.constFirst().value("baud").toInt(), 9600);

    QList<QJsonObject> said;
    for (const QJsonObject &event : capture.ofKind("instrument"))
        said << timeless(event);
    QCOMPARE(said, instruments);
    const QStringList portEvents = capture.portEvents(0, capture.events.size());
    // This works both ways: where no bootloader is expected to be asked, opening the port at
    // 115200 fails the test.
    QCOMPARE(portEvents.contains("open 115200"), bootloaderAsked);
    if (bootloaderAsked) {
        QVERIFY(capture.bytes("write").contains('\x0d'));
        QVERIFY(capture.bytes("read").contains('\xaa'));
    }
    const QJsonObject end = capture.events.constLast();
    QCOMPARE(end.value("outcome").toString(), outcome);
    QCOMPARE(end.value("outcome").toString(), resultOf(cli).value("outcome").toString());
    QCOMPARE(end.value("exit").toInt(-1), cli.exitCode);
    QCOMPARE(end.value("texts").toArray(), resultOf(cli).value("errors").toArray());
    QCOMPARE(capture.bytes("write"), receivedBySim(*instrument.sim));
}

namespace {

// Where a capture cannot go.
enum class Refused {
    Fifo, // no reader: opened for writing, it would wait for ever
    Folder,
    ThePort, // the instrument's own port, named by mistake
    SeveralPorts, // one capture is one port's
    MissingFolder, // station --capture-dir
    FolderIsAFile,
    TheLog, // the --log file, which the capture would empty
};

} // namespace
// The macro specialises a template of Qt's, which cannot be done inside the unnamed namespace, so
// that is closed first. addColumn and QFETCH need the type to be declared this way.
Q_DECLARE_METATYPE(Refused)

void CliCapture::refused_beforeAnyPortIsTouched_data()
{
    QTest::addColumn<Refused>("refused");
    QTest::addColumn<QString>("reason"); // on standard error

    QTest::newRow("FIFO") << Refused::Fifo << "it is a pipe, not a regular file";
    QTest::newRow("folder") << Refused::Folder << "it is a folder, not a regular file";
    QTest::newRow("the port itself") << Refused::ThePort << "it is a device, not a regular file";
    QTest::newRow("several ports") << Refused::SeveralPorts << "--capture takes one --port";
    QTest::newRow("station, no such folder")
            << Refused::MissingFolder << "does not exist: make it first";
    QTest::newRow("station, a file for the folder") << Refused::FolderIsAFile << "is not a folder";
    QTest::newRow("the --log file") << Refused::TheLog << "is the file of --log";
}

void CliCapture::refused_beforeAnyPortIsTouched()
{
    QFETCH(Refused, refused);
    QFETCH(QString, reason);
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString port = instrument.port();
    // Only the row with several ports names this one on the command line, but it is checked for
    // silence in every row.
    SimInstrument other(SimInstrument::quick());
    QVERIFY2(other.started, qPrintable(other.startError));

    QString target = instrument.dir.filePath("capture");
    // The list ends with the option whose value is still open; the target appended after the
    // switch becomes that value. A row that replaces the list has to keep to this.
    QStringList arguments { "update", "--port", port,           "--firmware",
                            "1.0.6",  "--yes",  "--no-history", "--capture" };
    switch (refused) {
    case Refused::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        break;
    case Refused::Folder:
        QVERIFY(QDir().mkpath(target));
        break;
    case Refused::ThePort:
        target = port;
        break;
    case Refused::SeveralPorts:
        // Index 3 is just behind the first port, so the line becomes "update --port A --port B
        // --firmware ...".
        arguments.insert(3, "--port");
        arguments.insert(4, other.port());
        break;
    case Refused::MissingFolder:
    // Both rows run the station command and differ only in the target: one leaves it missing, the
    // other puts an empty file there.
    case Refused::FolderIsAFile:
        if (refused == Refused::FolderIsAFile) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        arguments = QStringList { "station", "--firmware",   "1.0.6",        "--slot",
                                  port,      "--no-history", "--capture-dir" };
        break;
    // This row is set up after the switch, because --log and its value must follow the target.
    case Refused::TheLog:
        break;
    }
    arguments << target;
    const QByteArray logged = "{\"earlier\":\"run\"}\n";
    if (refused == Refused::TheLog) {
        QFile log(target);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(logged);
        log.close();
        // The same file under another name.
        QVERIFY(QFile::link(target, target + ".link"));
        // The capture gets the file's real name and the log the link, so comparing the two paths
        // as text would not show that they are one file.
        arguments << "--log" << target + ".link";
    }

    CliRun cli;
    // The time limit matters for the FIFO: opening it for writing with no reader would block, and
    // the limit turns that into a failure instead of a hang.
    QVERIFY2(cli.run(arguments + CliRun::fastPace(), 20000), "the run did not end");
    QCOMPARE(cli.exitCode, 2);
    // The log must hold its earlier line byte for byte: the refusal has to come before the file is
    // emptied or added to.
    if (refused == Refused::TheLog) {
        QFile log(target);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), logged);
    }
    QVERIFY2(cli.err.contains(reason.toUtf8()), cli.err.constData());
    QVERIFY2(cli.err.contains("Try 'rq4x0-update --help'."), cli.err.constData());
    QVERIFY(!hostWrote(*instrument.sim));
    QVERIFY(!hostWrote(*other.sim));
}

void CliCapture::fullDisk_leavesWholeLinesAndTheUpdateAsItWas_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("plain") << false;
    QTest::newRow("json") << true;
}

void CliCapture::fullDisk_leavesWholeLinesAndTheUpdateAsItWas()
{
    QFETCH(bool, json);
    // An update's capture is some 850 KiB: this disk fills during the transfer.
    constexpr int kDiskKiB = 256;
    SmallDisk disk(kDiskKiB);
    // Where the small disk cannot be mounted the row is skipped with the reason, not failed.
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    SimInstrument instrument(SimInstrument::quick());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString path = disk.filePath("update.jsonl");

    QStringList arguments { "update", "--port",       instrument.port(), "--firmware", "1.0.6",
                            "--yes",  "--no-history", "--capture",       path };
    if (json)
        arguments << "--json";
    CliRun cli;
    QVERIFY(cli.run(arguments + CliRun::fastPace()));
    // Losing the capture must not change the update: the exit code and the image received are
    // those of a good run.
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(instrument.sim->receivedImage(), embeddedImage("1.0.6"));

    const QString warning = "warning: The capture " + path + " stopped: No space left on device";
    // Comparing with a list of one makes sure that the warning is given once, and not again for
    // each line that could not be written.
    QCOMPARE(cli.errLines().filter("capture"), QStringList { warning });
    if (json) {
        QList<QJsonObject> objects;
        QString problem;
        QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
        const QList<QJsonObject> warnings = eventsOf(objects, "warning");
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.constFirst().value("text").toString(), warning);
        QCOMPARE(resultOf(cli).value("outcome").toString(), QStringLiteral("success"));
    }

    // What the disk took is a capture cut short between two whole lines.
    Capture capture;
    QString problem;
    // The end line is not asked for, but every other rule of readCapture still holds, so half a
    // line at the end of the file fails here.
    QVERIFY2(readCapture(path, &capture, &problem, false), qPrintable(problem));
    QVERIFY(capture.ofKind("end").isEmpty());
    // A file with hardly more than a header would pass the checks above; this shows that the
    // capture was well under way when the disk filled.
    QVERIFY(capture.events.size() > 10);
    QVERIFY(QFileInfo(path).size() <= kDiskKiB * 1024);
}

void CliCapture::namePart_staysInItsFolder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("part");

    QTest::newRow("a serial number") << "46001234"
                                     << "46001234";
    QTest::newRow("dots, dashes, underscores") << "RQ-460_a.1"
                                               << "RQ-460_a.1";
    // Each leading dot and each slash becomes one underscore, while later dots stay: the first
    // ".." gives "__", the slash "_", and the second ".." is kept. With no slash left, those dots
    // are just part of a name.
    QTest::newRow("a path up and over") << "../../etc/x"
                                        << "___.._etc_x";
    QTest::newRow("the parent folder") << ".."
                                       << "__";
    QTest::newRow("hidden") << ".profile"
                            << "_profile";
    QTest::newRow("a slash alone") << "/"
                                   << "_";
    QTest::newRow("blanks and controls") << "46 00\t12\n34"
                                         << "46_00_12_34";
    // Replaced by character and not by byte: the euro sign takes three bytes in UTF-8 but gives a
    // single underscore.
    QTest::newRow("not ASCII") << QString::fromUtf8("46°01€") << "46_01_";
    QTest::newRow("nothing") << QString() << "unknown";
    QTest::newRow("too long") << QString(60, 'a') << QString(40, 'a');
}

void CliCapture::namePart_staysInItsFolder()
{
    QFETCH(QString, text);
    QFETCH(QString, part);
    QCOMPARE(UnitCapture::namePart(text), part);
}

void CliCapture::station_oneCapturePerUnitInTheFolder_data()
{
    QTest::addColumn<QString>("slot"); // the slot's link name
    QTest::addColumn<QString>("serial"); // what the instrument sends
    QTest::addColumn<QString>("base"); // the capture's name before its time

    QTest::newRow("plain") << "slot1"
                           << "46001234"
                           << "slot1-46001234";
    QTest::newRow("a serial number that climbs out") << "slot1"
                                                     << "../../x/.."
                                                     << "slot1-___.._x_..";
    // The slot's name goes through the same replacement as the serial number: the colon and the
    // blank after it give "__", and so do the last blank and the ü.
    QTest::newRow("a slot name of a fixture") << QString::fromUtf8("slot 2: left ü") << "46002001"
                                              << "slot_2__left__-46002001";
}

void CliCapture::station_oneCapturePerUnitInTheFolder()
{
    QFETCH(QString, slot);
    QFETCH(QString, serial);
    QFETCH(QString, base);
    rq4x0sim::Options options = SimInstrument::quick();
    options.serialNumber = serial;
    SimInstrument instrument(options, slot);
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    QTemporaryDir top;
    // The captures folder lies inside a temporary one, so that a file that climbs out by one level
    // lands where the test looks for it.
    const QString folder = top.filePath("captures");
    QVERIFY(QDir().mkpath(folder));

    CliRun cli;
    // Started without waiting for its end: the station command goes on after a unit, so the test
    // waits for the first result and then interrupts it.
    cli.start(QStringList { "station", "--firmware", "1.0.6", "--slot", instrument.port(), "--json",
                            "--no-history", "--capture-dir", folder }
              + CliRun::fastPace());
    QTRY_VERIFY_WITH_TIMEOUT(cli.out.contains("\"event\":\"result\""), 120000);
    // The interrupt is the ordinary way to end a station, so the exit code after it has to be 0.
    QCOMPARE(::kill(pid_t(cli.process.processId()), SIGINT), 0);
    QVERIFY(cli.wait(30000));
    QCOMPARE(cli.exitCode, 0);

    // One file, in the folder and nowhere else, named by slot, serial number and time.
    QCOMPARE(QDir(top.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList { "captures" });
    // Hidden entries are listed too; otherwise a file whose name starts with a dot would go
    // unnoticed.
    const QStringList files =
            QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QCOMPARE(files.size(), 1);
    // The base is escaped because it can contain dots, which would match any character. After it
    // come a hyphen, eight digits, a T, six digits and a Z.
    const QRegularExpression name('^' + QRegularExpression::escape(base)
                                  + "-\\d{8}T\\d{6}Z\\.jsonl$");
    QVERIFY2(name.match(files.constFirst()).hasMatch(), qPrintable(files.constFirst()));

    Capture capture;
    QString problem;
    QVERIFY2(readCapture(QDir(folder).filePath(files.constFirst()), &capture, &problem),
             qPrintable(problem));
    QCOMPARE(capture.header.value("command").toString(), QStringLiteral("station"));
    QCOMPARE(capture.header.value("port").toString(), instrument.port());
    // The serial number is in the file's name but null in the header; inside the capture it first
    // appears in the instrument line.
    QCOMPARE(capture.header.value("serial"), QJsonValue(QJsonValue::Null));
    QCOMPARE(capture.events.constFirst().value("event").toString(), QStringLiteral("open"));
    const QList<QJsonObject> instruments = capture.ofKind("instrument");
    QVERIFY(!instruments.isEmpty());
    // Only the file name is cleaned up: the instrument line has the serial number just as it was
    // sent, slashes and all.
    QCOMPARE(timeless(instruments.constFirst()), instrumentLine("RQ-460", serial, "1.0.4"));
    const QJsonObject end = capture.events.constLast();
    QCOMPARE(end.value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(end.value("exit").toInt(-1), 0);
    QCOMPARE(capture.bytes("write"), receivedBySim(*instrument.sim));
}

QTEST_GUILESS_MAIN(CliCapture)
#include "tst_clicapture.moc"
