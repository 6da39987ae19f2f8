#pragma once

#include <QString>
#include <QStringView>

// Text from a package file (an entry name, a version, a model) goes into one-line reasons that a
// terminal prints and a log keeps. The file is outside this program's control, so such text has
// its control and format characters written as escapes ("\u001b"), and a long one is cut.
namespace LineText {

constexpr qsizetype kMaxCharacters = 80; // before the cut's "…"

// In double quotes, with '"' and '\' escaped too: "\"fw.bin\"", "\"a\\u001bb\"", "\"0123…\"".
QString quoted(QStringView text);
// Without quotes, for a library's own message that may carry such text.
QString escaped(QStringView text);

} // namespace LineText
