#pragma once

#include <QString>

// Small wordings that the course of an instrument and the command-line updater's reports share.
namespace PlainText {

// A text the window shows over several lines, on one line.
QString oneLine(const QString &text);
// "2m05s", "42s"
QString duration(double seconds);
// A value the instrument sent in a reply that was not well-formed, and so is taken as unknown:
// `what` ("version"), as it was shown (possibly empty), and `doubt`, what the reply was.
QString notKnown(const QString &what, const QString &shown, const QString &doubt);

} // namespace PlainText
