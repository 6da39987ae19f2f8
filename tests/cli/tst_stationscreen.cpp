// The station's screen on its own: its texts, its widths in screen columns, and what a terminal
// of a given size shows of it, drawn through a pseudo-terminal into a model of a terminal.
#include "faketerminal.h"

#include "commands/stationcommand.h"
#include "reports/screentext.h"
#include "station/station.h"
#include "station/stationscreen.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

// Checks the text functions first and then whole screens, by feeding slots made by `slotView` to
// the code that draws them. Wording, measuring, wrapping and the live block are compared as
// returned strings, and the line mode is read back from a temporary file. For the live mode a
// `StationScreen` writes to a `PtyScreen`, and the bytes taken from it are fed to a `FakeTerminal`
// of the same size, whose lines, wraps and unknown sequences are then judged. The drawing has to
// come before the bytes are taken, and both sides need the same rows and columns, or the wraps
// counted mean nothing.
Q_DECLARE_METATYPE(SlotView)

namespace {

// The expected announcements spell this version out, so a change here has to be made in those
// texts too.
const QString kImageLabel = QStringLiteral("1.0.6");

// A slot as the screen is given it, doing `state`.
SlotView slotView(int number, SlotView::State state, const QString &serial = QString())
{
    // Name and path follow from the number: 3 gives "slot3" and "/tmp/slot3". Tests find a slot on
    // the screen by that name, so numbers must differ within one list.
    SlotView view;
    view.name = QStringLiteral("slot%1").arg(number);
    view.path = QStringLiteral("/tmp/") + view.name;
    view.state = state;
    view.serial = serial;
    view.version = QStringLiteral("1.0.4");
    // Progress is filled in for an updating slot and the failure texts for a failed one; in the
    // other states these members keep the defaults of `SlotView`.
    if (state == SlotView::State::Updating) {
        view.fraction = 0.42;
        view.bytesPerSecond = 5600;
        view.secondsLeft = 17;
    } else if (state == SlotView::State::Failed) {
        // This reason does not contain the next step. A test that needs the two to overlap, or
        // needs no next step, overwrites them afterwards.
        view.reason = QStringLiteral("The instrument's port closed. Check the cable.");
        view.nextStep =
                QStringLiteral("rq4x0-update recover --port %1 --firmware 1.0.6").arg(view.path);
    }
    return view;
}

int headerLines(const QStringList &lines)
{
    // Anchored at the line's start and needing a number after "passed", so the closing sentence
    // "Station stopped: 3 units, passed 1, ..." does not count as a header. More than one match in
    // a terminal's text means that an earlier drawing was left behind.
    static const QRegularExpression kHeader(QStringLiteral("^passed \\d+  failed"));
    return int(lines.filter(kHeader).size());
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in `_data` supplies the
// rows for the one named without it. The names and types in `QFETCH` must match the columns added
// there.
class StationScreenTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void announcement_countsTheSlots_data();
    void announcement_countsTheSlots();
    void unitLine_saysEachThingOnce_data();
    void unitLine_saysEachThingOnce();
    void screenText_measuresInColumns_data();
    void screenText_measuresInColumns();
    void screenText_wrapsAtBlanks_data();
    void screenText_wrapsAtBlanks();
    void liveBlock_fitsItsRows_data();
    void liveBlock_fitsItsRows();
    void screen_fitsTheTerminal_data();
    void screen_fitsTheTerminal();
    void screen_followsTheTerminalsSize();
    void finish_tableFitsTheTerminal_data();
    void finish_tableFitsTheTerminal();
};

void StationScreenTest::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("rq4x0-update"));
    // Done before the first test, since the expected widths of wide and combining characters rest
    // on the locale set here.
    ScreenText::useTerminalLocale();
}

void StationScreenTest::announcement_countsTheSlots_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<QString>("expected");
    // Zero stands for no slots named: the text then speaks of every port and gives no count.
    QTest::newRow("every port") << 0
                                << QStringLiteral(
                                           "Station for version 1.0.6: every RQ-410 and RQ-460 "
                                           "port is a slot. Ctrl-C stops arming; twice stops.");
    // One and two are both here because the noun changes: "1 slot armed", but "2 slots armed".
    QTest::newRow("one slot") << 1
                              << QStringLiteral("Station for version 1.0.6: 1 slot armed. Ctrl-C "
                                                "stops arming; twice stops.");
    QTest::newRow("two slots") << 2
                               << QStringLiteral("Station for version 1.0.6: 2 slots armed. Ctrl-C "
                                                 "stops arming; twice stops.");
}

