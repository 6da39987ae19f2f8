// The window's captures, with RQ4X0_CAPTURE_DIR set: one file per update, begun as the port
// opens and kept as the update ends, holding what went over the line as the simulator saw it;
// none for a connection without an update; a folder or a disk that cannot take it said once,
// the update untouched.
#include "app/capturename.h"
#include "app/windowcapture.h"
#include "serial/serialportio.h"
#include "sim/fault.h"
#include "simulatedinstrument.h"
#include "support/faultcases.h"
#include "support/smalldisk.h"
#include "updater/protocol.h"
#include "updater/serialupdater.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// A Qt resource path, so the image is read from the test binary itself; the tests compare what the
// simulator received with these bytes.
const QString kImage = QStringLiteral(":/binary/rq460.bin");

// Reads the resource afresh at each call and gives an empty array when it cannot be opened.
QByteArray imageBytes()
{
    QFile file(kImage);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A capture file as a reader takes it: the header and the events, each line whole JSON.
struct CaptureFile
{
    // The first line of the file. It is kept apart from the events because it carries no time that
    // readCapture() would check.
    QJsonObject header;
    QList<QJsonObject> events;
    // Set by readCapture() at the first fault it meets. Events read before that stay in the list,
    // so a test looks at this before it trusts the rest.
    QString problem; // why it is not a capture; empty when it is

    // Filters by the `event` value and keeps the order of the file; an unknown kind gives an empty
    // list.
    QList<QJsonObject> of(const QString &kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events)
            if (event.value(QLatin1String("event")).toString() == kind)
                found << event;
        return found;
    }
    // The bytes of every `write` or `read` line, in their order.
    QByteArray bytes(const QString &kind) const
    {
        // Joining the chunks hides where one line ended and the next began: a read logged as 2 and
        // 3 bytes compares equal to the same 5 bytes in one piece.
        QByteArray all;
        for (const QJsonObject &event : of(kind))
            all += QByteArray::fromHex(event.value(QLatin1String("hex")).toString().toLatin1());
        return all;
    }
    QStringList kinds() const
    {
        QStringList found;
        for (const QJsonObject &event : events)
            found << event.value(QLatin1String("event")).toString();
        return found;
    }
    // The steps in their order, a step that repeats (the data step, block by block) once.
    QStringList steps() const
    {
        QStringList found;
        for (const QJsonObject &event : of(QStringLiteral("step"))) {
            const QString step = event.value(QLatin1String("step")).toString();
            // Only neighbours are merged. A, B, B, C gives A, B, C, while A, B, A stays as it is,
            // so a step that came back later would still show up in a comparison.
            if (found.isEmpty() || found.constLast() != step)
                found << step;
        }
        return found;
    }
    // The last event whatever its kind, or an empty object when there is none, so the tests
    // compare its `event` with "end" before they rely on `outcome`.
    QJsonObject end() const { return events.isEmpty() ? QJsonObject() : events.constLast(); }
};

// Checks the form while it reads: a newline at the very end, one JSON object per line, and times
// that never run backwards. It stops at the first line that breaks a rule and says which; what the
// events mean is left to the tests.
CaptureFile readCapture(const QString &path)
{
    CaptureFile capture;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        capture.problem = file.errorString();
        return capture;
    }
    const QByteArray text = file.readAll();
    // Each line ends in a newline, so a file without one at its end was cut in the middle of a
    // line. An empty file is refused here too.
    if (!text.endsWith('\n')) {
        capture.problem = QStringLiteral("the last line is cut short");
        return capture;
    }
    // The closing newline is taken off first; otherwise split() would add an empty last piece that
    // is no JSON. "a\nb\n" becomes "a\nb" and so two lines.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    qint64 lastTime = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument line = QJsonDocument::fromJson(lines.at(i), &error);
        if (!line.isObject()) {
            capture.problem = QStringLiteral("line %1: %2").arg(i + 1).arg(error.errorString());
            return capture;
        }
        if (i == 0) {
            capture.header = line.object();
            continue;
        }
        // A missing `t`, or one that is no whole number, becomes -1. As lastTime starts at 0 and
        // never falls, that is reported like a time that goes back. Equal times pass, since
        // several events may share one tick.
        const qint64 time = line.object().value(QLatin1String("t")).toInteger(-1);
        if (time < lastTime) {
            capture.problem = QStringLiteral("line %1: the time goes back").arg(i + 1);
            return capture;
        }
        lastTime = time;
        capture.events << line.object();
    }
    return capture;
}

