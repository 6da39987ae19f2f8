#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Text as a terminal shows it, measured in screen columns: a CJK or fullwidth character takes
// two, a combining mark none. The widths are the C library's (wcwidth()), in the environment's
// character type, or in C.UTF-8 where that is not UTF-8, since this program writes UTF-8
// whatever the locale says. Every function here makes its text safe first (see shown()), so
// that what it returns can go to a terminal as it is.
namespace ScreenText {

// Sets the character type the widths are measured in; once, before the first measure.
void useTerminalLocale();

// `text` with nothing in it that a terminal would take for a command or could not print: line
// breaks and tabs become a blank, every other character without a width (controls, escape
// sequences' ESC, unassigned code points, a lone surrogate) becomes U+FFFD, and format
// characters (direction overrides, zero-width joiners) are dropped.
QString shown(QStringView text);

// How many columns shown(text) takes.
int width(QStringView text);

// Cut to `columns` at most, ending in "…" where it was cut, whole characters only.
QString fitted(QStringView text, int columns);
// Cut at the front, starting with "…": where the end tells things apart.
QString fittedFromFront(QStringView text, int columns);
// fitted(), then blanks to exactly `columns`.
QString padded(QStringView text, int columns);

// Broken at blanks into lines of `columns` at most, each line after the first starting with
// `indent` blanks; a word longer than a line is cut where the line ends.
QStringList wrapped(QStringView text, int columns, int indent = 0);

// The rows in aligned columns, two blanks apart, within `columns` where that is not 0: where the
// table is wider, the last column is broken at blanks under its own start, or, with too little
// room left for it, each row is broken at blanks on its own, its further lines indented.
QStringList table(const QList<QStringList> &rows, int columns = 0);

} // namespace ScreenText
