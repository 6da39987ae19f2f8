/*
 * Cleans text for a terminal and fits it to a number of screen columns. Each function first turns
 * its input into a list of whole code points with shownCharacters(), then measures, cuts or wraps
 * that list and converts it back. Working on code points keeps a cut from splitting a surrogate
 * pair. The widths depend on the process's LC_CTYPE, so useTerminalLocale() has to run before
 * anything is measured. Cleaning a text twice gives the same result as once, which lets padded()
 * and table() pass text through it again.
 */
#include "reports/screentext.h"

#include "updater/displaytext.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <utility>

namespace ScreenText {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEllipsis = 0x2026;
// Below this the last column of a table is not worth keeping apart: the rows are broken whole.
constexpr int kMinLastColumn = 20; // columns

// The columns of one character of a shown text; U+FFFD takes one even where the C library
// cannot tell (a locale without UTF-8).
int columnsOf(char32_t c)
{
    const int columns = ::wcwidth(static_cast<wchar_t>(c));
    return columns < 0 ? 1 : columns;
}

QString fromUcs4(const QList<char32_t> &characters)
{
    return QString::fromUcs4(characters.constData(), characters.size());
}

QList<char32_t> shownCharacters(QStringView text)
{
    QList<char32_t> shown;
    for (const char32_t c : text.toUcs4()) {
        // This test comes first because wcwidth() gives -1 for a line break as well, which would
        // turn it into U+FFFD instead of a blank.
        if (breaksLine(c))
            shown << U' ';
        else if (QChar::category(c) == QChar::Other_Format)
            continue;
        else if (::wcwidth(static_cast<wchar_t>(c)) < 0)
            shown << kReplacement;
        else
            shown << c;
    }
    return shown;
}

int widthOf(const QList<char32_t> &characters)
{
    int columns = 0;
    for (const char32_t c : characters)
        columns += columnsOf(c);
    return columns;
}

// The first characters that take `columns` at most (at least one, so that a line always moves
// on), with the marks of no width that belong to the last of them; and the rest.
std::pair<QList<char32_t>, QList<char32_t>> splitAt(const QList<char32_t> &characters, int columns)
{
    int used = 0;
    qsizetype end = 0;
    for (; end < characters.size(); ++end) {
        const int next = columnsOf(characters.at(end));
        // The test on end lets the first character through even if it is too wide. A mark of width
        // 0 adds nothing to the sum, so it stays with a character that just filled the line.
        if (end > 0 && used + next > columns)
            break;
        used += next;
    }
    return { characters.mid(0, end), characters.mid(end) };
}

QString blanks(int columns)
{
    return QString(std::max(columns, 0), QLatin1Char(' '));
}

} // namespace

void useTerminalLocale()
{
    // The static initialiser runs once, however often the function is called. Only LC_CTYPE is
    // changed, so the formatting of numbers and dates by the C library is left alone.
    static const bool done = [] {
        std::setlocale(LC_CTYPE, "");
        if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") != 0)
            std::setlocale(LC_CTYPE, "C.UTF-8");
        return true;
    }();
    Q_UNUSED(done);
}

QString shown(QStringView text)
{
    return fromUcs4(shownCharacters(text));
}

int width(QStringView text)
{
    return widthOf(shownCharacters(text));
}

QString fitted(QStringView text, int columns)
{
    const QList<char32_t> characters = shownCharacters(text);
    if (widthOf(characters) <= columns)
        return fromUcs4(characters);
    if (columns <= 0)
        return QString();
    // One column is kept for the ellipsis: "abcdef" in 4 columns becomes "abc…".
    QList<char32_t> kept = splitAt(characters, columns - 1).first;
    // splitAt() returns at least one character even for 0 columns, so the result can exceed the
    // room. Then only the ellipsis is left.
    if (widthOf(kept) > columns - 1)
        kept.clear(); // one character wider than the room
    kept << kEllipsis;
    return fromUcs4(kept);
}

QString fittedFromFront(QStringView text, int columns)
{
    QList<char32_t> characters = shownCharacters(text);
    if (widthOf(characters) <= columns)
        return fromUcs4(characters);
    if (columns <= 0)
        return QString();
    QList<char32_t> kept;
    int used = 0;
    // Walks back from the end, keeping one column for the ellipsis: "abcdef" in 4 columns becomes
    // "…def".
    for (qsizetype i = characters.size() - 1; i >= 0; --i) {
        const int next = columnsOf(characters.at(i));
        if (used + next > columns - 1)
            break;
        used += next;
        kept.prepend(characters.at(i));
    }
    // A mark of no width does not start the text: it belongs to the character cut off.
    while (!kept.isEmpty() && columnsOf(kept.constFirst()) == 0)
        kept.removeFirst();
    kept.prepend(kEllipsis);
    return fromUcs4(kept);
}