void StationScreenTest::announcement_countsTheSlots()
{
    QFETCH(int, slotCount);
    QFETCH(QString, expected);
    QCOMPARE(stationAnnouncement(kImageLabel, slotCount), expected);
}

void StationScreenTest::unitLine_saysEachThingOnce_data()
{
    QTest::addColumn<SlotView>("view");
    QTest::addColumn<QString>("serial"); // as its record has it
    QTest::addColumn<QString>("expected");
    const QString recover =
            QStringLiteral("rq4x0-update recover --port /tmp/slot1 --firmware 1.0.6");

    // The reason already ends with the very command held in `nextStep`, so the expected line has
    // no "Next:" part and the command stands in it once.
    SlotView interrupted = slotView(1, SlotView::State::Failed, QStringLiteral("46001234"));
    interrupted.reason =
            QStringLiteral("Interrupted: the instrument is left in its bootloader. Run: ")
            + recover;
    interrupted.nextStep = recover;
    QTest::newRow("interrupted, the reason says the next step")
            << interrupted << QStringLiteral("46001234")
            << QStringLiteral(
                       "slot1: unit 46001234: FAILED: Interrupted: the instrument is left in "
                       "its bootloader. Run: ")
                    + recover;

    // Here the reason lacks the command, so the line goes on with "Next: " and the command after
    // the reason.
    SlotView pulled = slotView(1, SlotView::State::Failed, QStringLiteral("46001234"));
    QTest::newRow("the next step apart")
            << pulled << QStringLiteral("46001234")
            << QStringLiteral("slot1: unit 46001234: FAILED: The instrument's port closed. Check "
                              "the cable. Next: ")
                    + recover;

    SlotView silent = slotView(1, SlotView::State::Failed);
    silent.reason = QStringLiteral("No answer from the instrument within 10 s.");
    // `slotView` gives a failed slot a next step; it is cleared to show that the line then ends
    // with the reason.
    silent.nextStep.clear();
    QTest::newRow("no serial number")
            << silent << QString()
            << QStringLiteral("slot1: unit (no serial number): FAILED: No answer from the "
                              "instrument within 10 s.");
}

void StationScreenTest::unitLine_saysEachThingOnce()
{
    QFETCH(SlotView, view);
    QFETCH(QString, serial);
    QFETCH(QString, expected);
    FILE *stream = std::tmpfile();
    QVERIFY(stream);
    {
        // The inner block ends the screen before the file is read, so that anything written as it
        // goes away is compared as well.
        StationScreen screen(StationScreen::Mode::Lines, stream);
        screen.unitEnded(view, { { "serial", serial } });
    }
    // Rewinding also writes out what the stream still buffers; without it the read would start at
    // the end of the text.
    std::rewind(stream);
    QFile file;
    QVERIFY(file.open(stream, QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    // A `QFile` opened on an existing `FILE *` does not close it, so the stream is closed here;
    // closing it deletes the temporary file.
    std::fclose(stream);
    // The whole output is compared, so a second line or a missing line break fails as well.
    QCOMPARE(text, expected + QLatin1Char('\n'));
}

void StationScreenTest::screenText_measuresInColumns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("fitted"); // in `columns`
    // The ellipsis takes a column of its own: of 5 columns, 4 are left for digits.
    QTest::newRow("digits") << QStringLiteral("46001234") << 8 << 5 << QStringLiteral("4600…");
    // Each fullwidth digit takes two columns: 8 digits make 16, and in 9 columns four of them take
    // 8 and the ellipsis the last one.
    QTest::newRow("fullwidth digits")
            << QStringLiteral("４６００１２３４") << 16 << 9 << QStringLiteral("４６００…");
    // A wide character is never halved: 中 and the ellipsis take 3 of the 4 columns, and 文 would
    // make it 5, so the fitted text may be narrower than asked.
    QTest::newRow("CJK and digits") << QStringLiteral("中文12") << 6 << 4 << QStringLiteral("中…");
    // The accent takes no column and stays with its letter when the text is cut: "e", accent and
    // ellipsis make 2.
    QTest::newRow("combining mark")
            << QStringLiteral("e\u0301tage") << 5 << 2 << QStringLiteral("e\u0301…");
    // Nothing that a terminal takes for a command gets through.
    QTest::newRow("escape sequence and bell")
            << QStringLiteral("46\x1b[2J\x07") << 7 << 10 << QStringLiteral("46\ufffd[2J\ufffd");
    QTest::newRow("C1 control") << QStringLiteral("46\u009b1") << 4 << 10
                                << QStringLiteral("46\ufffd1");
    // A line break and a tab each become one blank, so the width stays 5 and does not depend on
    // tab stops.
    QTest::newRow("line break and tab")
            << QStringLiteral("a\nb\tc") << 5 << 10 << QStringLiteral("a b c");
    // The override is dropped, not replaced, so it adds nothing to the width: four digits, 4
    // columns.
    QTest::newRow("direction override")
            << QStringLiteral("46\u202e01") << 4 << 10 << QStringLiteral("4601");
}

void StationScreenTest::screenText_measuresInColumns()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(QString, fitted);
    ScreenText::useTerminalLocale();
    QCOMPARE(ScreenText::width(text), width);
    QCOMPARE(ScreenText::fitted(text, columns), fitted);
    QVERIFY(ScreenText::width(fitted) <= columns);
    const QString padded = ScreenText::padded(text, columns);
    // Padded text has to fill the columns exactly, whether the text was cut or not. With "中文12" in
    // 4 columns the cut text takes 3, so one more blank is due.
    QCOMPARE(ScreenText::width(padded), columns);
}