// What the host sent as the instrument read it, and what the instrument sent.
QByteArray simulatorBytes(const rq4x0sim::Simulator &sim, rq4x0sim::LogEntry::Direction direction)
{
    // The log is walked in its order and joined regardless of entry boundaries. `In` is matched
    // with the capture's `write` lines and `Out` with its `read` lines, as the capture names them
    // from the host's side.
    QByteArray all;
    for (const rq4x0sim::LogEntry &entry : sim.log())
        if (entry.direction == direction)
            all += entry.bytes;
    return all;
}

rq4x0sim::Fault fault(const QString &text)
{
    // A text that does not parse ends the whole run through qFatal(), so a mistyped fault cannot
    // pass as an update without one.
    const std::optional<rq4x0sim::Fault> parsed = rq4x0sim::parseFault(text);
    if (!parsed)
        qFatal("bad fault %s", qPrintable(text));
    return *parsed;
}

// A value that is missing or is no array reads as an empty list, because toArray() gives an empty
// array for it.
QStringList strings(const QJsonValue &value)
{
    QStringList found;
    for (const QJsonValue &item : value.toArray())
        found << item.toString();
    return found;
}

} // namespace

// Every test function gets its own temporary folder from init() and makes its own window through
// startWindow(). The simulator and the window come together in `_w`, and cleanup() takes both down
// before the folder goes.
class CaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name ending in `_data` and runs it once per
    // row, so both names must change together.
    void serialPart_staysAFileNameInItsFolder_data();
    void serialPart_staysAFileNameInItsFolder();

    void made_onlyWhenTheVariableNamesAFolder();
    void update_leavesOneCaptureOfWhatCrossedTheLine();
    void connection_withoutAnUpdate_leavesNone();
    void failingUpdate_keepsItsCaptureWithItsOutcome_data();
    void failingUpdate_keepsItsCaptureWithItsOutcome();
    void twoUpdatesOnOneConnection_leaveTwoCaptures();
    void unwritableFolder_saidOnce_andTheUpdateSucceeds();
    void fullDisk_saidOnce_andTheUpdateSucceeds();
    void serialNumberWithSlashes_staysInTheFolder();

private:
    // The window, with captures going to `folder` (none when empty).
    bool startWindow(const QString &folder);
    // Everything in the capture folder, as opposed to kept(), which gives the finished captures
    // alone. Comparing the two shows whether a partial file was left behind.
    QStringList files() const;
    QStringList kept() const;
    QString path(const QString &name) const { return QDir(_folder).filePath(name); }
    void closeDialog(const char *name) const;
    void disconnectInstrument() const;

    // Holds the test's files and removes them when it is reset. It is declared before `_w`, so the
    // window would also be destroyed first if the object went without cleanup().
    std::unique_ptr<QTemporaryDir> _dir;
    // Where captures are expected. files(), kept() and path() all work from it, so a test that
    // captures elsewhere must change it before it starts the window.
    QString _folder;
    std::unique_ptr<WindowOnInstrument> _w;
};

void CaptureTest::initTestCase()
{
    // Each test destroys its window while others are still to run; without this, closing the last
    // window would ask the application to quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void CaptureTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // A folder that is not there yet: the window makes it.
    _folder = _dir->filePath(QStringLiteral("sent/captures"));
}