QString padded(QStringView text, int columns)
{
    const QString cut = fitted(text, columns);
    // The cut text can be narrower than asked. Three fullwidth characters in 4 columns become one
    // and the ellipsis, 3 columns, and a blank makes up the fourth.
    return cut + blanks(columns - width(cut));
}

// Collects characters into a word and places the word when a blank or the end of the text follows.
// A word goes on the current line with its gap if it fits, or else starts a new line.
QStringList wrapped(QStringView text, int columns, int indent)
{
    columns = std::max(columns, 1);
    // The indent stays below the line's width, so room() is at least 1 on every line.
    indent = std::clamp(indent, 0, columns - 1);
    QStringList lines;
    QList<char32_t> line;
    int lineWidth = 0;
    // The first line has the full width and later ones lose the indent. The answer changes as soon
    // as endLine() has added the first line, so it must be asked for again after each one.
    const auto room = [&] {
        return lines.isEmpty() ? columns : columns - indent;
    };
    const auto endLine = [&] {
        lines << (lines.isEmpty() ? QString() : blanks(indent)) + fromUcs4(line);
        line.clear();
        lineWidth = 0;
    };
    QList<char32_t> word;
    int gap = 0; // the blanks before the word, kept where it goes on the same line
    int blanksSeen = 0;
    const QList<char32_t> characters = shownCharacters(text);
    // The extra round past the last character acts as a blank and places the last word.
    for (qsizetype i = 0; i <= characters.size(); ++i) {
        if (i < characters.size() && characters.at(i) != U' ') {
            // Runs of blanks inside a line are kept as they were. Those at the start of the text
            // or at a break are dropped, since the gap is used only after a word on the same line.
            if (word.isEmpty())
                gap = std::max(blanksSeen, 1);
            blanksSeen = 0;
            word << characters.at(i);
            continue;
        }
        ++blanksSeen;
        if (word.isEmpty())
            continue;
        int wordWidth = widthOf(word);
        // With 10 columns, "alpha" and "beta" fit as 5 + 1 + 4 = 10, and "gamma" then moves to the
        // next line.
        if (lineWidth > 0 && lineWidth + gap + wordWidth <= room()) {
            line << QList<char32_t>(gap, U' ') << word;
            lineWidth += gap + wordWidth;
            word.clear();
            continue;
        }
        if (lineWidth > 0)
            endLine();
        // Cuts a word wider than a whole line. With 10 columns and an indent of 2, 25 letters
        // become pieces of 10, 8 and 7. splitAt() takes at least one character each time, so the
        // loop ends.
        while (wordWidth > room()) {
            auto [head, rest] = splitAt(word, room());
            line = head;
            endLine();
            word = rest;
            wordWidth = widthOf(word);
        }
        line = word;
        lineWidth = wordWidth;
        word.clear();
    }
    // An empty text still gives one empty line, and table() relies on that when it takes the first
    // part.
    if (!line.isEmpty() || lines.isEmpty())
        endLine();
    return lines;
}

QStringList table(const QList<QStringList> &rows, int columns)
{
    if (rows.isEmpty())
        return {};
    const qsizetype count = rows.constFirst().size();
    QList<int> widths(count, 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size() && i < count; ++i)
            widths[i] = std::max(widths[i], width(row.at(i)));
    // Where the last column starts.
    int start = 0;
    for (qsizetype i = 0; i + 1 < count; ++i)
        start += widths.at(i) + 2;
    // Without a limit the table counts as fitting, so nothing is wrapped.
    const bool fits = columns <= 0 || start + widths.value(count - 1) <= columns;
    // With 80 columns and a last column starting at 50, 30 are left and its text is wrapped there.
    // Starting at 65 it would have only 15, so whole rows are wrapped instead.
    const bool lastApart = fits || columns - start >= kMinLastColumn;
    QStringList lines;
    for (const QStringList &row : rows) {
        if (!lastApart) {
            lines << wrapped(row.join(QStringLiteral("  ")), columns, 2);
            continue;
        }
        QString first;
        // Rows are expected to have no more cells than the first one, because widths.at() must
        // stay within the measured columns.
        for (qsizetype i = 0; i + 1 < row.size(); ++i)
            first += padded(row.at(i), widths.at(i) + 2);
        const QString last = row.isEmpty() ? QString() : row.constLast();
        const QStringList parts =
                fits ? QStringList { shown(last) } : wrapped(last, columns - start);
        lines << first + parts.constFirst();
        for (qsizetype i = 1; i < parts.size(); ++i)
            lines << blanks(start) + parts.at(i);
    }
    return lines;
}

} // namespace ScreenText