void StationScreenTest::screenText_wrapsAtBlanks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("indent");
    QTest::addColumn<QStringList>("lines");
    // "Station stopped: 6" takes 18 columns; " units," would make it 25, so the line breaks there
    // and the blank at the break is dropped.
    QTest::newRow("at blanks") << QStringLiteral("Station stopped: 6 units, passed 4.") << 20 << 0
                               << QStringList { "Station stopped: 6", "units, passed 4." };
    // The indent goes before the lines that follow, not the first, and counts towards the width: 2
    // + 13 columns for "update failed" make 15 of 16.
    QTest::newRow("indented") << QStringLiteral("/tmp/slot2  46002003  update failed") << 16 << 2
                              << QStringList { "/tmp/slot2", "  46002003", "  update failed" };
    // The double blank between two table cells stays where both fit on one line and vanishes where
    // the line breaks.
    QTest::newRow("two blanks kept within a line")
            << QStringLiteral("SLOT  SERIAL  RESULT  NEXT") << 16 << 0
            << QStringList { "SLOT  SERIAL", "RESULT  NEXT" };
    // The long word starts on a line of its own and does not fill up the one with "port"; it is
    // then cut every 12 columns.
    QTest::newRow("a word longer than a line")
            << QStringLiteral("port /dev/serial/by-path/usb-0:1") << 12 << 0
            << QStringList { "port", "/dev/serial/", "by-path/usb-", "0:1" };
    // Cut by columns, not by characters: seven fullwidth digits fill the 14 columns, and the
    // eighth goes to the next line.
    QTest::newRow("wide characters") << QStringLiteral("serial number ４６００１２３４") << 14 << 0
                                     << QStringList { "serial number", "４６００１２３", "４" };
}

void StationScreenTest::screenText_wrapsAtBlanks()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(int, indent);
    QFETCH(QStringList, lines);
    ScreenText::useTerminalLocale();
    const QStringList wrapped = ScreenText::wrapped(text, columns, indent);
    QCOMPARE(wrapped, lines);
    for (const QString &line : wrapped)
        QVERIFY(ScreenText::width(line) <= columns);
}