void CaptureTest::cleanup()
{
    // Taken before the window is destroyed, since the window holds them. A test that never made
    // one has none to report.
    const QStringList warnings = _w ? _w->window->warnings() : QStringList();
    // The window goes before its folder, because a connection still open at this point may have a
    // capture being written there.
    _w.reset();
    // The variable belongs to the process, so it would otherwise still be set for whatever runs
    // next.
    qunsetenv(WindowCapture::kFolderVariable);
    _dir.reset();
    // Last on purpose: QVERIFY2 returns on failure, and placed earlier it would leave the variable
    // and the folder behind.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

bool CaptureTest::startWindow(const QString &folder)
{
    // The variable has to be right before the window is made below, as the window's capture object
    // exists or not according to it.
    if (folder.isEmpty())
        qunsetenv(WindowCapture::kFolderVariable);
    else
        qputenv(WindowCapture::kFolderVariable, QFile::encodeName(folder));
    _w = std::make_unique<WindowOnInstrument>();
    // Reported as a result rather than checked here, so that the caller's QVERIFY ends the test
    // itself and not only this helper.
    if (!_w->window->isLoaded() || !_w->window->waitExposed())
        return false;
    _w->window->serialUpdater()->setTimingForTesting({ 20ms, 20ms, 10ms, 5000ms });
    return true;
}

QStringList CaptureTest::files() const
{
    // A folder that does not exist lists as empty, so comparing with an empty list holds whether
    // or not the folder was made. Hidden and system entries count as well, so that a stray file of
    // any name is noticed.
    return QDir(_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Captures that reached their end carry this ending. One still being written has the partial
// ending, which the pattern does not match, so only files() counts it.
QStringList CaptureTest::kept() const
{
    return QDir(_folder).entryList({ QStringLiteral("*.jsonl") }, QDir::Files | QDir::Hidden,
                                   QDir::Name);
}

// Asks the dialog to close and runs the event loop until it has, so that the next click meets the
// window and not the dialog. A time-out fails the test but returns from this helper alone.
void CaptureTest::closeDialog(const char *name) const
{
    QMetaObject::invokeMethod(_w->window->object(QLatin1String(name)), "close");
    QTRY_VERIFY(!_w->isOpen(name));
}

// Waits for the port to be closed, not just for the click. The tests count files afterwards, and
// it is the end of the connection that drops an unfinished capture.
void CaptureTest::disconnectInstrument() const
{
    _w->window->click(QStringLiteral("disconnectButton"));
    QTRY_VERIFY(!_w->window->serialIO()->connected());
}

void CaptureTest::serialPart_staysAFileNameInItsFolder_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("part");
    QTest::newRow("plain") << "46001234"
                           << "46001234";
    QTest::newRow("none") << ""
                          << "unknown";
    QTest::newRow("the kept punctuation") << "RQ-460_a.1"
                                          << "RQ-460_a.1";
    QTest::newRow("a path") << "a/b/c"
                            << "a_b_c";
    // The leading dots each become an underscore, and so does each slash, while the dots after the
    // first slash stay: nine characters in, nine out.
    QTest::newRow("up and out") << "../../etc"
                                << "___.._etc";
    // Left as it is, this would name the folder above; with no other character in it, both dots
    // are leading ones.
    QTest::newRow("parent folder alone") << ".."
                                         << "__";
    // A leading dot would hide the file on Unix, so even a single one is replaced.
    QTest::newRow("hidden") << ".46001234"
                            << "_46001234";
    QTest::newRow("a dot inside stays") << "46.001"
                                        << "46.001";
    // One underscore for each character, not one for a run of them: the space, the tab and the
    // newline give three.
    QTest::newRow("space, tab, newline") << "46 0\t1\n"
                                         << "46_0_1_";
    QTest::newRow("not ASCII") << QStringLiteral("46\u00e9\u4e2d") << "46__";
    // The length 6 is given because the conversion would otherwise end at the NUL. The literal is
    // split so that the 1 is not taken as part of the octal escape before it.
    QTest::newRow("a NUL and a backslash") << QString::fromLatin1("46\0"
                                                                  "1\\2",
                                                                  6)
                                           << "46_1_2";
    QTest::newRow("cut at 40") << QString(50, QLatin1Char('7')) << QString(40, QLatin1Char('7'));
    // 43 characters: the first 40 are the 39 sevens and the slash, and the slash turns into the
    // closing underscore. The rest, "x/y", is gone.
    QTest::newRow("cut before it is made safe")
            << QString(39, QLatin1Char('7')) + "/x/y" << QString(39, QLatin1Char('7')) + "_";
}

void CaptureTest::serialPart_staysAFileNameInItsFolder()
{
    QFETCH(QString, serial);
    QFETCH(QString, part);
    QCOMPARE(CaptureName::serialPart(serial), part);
    // A fixed time in UTC makes the whole name predictable: 2 January 2027, 10:15:00 becomes
    // 20270102T101500Z.
    const QString name =
            CaptureName::baseName(serial, QDateTime(QDate(2027, 1, 2), QTime(10, 15), Qt::UTC))
            + CaptureName::kFinished;
    QCOMPARE(name, QStringLiteral("window-%1-20270102T101500Z.jsonl").arg(part));
    // QChar() is the NUL character. Neither it nor a slash may be in a file name, so the finished
    // name is looked at once more as a whole.
    QVERIFY(!name.contains(QLatin1Char('/')) && !name.contains(QChar()));
}

void CaptureTest::made_onlyWhenTheVariableNamesAFolder()
{
    // The same connection twice, first without a folder and then with one, so that the only
    // difference between the passes is the variable.
    for (const QString &folder : { QString(), _folder }) {
        QVERIFY(startWindow(folder));
        auto *capture = _w->window->window()->findChild<WindowCapture *>();
        // Without a folder there must be no capture object at all, not merely an idle one.
        QCOMPARE(capture != nullptr, !folder.isEmpty());
        if (capture)
            QCOMPARE(capture->folder(), _folder);
        QVERIFY(_w->startInstrument({}));
        QVERIFY(_w->connectAndIdentify());
        // By now the instrument is connected, which is enough to make the folder; no update is
        // needed for that.
        QCOMPARE(QFileInfo::exists(_folder), !folder.isEmpty());
        // The old window goes before the next pass. The assignment in startWindow() builds the new
        // one first, so both would be alive for a moment.
        _w.reset();
    }
}

void CaptureTest::update_leavesOneCaptureOfWhatCrossedTheLine()
{
    QVERIFY(startWindow(_folder));
    rq4x0sim::Simulator *sim = _w->startInstrument({});
    QVERIFY(sim);
    QVERIFY(_w->connectAndIdentify());
    // Made for its owner alone.
    QCOMPARE(QFileInfo(_folder).permissions() & 0x0077, QFileDevice::Permissions());
    // Qt reports the rights of the owner and, separately, those of the user running the test. Here
    // they are the same person, so both sets appear for a folder of mode 0700. The mask above
    // covers the group's and the others' bits.
    QCOMPARE(QFileInfo(_folder).permissions(),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                     | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QVERIFY(_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("updateDoneDialog"), 60000);
    closeDialog("updateDoneDialog");
    // The end of the update does not end the connection, for which a further capture may be under
    // way; that one is dropped by the disconnection. Only then must exactly one file be left.
    disconnectInstrument();

    const QStringList names = files();
    QCOMPARE(names.size(), 1);
    // The simulator's default serial number and any UTC time; the anchors rule out a partial
    // ending.
    const QRegularExpression named(QStringLiteral("^window-46001234-\\d{8}T\\d{6}Z\\.jsonl$"));
    QVERIFY2(named.match(names.constFirst()).hasMatch(), qPrintable(names.constFirst()));
    const CaptureFile capture = readCapture(path(names.constFirst()));
    QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));

    const QJsonObject &header = capture.header;
    QCOMPARE(header.value("capture").toString(), QStringLiteral("rq4x0"));
    QCOMPARE(header.value("format").toInt(), 1);
    QCOMPARE(header.value("program").toString(), QStringLiteral("rq4x0-updater"));
    QCOMPARE(header.value("version").toString(), QStringLiteral(RQ4X0_VERSION));
    QCOMPARE(header.value("command").toString(), QStringLiteral("window"));
    QCOMPARE(header.value("port").toString(), _w->linkPath());
    // Not known yet as the port opened.
    QVERIFY(header.value("model").isNull());
    // isNull() is false for a key that is missing, as its value is undefined, so these two lines
    // also require the header to write both keys.
    QVERIFY(header.value("serial").isNull());

    QVERIFY(!capture.events.isEmpty());
    const QJsonObject first = capture.events.constFirst();
    QCOMPARE(first.value("event").toString(), QStringLiteral("open"));
    QCOMPARE(first.value("port").toString(), _w->linkPath());
    QCOMPARE(first.value("baud").toInt(), 9600);

    // Model, serial number and version come as an event of their own once the instrument has
    // answered, and just once although the update follows.
    const QList<QJsonObject> instrument = capture.of(QStringLiteral("instrument"));
    QCOMPARE(instrument.size(), 1);
    QCOMPARE(instrument.constFirst().value("model").toString(), QStringLiteral("RQ-460"));
    QCOMPARE(instrument.constFirst().value("serial").toString(), QStringLiteral("46001234"));
    QCOMPARE(instrument.constFirst().value("version").toString(), QStringLiteral("1.0.4"));

    // The bootloader's port: closed at the query speed, opened again at 115200.
    const QStringList kinds = capture.kinds();
    // The first close in the file. It must come after the identification, and the event right
    // behind it must be the port opened anew.
    const qsizetype closedAt = kinds.indexOf(QStringLiteral("close"));
    QVERIFY(closedAt > kinds.indexOf(QStringLiteral("instrument")));
    QCOMPARE(capture.events.at(closedAt + 1).value("event").toString(), QStringLiteral("open"));
    QCOMPARE(capture.events.at(closedAt + 1).value("baud").toInt(), 115200);
    QCOMPARE(capture.events.at(closedAt + 1).value("port").toString(), _w->linkPath());
    // The update's first step is told while the port is still at the query speed, so the close
    // belongs to the update and not to the connection before it.
    QVERIFY(kinds.indexOf(QStringLiteral("step")) < closedAt);

    // The closing NotUpdating is part of the list: the capture is ended only after the updater has
    // gone back to idle.
    QCOMPARE(capture.steps(),
             QStringList({ "Preparing", "Syncing", "ErasingFlash", "SendingFileLength",
                           "BeginFileTransfer", "SendingFileData", "FileTransferComplete",
                           "Finishing", "NotUpdating" }));
    QList<int> blocks;
    for (const QJsonObject &step : capture.of(QStringLiteral("step")))
        if (step.contains(QLatin1String("block")))
            blocks << step.value("block").toInt();
    // Division rounded up, so that a last block that is not full counts too. With blocks of 256
    // bytes, an image of 1000 would give 1255 / 256 = 4.
    const int blockCount =
            int((imageBytes().size() + Protocol::kBlockSize - 1) / Protocol::kBlockSize);
    QCOMPARE(blocks.size(), blockCount);
    // Together with the count above, this asks for each block exactly once, in order and numbered
    // from 0.
    for (int i = 0; i < blocks.size(); ++i)
        QCOMPARE(blocks.at(i), i);

    const QJsonObject end = capture.end();
    QCOMPARE(end.value("event").toString(), QStringLiteral("end"));
    QCOMPARE(end.value("outcome").toString(), QStringLiteral("success"));
    // The key has to be there and hold null; how the update ended is told by `outcome`.
    QVERIFY(end.contains(QLatin1String("exit")) && end.value("exit").isNull());
    QCOMPARE(strings(end.value("texts")), QStringList());
    QCOMPARE(capture.of(QStringLiteral("note")).size(), 0);

    // Every byte each way, as the instrument's side of the line had them.
    const QByteArray written = capture.bytes(QStringLiteral("write"));
    // The image crosses the line in one unbroken run, with nothing put between its blocks, so it
    // can be looked for whole.
    QVERIFY(written.contains(imageBytes()));
    // Compared with the simulator's entire log. A byte that the instrument read after the
    // capture's end would break it, which is why the tests with a failed update compare beginnings
    // instead.
    QCOMPARE(written, simulatorBytes(*sim, rq4x0sim::LogEntry::Direction::In));
    QCOMPARE(capture.bytes(QStringLiteral("read")),
             simulatorBytes(*sim, rq4x0sim::LogEntry::Direction::Out));
}

void CaptureTest::connection_withoutAnUpdate_leavesNone()
{
    QVERIFY(startWindow(_folder));
    QVERIFY(_w->startInstrument({}));
    QVERIFY(_w->connectAndIdentify());
    // It is being written all the same, under the instrument's serial number once known.
    QCOMPARE(files().size(), 1);
    QVERIFY2(files().constFirst().startsWith(QLatin1String("window-46001234-"))
                     && files().constFirst().endsWith(CaptureName::kPartial),
             qPrintable(files().constFirst()));
    // Read while the connection is still open: the lines must reach the file whole as they are
    // written, not only when it is closed.
    const CaptureFile partial = readCapture(path(files().constFirst()));
    QVERIFY2(partial.problem.isEmpty(), qPrintable(partial.problem));
    QCOMPARE(partial.of(QStringLiteral("instrument")).size(), 1);
    // Asking the instrument who it is has already put bytes on the line.
    QVERIFY(!partial.bytes(QStringLiteral("write")).isEmpty());

    disconnectInstrument();
    // The partial file is removed, not renamed, when the connection ends without an update.
    QCOMPARE(files(), QStringList());

    // Nor does a connection that the port lost.
    QVERIFY(_w->connectAndIdentify());
    QCOMPARE(files().size(), 1);
    // Takes the instrument away under the open connection, so that the window learns of it from
    // the port and not from its own button.
    _w->sim()->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!_w->window->serialIO()->connected(), 5000);
    QCOMPARE(files(), QStringList());
}

