#pragma once

// The user's view of the options table: --help (the whole, or one command's), which the manual
// page is made from, and the table the bash completion reads.
#include "commandline/options.h"

#include <QString>

namespace CommandLine {

// The help fits a terminal of 80 columns, as help2man and man expect too.
constexpr int kHelpWidth = 79;

// The whole help: usage, options, commands, the notes on ports, stopping and bootloaders, and
// the exit codes. `program` is the name the usage line shows.
QString help(const QString &program);
// One command's usage, options and examples.
QString commandHelp(const QString &program, const Command &command);

// The table the bash completion reads, one line a command or option, fields tab-separated:
//   command NAME
//   option LONG SHORT VALUES COMMANDS
// SHORT is "-" where there is none; VALUES is "-" (a flag), "ports", "files", "folders",
// "number", "text" or "words:a|b"; COMMANDS the names of the commands it applies to,
// comma-separated.
QString completionTable();

} // namespace CommandLine