void StationScreenTest::liveBlock_fitsItsRows_data()
{
    using S = SlotView::State;
    QTest::addColumn<QList<SlotView>>("views");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("shown"); // the slots' names, in the order shown
    QTest::addColumn<QString>("others"); // the last line, where not all fit

    const QList<SlotView> three { slotView(1, S::Waiting), slotView(2, S::Updating),
                                  slotView(3, S::Failed) };
    QTest::newRow("all fit, in the slots' order")
            << three << 10 << QStringList { "slot1", "slot2", "slot3" } << QString();
    // The tightest case without a sum: one row for the header and three for the slots. The failed
    // slot stays last, as nothing has to be left out.
    QTest::newRow("as many slots as rows under the header")
            << three << 4 << QStringList { "slot1", "slot2", "slot3" } << QString();
    const QList<SlotView> eight { slotView(1, S::Waiting),     slotView(2, S::Passed),
                                  slotView(3, S::Waiting),     slotView(4, S::Updating),
                                  slotView(5, S::Failed),      slotView(6, S::Waiting),
                                  slotView(7, S::Identifying), slotView(8, S::Skipped) };
    // Of 5 rows the header and the sum take two, leaving three slots. The other five, slots 1, 3
    // and 6 waiting, 2 passed and 8 skipped, are counted in the last line.
    QTest::newRow("more slots than rows: failed, then working")
            << eight << 5 << QStringList { "slot5", "slot4", "slot7" }
            << QStringLiteral("… 5 more: 3 waiting, 1 passed, 1 skipped");
    // Two more rows go to the passed and the skipped slot, whose units can be taken out; the
    // waiting ones are the last to get a row.
    QTest::newRow("then those to be removed")
            << eight << 7 << QStringList { "slot5", "slot4", "slot7", "slot2", "slot8" }
            << QStringLiteral("… 3 more: 3 waiting");
    // With no row for any slot, the sum has to account for all eight, the failed one included.
    QTest::newRow("the header and the sum") << eight << 2 << QStringList {}
                                            << QStringLiteral("… 8 more: 3 waiting, 1 identifying, "
                                                              "1 updating, 1 passed, 1 skipped, 1 "
                                                              "failed");
    // With a single row the header wins and the sum is dropped as well, so `others` is empty
    // although no slot is shown.
    QTest::newRow("the header alone") << eight << 1 << QStringList {} << QString();
}

void StationScreenTest::liveBlock_fitsItsRows()
{
    QFETCH(QList<SlotView>, views);
    QFETCH(int, rows);
    QFETCH(QStringList, shown);
    QFETCH(QString, others);
    ScreenText::useTerminalLocale();
    constexpr int kColumns = 79;
    const QStringList block = liveBlock(StationCounts {}, 0.0, views, rows, kColumns);
    QVERIFY(block.size() <= rows);
    QCOMPARE(headerLines(block.mid(0, 1)), 1);
    QStringList names;
    // A slot's line begins with its name, so the text before the first blank tells which slot it
    // is.
    for (const QString &line : block.mid(1, shown.size()))
        names << line.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(names, shown);
    // The exact size shows that the block is not filled up with empty rows: three slots on 10 rows
    // give 4 lines. Eight slots on 5 rows give 1 + 3 + 1.
    QCOMPARE(block.size(), 1 + shown.size() + (others.isEmpty() ? 0 : 1));
    if (!others.isEmpty())
        QCOMPARE(block.constLast(), others);
    for (const QString &line : block)
        QVERIFY(ScreenText::width(line) <= kColumns);
}

void StationScreenTest::screen_fitsTheTerminal_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("serial"); // every unit's
    QTest::newRow("32 slots on 80x24") << 32 << 24 << 80 << QStringLiteral("46001234");
    QTest::newRow("fullwidth serial numbers on 64x24")
            << 2 << 24 << 64 << QStringLiteral("４６００１２３４５");
    QTest::newRow("CJK serial numbers on 80x24")
            << 4 << 24 << 80 << QStringLiteral("中文序列号12-1");
    // The last digit stands in a literal of its own because a hex escape takes in all hex digits
    // that follow: `\x9b1` would be read as one character. The two bytes before it are the UTF-8
    // form of U+009B.
    QTest::newRow("control characters in a serial number")
            << 4 << 24 << 80
            << QString::fromUtf8("4600\x1b[2J\x07\xc2\x9b"
                                 "1");
    QTest::newRow("10 slots on 40x6") << 10 << 6 << 40 << QStringLiteral("46001234");
}