void CaptureTest::failingUpdate_keepsItsCaptureWithItsOutcome_data()
{
    QTest::addColumn<FaultCase>("row");
    // The window's name for the ending, which for an unconfirmed restart is not the session's.
    QTest::addColumn<QString>("outcome");
    QTest::newRow("lost mid-transfer") << faultCase("lost mid-transfer") << "update-failed";
    QTest::newRow("sync refused") << faultCase("sync refused") << "update-failed";
    QTest::newRow("echo corrupted") << faultCase("echo corrupted in block 5") << "update-failed";
    QTest::newRow("restart not acknowledged")
            << faultCase("restart not acknowledged") << "manual-restart";
    QTest::newRow("bootloader port never opens")
            << faultCase("bootloader port never opens") << "no-bootloader-port";
}

void CaptureTest::failingUpdate_keepsItsCaptureWithItsOutcome()
{
    QFETCH(FaultCase, row);
    QFETCH(QString, outcome);
    QVERIFY(startWindow(_folder));
    rq4x0sim::Options options;
    options.reenumerateDelayMs = row.reenumerateMs;
    rq4x0sim::Simulator *sim = _w->startInstrument(options);
    QVERIFY(sim);
    // A row may hold several faults divided by semicolons: "a;b" injects two. An empty text
    // injects none, which suits a row whose trouble is the port's delay alone.
    for (const QString &text : row.fault.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        QVERIFY(sim->injectFault(fault(text)));
    SerialPortIO::OpenTiming open;
    // The wait for a missing port is cut to 2 s. A simulated port that takes longer than that to
    // return counts as never opening, which is what the check on reenumerateMs below relies on.
    open.absentPortWait = 2000ms;
    _w->window->serialIO()->setOpenTimingForTesting(open);
    QVERIFY(_w->connectAndIdentify());
    QVERIFY(_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("updateFailedDialog"), 60000);
    // Polled, since the file need not have its final name in the same turn of the event loop that
    // opens the dialog.
    QTRY_COMPARE_WITH_TIMEOUT(kept().size(), 1, 5000);

    const CaptureFile capture = readCapture(path(kept().constFirst()));
    QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));
    QCOMPARE(capture.of(QStringLiteral("instrument")).size(), 1);
    const QJsonObject end = capture.end();
    QCOMPARE(end.value("event").toString(), QStringLiteral("end"));
    QCOMPARE(end.value("outcome").toString(), outcome);
    QVERIFY(end.value("exit").isNull());
    // The texts are those the shared fault row expects of the updater, in the same order and with
    // none added.
    QCOMPARE(strings(end.value("texts")), row.engineTexts);
    QCOMPARE(capture.steps().constFirst(), QStringLiteral("Preparing"));
    // A failed update also goes back to idle before its capture is closed.
    QCOMPARE(capture.steps().constLast(), QStringLiteral("NotUpdating"));
    // A fault that takes the port away must show as an event of its own, beside the outcome.
    if (row.fault.startsWith(QLatin1String("vanish")))
        QVERIFY(capture.kinds().contains(QStringLiteral("lost")));
    if (row.reenumerateMs > 2000) {
        QVERIFY(capture.kinds().contains(QStringLiteral("absent")));
        QVERIFY(!capture.of(QStringLiteral("open-failed")).isEmpty());
    }
    // The bytes up to the end of this update; what the window asks afterwards is the next
    // capture's.
    QVERIFY(simulatorBytes(*sim, rq4x0sim::LogEntry::Direction::In)
                    .startsWith(capture.bytes(QStringLiteral("write"))));

    // Some of these faults leave no port to disconnect from. The second dialog is closed only if
    // it came up, as not every row brings it.
    if (_w->window->serialIO()->connected()) {
        closeDialog("updateFailedDialog");
        if (_w->isOpen("errorMsgDialog"))
            closeDialog("errorMsgDialog");
        disconnectInstrument();
    }
    // Whichever way the connection ended, no partial file may remain.
    QCOMPARE(files(), kept());
}

