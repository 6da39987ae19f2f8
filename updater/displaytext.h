#pragma once

#include <QString>
#include <QStringView>

// Text that came from the instrument (its model name, version, serial number) is shown in the
// window and printed by the command-line updater. The instrument is outside this program's
// control, so what it sends is made fit to show once, where it enters:
// - line breaks and tabs (U+0009 to U+000D, U+0085, U+2028, U+2029) become a space, so that one
//   value stays on one line;
// - every other control character (C0, DEL, C1) becomes U+FFFD, so that none reaches a terminal;
// - format characters (direction overrides, embeddings, isolates and marks, zero-width
//   characters, the byte order mark) are removed, so that text cannot be reordered or hidden;
// - a lone surrogate becomes U+FFFD;
// - beyond kMaxDisplayTextLength characters the text is cut, ending in "…".
constexpr qsizetype kMaxDisplayTextLength = 64; // characters (code points), "…" included

QString displayText(QStringView text);

// Whether `c` breaks a line or moves along it (the characters that become a space above); the
// command-line updater's screen text treats them the same way.
bool breaksLine(char32_t c);