// What an operator sees: however many slots and whatever the serial numbers, the live block
// stays within the terminal, is drawn in place, and leaves no copy of itself in the scrollback.
void StationScreenTest::screen_fitsTheTerminal()
{
    using S = SlotView::State;
    QFETCH(int, slotCount);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QString, serial);
    PtyScreen tty(rows, columns);
    QVERIFY(tty.isValid());
    // A slot from the middle, so that it is not in sight merely by coming first: 10 slots give
    // slot 6, which would not fit on 6 rows if they were shown in order.
    const int failed = slotCount / 2 + 1;
    {
        StationScreen screen(StationScreen::Mode::Live, tty.stream());
        screen.note(QStringLiteral("Station for version 1.0.6: %1 slots armed.").arg(slotCount));
        QList<SlotView> views;
        // The failed slot is tested for first, since its number may also be divisible by 3, as
        // slot 3 of 4 and slot 6 of 10 are.
        for (int i = 1; i <= slotCount; ++i)
            views << slotView(i,
                              i == failed          ? S::Failed
                                      : i % 3 == 0 ? S::Updating
                                                   : S::Waiting,
                              serial);
        StationCounts counts;
        counts.failed = 1;
        // Many redraws with notes in between, because a block that is not erased properly shows
        // only once something has scrolled it up.
        for (int round = 0; round < 12; ++round) {
            for (SlotView &view : views) {
                view.fraction = round / 12.0;
                screen.slotChanged(view, counts, 120.0);
            }
            // An identity scrolls above, as each unit is identified: the block is drawn again
            // under it.
            screen.note(QStringLiteral("%1: RQ-460, serial number %2, installed version 1.0.4")
                                .arg(views.at(round % views.size()).name, serial));
        }
        // And as its timer redraws it.
        QTest::qWait(3 * StationScreen::kRedrawIntervalMs);
    }
    // The screen object is gone by now, so the bytes include what it wrote at its end, and the
    // block must still stand on the terminal after that.
    FakeTerminal terminal(rows, columns);
    terminal.feed(tty.take());
    QVERIFY2(terminal.unknown().isEmpty(), qPrintable(terminal.unknown().join(' ')));
    // A line that is too wide would wrap onto a second row, and a redraw counting one row per line
    // would then miss its start.
    QCOMPARE(terminal.wraps(), 0);
    QVERIFY2(headerLines(terminal.everything()) == 1, qPrintable(terminal.everything().join('\n')));
    const QStringList screen = terminal.screen();
    // Together with the check on the whole text, this puts the one header on the visible screen
    // and not in the scrollback.
    QCOMPARE(headerLines(screen), 1);
    // The failed slot is in sight, whatever the others do.
    const QString failedName = QStringLiteral("slot%1 ").arg(failed);
    QVERIFY2(!screen.filter(QRegularExpression(QStringLiteral("^%1.*FAILED").arg(failedName)))
                      .isEmpty(),
             qPrintable(screen.join('\n')));
    // Besides the slots, the header and the cursor's line need a row each: 4 slots need 6 of 24
    // rows and no sum, while 32 would need 34.
    if (slotCount + 2 > rows)
        QVERIFY2(!screen.filter(QRegularExpression(QStringLiteral("^… \\d+ more: "))).isEmpty(),
                 qPrintable(screen.join('\n')));
}