// An update that fails, then Recover on the same connection: one capture each, the second
// starting where the first ended, naming the instrument it knows and saying it is the recovery.
void CaptureTest::twoUpdatesOnOneConnection_leaveTwoCaptures()
{
    QVERIFY(startWindow(_folder));
    rq4x0sim::Simulator *sim = _w->startInstrument({});
    QVERIFY(sim);
    const FaultCase corruptEcho = faultCase("echo corrupted in block 5");
    // The fault strikes once: the recovery later runs on this same simulator and goes through
    // without anything being reset.
    QVERIFY(sim->injectFault(fault(corruptEcho.fault)));
    QVERIFY(_w->connectAndIdentify());
    QVERIFY(_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("updateFailedDialog"), 60000);
    closeDialog("updateFailedDialog");
    closeDialog("errorMsgDialog");
    QCOMPARE(kept().size(), 1);
    // The finished capture of the failed update and the partial one already begun for the rest of
    // the connection.
    QCOMPARE(files().size(), 2);

    _w->window->click(QStringLiteral("recoverButton"));
    // A popup's `opened` turns true only when its opening transition is over, so the click that
    // follows lands on a button in its place.
    QTRY_VERIFY(_w->value("recoveryDialog", "opened").toBool());
    _w->window->click(QStringLiteral("recoveryYesButton"));
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("updateDoneDialog"), 60000);
    QCOMPARE(sim->receivedImage(), imageBytes());
    closeDialog("updateDoneDialog");
    disconnectInstrument();

    const QStringList names = kept();
    QCOMPARE(files(), names);
    QCOMPARE(names.size(), 2);
    QList<CaptureFile> captures;
    for (const QString &name : names) {
        QVERIFY2(name.startsWith(QLatin1String("window-46001234-")), qPrintable(name));
        captures << readCapture(path(name));
        QVERIFY2(captures.constLast().problem.isEmpty(), qPrintable(captures.constLast().problem));
    }
    // Both may have begun in the same second; their order is the order of their outcomes here.
    if (captures.at(0).end().value("outcome").toString() == QLatin1String("success"))
        std::swap(captures[0], captures[1]);
    const CaptureFile &update = captures.at(0);
    const CaptureFile &recovery = captures.at(1);
    QCOMPARE(update.end().value("outcome").toString(), QStringLiteral("update-failed"));
    QCOMPARE(strings(update.end().value("texts")), corruptEcho.engineTexts);
    QCOMPARE(update.of(QStringLiteral("note")).size(), 0);

    QCOMPARE(recovery.end().value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(recovery.header.value("command").toString(), QStringLiteral("window"));
    // Unlike the first capture of a connection, this one begins with the instrument known, so its
    // header can name the model and the serial number.
    QCOMPARE(recovery.header.value("model").toString(), QStringLiteral("RQ-460"));
    QCOMPARE(recovery.header.value("serial").toString(), QStringLiteral("46001234"));
    // The connection as it stood, then the recovery from its first step.
    QCOMPARE(recovery.events.constFirst().value("event").toString(), QStringLiteral("open"));
    QCOMPARE(recovery.events.constFirst().value("baud").toInt(), 9600);
    const QStringList kinds = recovery.kinds();
    const qsizetype preparing = kinds.indexOf(QStringLiteral("step"));
    // Refuses both -1, no step at all, and 0, a capture that starts with the step and lacks the
    // state of the connection before it.
    QVERIFY(preparing > 0);
    QCOMPARE(recovery.events.at(preparing).value("step").toString(), QStringLiteral("Preparing"));
    QCOMPARE(recovery.events.at(preparing + 1).value("event").toString(), QStringLiteral("note"));
    QCOMPARE(recovery.events.at(preparing + 1).value("text").toString(), QStringLiteral("recover"));
    // Between them, every byte the instrument read up to the recovery's end; the question that
    // follows it is the next capture's, which the disconnection dropped.
    const QByteArray captured =
            update.bytes(QStringLiteral("write")) + recovery.bytes(QStringLiteral("write"));
    const QByteArray read = simulatorBytes(*sim, rq4x0sim::LogEntry::Direction::In);
    QCOMPARE(read.left(captured.size()), captured);
    QVERIFY2(read.mid(captured.size()).startsWith("<WHO>"), read.mid(captured.size()).constData());
    QVERIFY(recovery.bytes(QStringLiteral("write")).contains(imageBytes()));
}

