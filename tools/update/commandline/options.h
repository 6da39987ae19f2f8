#pragma once

// rq4x0-update's commands and options, each written once: the parser checks a command line
// against these rows, and --help and the bash completion's table are printed from them (help.h),
// so the three cannot disagree on what an option takes or where it applies.
#include "commandline/commandline.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace CommandLine {

// Where an option applies: a set of commands, as bits.
enum Scope : unsigned {
    List = 1u << 0,
    Images = 1u << 1,
    Info = 1u << 2,
    Update = 1u << 3,
    Recover = 1u << 4,
    Station = 1u << 5,
    History = 1u << 6,
    WithPorts = Info | Update | Recover,
    Updating = Update | Recover,
    Writing = Updating | Station, // every command that writes an image
    Recorded = Writing | History, // every command that opens the history
    Everywhere = List | Images | Info | Update | Recover | Station | History,
};

struct Command
{
    Request::Command command;
    Scope scope; // its bit in an option's scope
    QString name; // "update"
    QString summary; // one paragraph; the help wraps it
    QList<QPair<QString, QString>> examples; // command line, what it does
};

// What an option's value is, for the completion: which words to offer after it.
enum class Values {
    None, // a flag
    Words, // one of `words`
    Ports, // a serial port
    Files, // a file name
    Number, // a number; nothing to offer
    Folder, // a folder name
    Text, // any text (a name, a serial number, a time); nothing to offer
};

struct Option
{
    QString shortName; // "p", or empty
    QString longName; // "port"
    QString valueName; // "port" in "--port <port>"; empty for a flag
    Values values = Values::None;
    QStringList words; // Values::Words: every value it takes
    unsigned scope = Everywhere; // the commands it applies to; refused with any other
    bool required = false; // every command in its scope needs it
    bool repeatable = false; // given again, it adds a value rather than replacing it
    bool hidden = false; // the tests' seams: neither in the help nor in the completion
    // The value may be left out ("--wait" for "--wait=0"); given, it is joined by '='.
    std::optional<QString> valueLeftOut;
    QString description; // a sentence without its final full stop; the help adds the scope
    // The refusal of a value it does not take: for Words, %1 the value and %2 the words
    // ("a|b"); for Number, as it stands.
    QString badValue;

    // What it sets in the request: a flag, a number within [lowest, highest] (the last value
    // given), or whatever `apply` does.
    bool Request::*flag = nullptr;
    bool flagValue = true;
    std::optional<int> Request::*number = nullptr;
    int lowest = 0;
    int highest = 0;
    // Takes the option's values (every one given, in order) into the request; for Words, the
    // last value has been checked against `words`. Returns the refusal, or an empty string.
    QString (*apply)(const QStringList &values, Request &request) = nullptr;

    QString dashed() const { return QStringLiteral("--") + longName; } // "--port"
    QString wordList() const { return words.join(QLatin1Char('|')); } // "prompt|tick"
    // As a command's usage names it: "--port P [--port P2 ...]", "--firmware 1.0.6|1.0.6S".
    QString synopsis() const;
};

const QList<Command> &commands();
const QList<Option> &options();
const Command *findCommand(const QString &name);
// The row of `command`; every command has one.
const Command &findCommand(Request::Command command);
// The bit that stands for `command` in an option's scope.
unsigned scopeOf(Request::Command command);

// "list, images, info, update or recover"
QString commandNames();

} // namespace CommandLine