// Told of a new size (SIGWINCH, through the station's signal pipe), the screen is drawn again at
// once within it.
void StationScreenTest::screen_followsTheTerminalsSize()
{
    PtyScreen tty(24, 80);
    QVERIFY(tty.isValid());
    QTemporaryDir dir;
    // Declared after the terminal and before the station, so that it goes away after the station
    // that was given it and before the stream it writes to.
    StationScreen screen(StationScreen::Mode::Live, tty.stream());
    StationOptions options;
    options.firmwareIndex = 0;
    // Nothing is created at this path. The slots drawn below are handed to the screen directly;
    // the station is here for its signal handling.
    options.slotPaths = { dir.filePath(QStringLiteral("slot")) };
    Station station(options, screen);
    QVERIFY(station.watchSignals());
    for (int i = 1; i <= 14; ++i)
        screen.slotChanged(slotView(i, SlotView::State::Updating, QStringLiteral("46001234")),
                           StationCounts {}, 0.0);
    screen.note(QStringLiteral("Station for version 1.0.6: 14 slots armed."));
    QTest::qWait(2 * StationScreen::kRedrawIntervalMs);
    FakeTerminal terminal(24, 80);
    // Taken before the size changes, so that what is read later comes from after the change.
    terminal.feed(tty.take());
    QCOMPARE(terminal.screen()
                     .filter(QRegularExpression(QStringLiteral("^slot\\d+ .* updating")))
                     .size(),
             14);

    constexpr int kRows = 12;
    constexpr int kColumns = 50;
    // Both the pseudo-terminal and the model get the new size before the signal is raised, as the
    // screen is to find the new size when told of it.
    tty.resize(kRows, kColumns);
    terminal.resize(kRows, kColumns);
    ::raise(SIGWINCH);
    // The wait lets the event loop run, without which the signal would not be passed on to the
    // screen.
    QTest::qWait(100);
    const QByteArray redrawn = tty.take();
    QVERIFY(!redrawn.isEmpty());
    // Remembered first, so that the comparison concerns the redraw alone and not wraps counted
    // earlier.
    const int wraps = terminal.wraps();
    terminal.feed(redrawn);
    QCOMPARE(terminal.wraps(), wraps);
    QVERIFY(terminal.unknown().isEmpty());
    const QStringList shown = terminal.screen();
    QCOMPARE(headerLines(shown), 1);
    // Header, slots and the sum of the others on the rows but the cursor's.
    QCOMPARE(shown.filter(QRegularExpression(QStringLiteral("^slot\\d+ .* updating"))).size(),
             kRows - 3);
    // Of 12 rows the header, the sum and the cursor take three, leaving 9 of the 14 slots shown
    // and 5 to be summed up.
    QCOMPARE(shown.filter(QStringLiteral("… 5 more: 5 updating")).size(), 1);
}

void StationScreenTest::finish_tableFitsTheTerminal_data()
{
    // The recover command is 93 columns long, so it must be broken at 60 and at 50. The port's
    // path alone is 48, which still fits whole on a line of 50.
    QTest::addColumn<int>("columns");
    QTest::newRow("100 columns") << 100;
    QTest::newRow("60 columns") << 60;
    QTest::newRow("50 columns") << 50;
}

// The units that need something done, each with the command to run, in the terminal's width:
// broken at blanks, so that a command can be read (and copied) whole.
void StationScreenTest::finish_tableFitsTheTerminal()
{
    QFETCH(int, columns);
    const QString slot = QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0");
    const QString recover =
            QStringLiteral("rq4x0-update recover --port %1 --firmware 1.0.6").arg(slot);
    PtyScreen tty(24, columns);
    QVERIFY(tty.isValid());
    {
        StationScreen screen(StationScreen::Mode::Live, tty.stream());
        // One ending of each sort: a failure with a command to run, one with neither serial number
        // nor command, and a success.
        const QList<UnitEnding> endings {
            { slot, QStringLiteral("46002003"), Outcome::UpdateFailed, { { "recover", recover } } },
            { QStringLiteral("/tmp/slot2"), QString(), Outcome::NoAnswer, {} },
            { QStringLiteral("/tmp/slot3"), QStringLiteral("46002005"), Outcome::Success, {} },
        };
        StationCounts counts;
        counts.passed = 1;
        counts.failed = 2;
        screen.finish(counts, endings);
    }
    FakeTerminal terminal(24, columns);
    terminal.feed(tty.take());
    QCOMPARE(terminal.wraps(), 0);
    // Joining the lines with blanks and collapsing runs of them undoes the wrapping, so the
    // closing sentence can be searched for whole at each width.
    const QString all = terminal.everything().join(QLatin1Char(' ')).simplified();
    QVERIFY2(all.contains(
                     QStringLiteral("Station stopped: 3 units, passed 1, failed 2, skipped 0.")),
             qPrintable(all));
    const QStringList words = all.split(QLatin1Char(' '));
    // Words are compared whole: one cut in the middle would come back as two pieces and not be
    // found.
    for (const QString &word : recover.split(QLatin1Char(' ')))
        QVERIFY2(words.contains(word), qPrintable(word + QStringLiteral(" in: ") + all));
    QVERIFY(words.contains(QStringLiteral("46002003"))
            && words.contains(QStringLiteral("/tmp/slot2")));
    // The unit that passed is counted in the sum, but needs nothing done and so has no place in
    // the table.
    QVERIFY(!words.contains(QStringLiteral("/tmp/slot3")));
}

// No window is needed here, but the redraw timer and the waits need an event loop, so the tests
// run under a `QCoreApplication`.
QTEST_GUILESS_MAIN(StationScreenTest)
#include "tst_stationscreen.moc"