void CaptureTest::unwritableFolder_saidOnce_andTheUpdateSucceeds()
{
    // Under a plain file: no folder can be made there, not even by root.
    QFile blocker(_dir->filePath(QStringLiteral("sent")));
    // Opening for writing creates the file, and its name is the very folder that `sent/captures`
    // would need as its parent.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(startWindow(_folder));
    // Set up before the connection so that the first message is counted. It keeps counting over
    // both connections below.
    QSignalSpy said(_w->window->serialIO(), &SerialPortIO::showMessage);
    QVERIFY(_w->startInstrument({}));
    // Not connectAndIdentify(), because the message comes up in between and has to be read and
    // closed. The enabled update button then tells that the instrument was identified.
    _w->connect();
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("errorMsgDialog"), 10000);
    QVERIFY2(_w->text("errorMsgText").contains(_folder), qPrintable(_w->text("errorMsgText")));
    closeDialog("errorMsgDialog");
    QTRY_VERIFY_WITH_TIMEOUT(_w->item("updateButton")->isEnabled(), 10000);

    QVERIFY(_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("updateDoneDialog"), 60000);
    QCOMPARE(_w->sim()->receivedImage(), imageBytes());
    // The next connection's capture fails as well, and is not said again.
    closeDialog("updateDoneDialog");
    disconnectInstrument();
    QVERIFY(_w->connectAndIdentify());
    // One message for two connections and an update: the count covers everything since the window
    // was started.
    QCOMPARE(said.size(), 1);
    QVERIFY(!_w->isOpen("errorMsgDialog"));
    QVERIFY(QFileInfo(_dir->filePath(QStringLiteral("sent"))).isFile());
}

