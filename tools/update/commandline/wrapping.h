#pragma once

// Text broken at blanks to fit a width, for the help and for the station's screen.
#include <QString>
#include <QStringList>

namespace CommandLine {

// Each line of `text` that is wider than `width`, broken at blanks; its continuation lines start
// where the line's text starts: after its first column (a run of two blanks ends it), if any.
QString wrapped(const QString &text, int width);

// `line` broken at blanks to fit `width`, its continuation lines indented by `indent`; a word
// wider than the line stays whole.
QStringList fill(const QString &line, int indent, int width);

} // namespace CommandLine
