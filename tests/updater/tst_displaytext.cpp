// What the window and the command-line updater make of the instrument's own text: controls,
// line breaks and direction overrides never get through, and the length is bounded.
#include "updater/displaytext.h"

#include <QtTest>

// Feeds displayText() strings that an instrument might send and compares each result with the
// exact text expected back. Qt Test pairs the two slots by name: the one ending in _data fills a
// table of named rows, then the other runs once for each row. In the rows, line breaks and tabs
// turn into spaces one for one, other control characters turn into a visible replacement, and
// direction marks and zero-width characters vanish. No state passes from one row to the next.
class DisplayText : public QObject
{
    Q_OBJECT

private slots:
    void displayText_table_data();
    void displayText_table();
};

void DisplayText::displayText_table_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");

    const QString replacement(QChar(0xFFFD));
    const QString ellipsis(QChar(0x2026));

    QTest::newRow("plain text kept") << "RQ-460 1.0.4 (build 7)"
                                     << "RQ-460 1.0.4 (build 7)";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letters of other scripts kept")
            << QString::fromUtf8("Прибор 測試 é") << QString::fromUtf8("Прибор 測試 é");
    // The four UTF-8 bytes make one character above U+FFFF, which QString stores as two
    // surrogates. A valid pair must pass, unlike the lone surrogates further down.
    QTest::newRow("character outside the basic plane kept")
            << QString::fromUtf8("a\xF0\x9F\x94\xA7z") << QString::fromUtf8("a\xF0\x9F\x94\xA7z");
    QTest::newRow("line feed") << "4600\n1234"
                               << "4600 1234";
    // CR and LF each give a space of their own, so the pair leaves two, and trailing spaces are
    // not trimmed.
    QTest::newRow("carriage return and line feed") << "1.0.4\r\n"
                                                   << "1.0.4  ";
    QTest::newRow("tab") << "1.0\t4"
                         << "1.0 4";
    QTest::newRow("vertical tab and form feed") << "a\vb\fc"
                                                << "a b c";
    // U+0085 lies in the C1 control range but counts as a line break, so it gives a space and not
    // the replacement character.
    QTest::newRow("next line U+0085") << QString::fromUtf8("a\xC2\x85z") << "a z";
    QTest::newRow("line and paragraph separators")
            << QString::fromUtf8("a\xE2\x80\xA8z\xE2\x80\xA9") << "a z ";
    // Only the escape character itself is replaced; the rest of the sequence stays as ordinary
    // text.
    QTest::newRow("escape") << "\x1b[2Jx" << replacement + "[2Jx";
    QTest::newRow("bell and backspace") << "a\a\bz"
                                        << "a" + replacement + replacement + "z";
    // The null is built from a QChar because a plain string literal would end at it and the row
    // would send an empty text.
    QTest::newRow("null") << QString(QChar(0)) + "1" << replacement + "1";
    QTest::newRow("DEL") << "1.0\x7f"
                         << "1.0" + replacement;
    // The literal is split after \x9B because a hex escape takes in every hex digit that follows,
    // and the 2 would become part of it. Rows below split theirs for the same reason.
    QTest::newRow("C1 CSI U+009B") << QString::fromUtf8("\xC2\x9B"
                                                        "2J")
                                   << replacement + "2J";
    // U+0080 and U+009F are the two ends of the C1 range, so a bound that is off by one shows
    // here.
    QTest::newRow("C1 first and last")
            << QString::fromUtf8("\xC2\x80x\xC2\x9F") << replacement + "x" + replacement;
    QTest::newRow("right-to-left override U+202E") << QString::fromUtf8("4600\xE2\x80\xAE"
                                                                        "4321")
                                                   << "46004321";
    QTest::newRow("embeddings and pop U+202A..U+202D, U+202C") << QString::fromUtf8("\xE2\x80\xAA"
                                                                                    "a\xE2\x80\xAB"
                                                                                    "b\xE2\x80\xAC"
                                                                                    "c\xE2\x80\xAD"
                                                                                    "d")
                                                               << "abcd";
    QTest::newRow("isolates U+2066..U+2069") << QString::fromUtf8("\xE2\x81\xA6"
                                                                  "a\xE2\x81\xA7"
                                                                  "b\xE2\x81\xA8"
                                                                  "c\xE2\x81\xA9")
                                             << "abc";
    QTest::newRow("direction marks U+200E, U+200F, U+061C") << QString::fromUtf8("a\xE2\x80\x8E"
                                                                                 "b\xE2\x80\x8F"
                                                                                 "c\xD8\x9C")
                                                            << "abc";
    QTest::newRow("zero-width space and byte order mark") << QString::fromUtf8("\xEF\xBB\xBF"
                                                                               "1\xE2\x80\x8B"
                                                                               "2")
                                                          << "12";
    // The letter between the high and the low surrogate keeps them from forming a pair, so each is
    // replaced separately.
    QTest::newRow("lone surrogates")
            << QString(QChar(0xD800)) + "a" + QChar(0xDC00) << replacement + "a" + replacement;

    const QString sixtyFour = QString(64, QLatin1Char('7'));
    QTest::newRow("64 characters kept whole") << sixtyFour << sixtyFour;
    // The ellipsis counts towards the limit of 64: 65 characters come out as 63 plus the ellipsis,
    // not 64 plus the ellipsis.
    QTest::newRow("65 characters cut")
            << sixtyFour + "8" << QString(63, QLatin1Char('7')) + ellipsis;
    QTest::newRow("a long reply cut")
            << QString(100000, QLatin1Char('x')) << QString(63, QLatin1Char('x')) + ellipsis;
    // Dropped characters do not count; a pair is one character and is never split.
    QTest::newRow("dropped characters do not count")
            << QString(64, QChar(0x202E)) + sixtyFour + QString(64, QChar(0x202E)) << sixtyFour;
    const QString wrench = QString::fromUtf8("\xF0\x9F\x94\xA7");
    QString wrenches;
    for (int i = 0; i < 70; ++i)
        wrenches += wrench;
    // The limit counts characters, not UTF-16 units: 70 wrenches take 140 units, and the cut keeps
    // 63 of them, 2 * 63 = 126 units, before the ellipsis.
    QTest::newRow("pairs counted once, cut whole") << wrenches << wrenches.left(2 * 63) + ellipsis;
}

void DisplayText::displayText_table()
{
    // QFETCH looks columns up by name at run time, so these names and types must match the
    // addColumn calls.
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    QCOMPARE(displayText(sent), shown);
}

QTEST_GUILESS_MAIN(DisplayText)
#include "tst_displaytext.moc"