// A disk that fills in the middle of the image: the capture stops there, says so, and is left
// as the partial file it is; the update goes to its end.
void CaptureTest::fullDisk_saidOnce_andTheUpdateSucceeds()
{
    // The disk has to hold the opening events but not the whole capture, or nothing would stop in
    // mid-image. It is a local object and goes before cleanup() takes the window down, so the test
    // disconnects first.
    SmallDisk disk(256);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    // Moves the expected folder onto the small disk, so that files(), kept() and path() look there
    // too.
    _folder = disk.filePath(QStringLiteral("captures"));
    QVERIFY(startWindow(_folder));
    QSignalSpy said(_w->window->serialIO(), &SerialPortIO::showMessage);
    QVERIFY(_w->startInstrument({}));
    QVERIFY(_w->connectAndIdentify());
    QVERIFY(_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("updateDoneDialog"), 60000);
    QCOMPARE(_w->sim()->receivedImage(), imageBytes());
    QCOMPARE(said.size(), 1);
    // The first argument of the first signal, which is the text of the message.
    QVERIFY2(said.constFirst().constFirst().toString().contains(QLatin1String("stopped")),
             qPrintable(said.constFirst().constFirst().toString()));
    QVERIFY(_w->isOpen("errorMsgDialog"));
    QVERIFY2(_w->text("errorMsgText").contains(QLatin1String("stopped")),
             qPrintable(_w->text("errorMsgText")));

    const QStringList partial =
            QDir(_folder).entryList({ QStringLiteral("*") + CaptureName::kPartial }, QDir::Files);
    // The next capture, tried as the update ended, found no room even for its header, and left
    // nothing.
    QCOMPARE(kept(), QStringList());
    QCOMPARE(files(), partial);
    QCOMPARE(partial.size(), 1);
    const QString stopped = path(partial.constFirst());
    // readCapture() refuses a file whose last line is cut, so this also asks that nothing of a
    // line the disk could not take is left at the end.
    const CaptureFile capture = readCapture(stopped);
    // Whole lines up to where the disk gave out, and no end.
    QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));
    QVERIFY(capture.kinds().contains(QStringLiteral("write")));
    QVERIFY(!capture.kinds().contains(QStringLiteral("end")));
    closeDialog("updateDoneDialog");
    if (_w->isOpen("errorMsgDialog"))
        closeDialog("errorMsgDialog");
    disconnectInstrument();
    // A stopped capture outlives the disconnection, whereas the unfinished one of a connection
    // without an update is dropped by it.
    QVERIFY(QFileInfo::exists(stopped));
}

