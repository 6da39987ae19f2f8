#pragma once

#include <QString>

// Small wordings that the course of an instrument and the command-line updater's reports share.
namespace PlainText {

// A text the window shows over several lines, on one line.
QString oneLine(const QString &text);
// "2m05s", "42s"
QString duration(double seconds);

} // namespace PlainText