void CaptureTest::serialNumberWithSlashes_staysInTheFolder()
{
    QVERIFY(startWindow(_folder));
    rq4x0sim::Options options;
    // Ten characters that would climb out of the folder if used as they are. In the file name they
    // become "___.._x_..": leading dots and slashes are replaced, later dots stay.
    options.serialNumber = QStringLiteral("../../x/..");
    QVERIFY(_w->startInstrument(options));
    QVERIFY(_w->connectAndIdentify());
    QVERIFY(_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("updateDoneDialog"), 60000);
    closeDialog("updateDoneDialog");
    disconnectInstrument();

    QCOMPARE(files().size(), 1);
    QVERIFY2(files().constFirst().startsWith(QLatin1String("window-___.._x_..-")),
             qPrintable(files().constFirst()));
    // Nothing anywhere else in the test's folder but the capture folder and what holds it.
    QStringList everything;
    // Walks the whole temporary folder, hidden entries included, so that a file or folder made one
    // level too high is found as well.
    QDirIterator all(_dir->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    while (all.hasNext())
        everything << QDir(_dir->path()).relativeFilePath(all.next());
    // The iterator promises no order, so the paths are sorted before the comparison with the fixed
    // list.
    everything.sort();
    QCOMPARE(everything,
             QStringList({
                     "sent",
                     "sent/captures",
                     "sent/captures/" + files().constFirst(),
             }));
    const CaptureFile capture = readCapture(path(files().constFirst()));
    QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));
    // Only the file name is altered. The event inside the capture keeps the serial number exactly
    // as the instrument gave it.
    QCOMPARE(capture.of(QStringLiteral("instrument")).constFirst().value("serial").toString(),
             options.serialNumber);
    QCOMPARE(capture.end().value("outcome").toString(), QStringLiteral("success"));
}

// The class is declared in this source file and not in a header, so its moc output has to be
// included below, after the declaration.
QTEST_MAIN(CaptureTest)
#include "tst_capture.moc"
