/*
 * Turns the program's argument list into a ParseResult: a request to run, a text to print, or an
 * error. The option table behind CommandLine::options() is walked three times: to declare the
 * options to Qt's parser, to refuse those of another command, and to check values and store them
 * in the Request. The first problem found ends the parse with its message. Nothing is printed here
 * and the program is not ended; that is left to the caller, who goes by the result's kind.
 */
#include "commandline.h"

#include "options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Builds a fresh result, so whatever earlier options had already put into the request is dropped
// with the error.
ParseResult failure(const QString &reason)
{
    ParseResult result;
    result.kind = ParseResult::Kind::Error;
    result.text = reason;
    return result;
}

ParseResult text(ParseResult::Kind kind, const QString &text)
{
    ParseResult result;
    result.kind = kind;
    result.text = text;
    return result;
}

// Not an option of the user's: what the bash completion asks the program for.
const QString kCompletionTable = QStringLiteral("completion-table");

// Declares each table row to Qt. A row with an empty valueName becomes a plain switch that takes
// no value. Hidden rows parse like the others.
QList<QCommandLineOption> parserOptions()
{
    QList<QCommandLineOption> list;
    for (const CommandLine::Option &row : CommandLine::options()) {
        QStringList names { row.longName };
        if (!row.shortName.isEmpty())
            names.prepend(row.shortName);
        QCommandLineOption option(names, row.description, row.valueName);
        if (row.hidden)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        list << option;
    }
    QCommandLineOption completion(kCompletionTable, QStringLiteral("The completion's table."));
    completion.setFlags(QCommandLineOption::HiddenFromHelp);
    list << completion;
    return list;
}

} // namespace

// Update leaves the switch and shares the final return, so a value outside the enumeration also
// yields a string.
QString commandName(Request::Command command)
{
    switch (command) {
    case Request::Command::List:
        return QStringLiteral("list");
    case Request::Command::Images:
        return QStringLiteral("images");
    case Request::Command::Info:
        return QStringLiteral("info");
    case Request::Command::Update:
        break;
    case Request::Command::Recover:
        return QStringLiteral("recover");
    }
    return QStringLiteral("update");
}

ParseResult parseCommandLine(const QStringList &arguments)
{
    // The parser only splits the words into options and values; what each option takes and
    // where it applies is the table's.
    QCommandLineParser parser;
    // A single dash followed by a word is read as a long option: -port means --port, so short
    // switches cannot be bundled.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(parserOptions());
    // Unlike process(), parse() neither exits nor prints on an unknown option. It skips the first
    // element, so the list must start with the program's name.
    if (!parser.parse(arguments))
        return failure(parser.errorText());

    // By its name, not the path it was started by: the usage lines then fit, and read the same
    // in the manual page.
    const QString program = QCoreApplication::applicationName();
    const QStringList positional = parser.positionalArguments();
    // This, help and version are answered before the command is checked, so they work without one.
    // Help wins over version when both are given.
    if (parser.isSet(kCompletionTable))
        return text(ParseResult::Kind::CompletionTable, CommandLine::completionTable());
    if (parser.isSet(QStringLiteral("help"))) {
        // "update --help" is about update; a word that names no command gets the whole help.
        const CommandLine::Command *command =
                positional.isEmpty() ? nullptr : CommandLine::findCommand(positional.constFirst());
        return text(ParseResult::Kind::Help,
                    command ? CommandLine::commandHelp(program, *command)
                            : CommandLine::help(program));
    }
    if (parser.isSet(QStringLiteral("version")))
        return text(ParseResult::Kind::Version,
                    QCoreApplication::applicationName() + QLatin1Char(' ')
                            + QCoreApplication::applicationVersion() + QLatin1Char('\n'));

    if (positional.isEmpty())
        return failure(QStringLiteral("No command given: %1.").arg(CommandLine::commandNames()));
    if (positional.size() > 1)
        return failure(QStringLiteral("Unexpected argument: %1").arg(positional.at(1)));
    const QString command = positional.constFirst();
    const CommandLine::Command *found = CommandLine::findCommand(command);
    if (!found)
        return failure(QStringLiteral("Unknown command: %1 (%2).")
                               .arg(command, CommandLine::commandNames()));

    Request request;
    request.command = found->command;
    // Scopes are bit masks: a row applies when it shares a bit with the command's, so one row can
    // serve several commands.
    const unsigned scope = CommandLine::scopeOf(request.command);
    // Options that belong to another command are refused rather than quietly ignored: a script
    // that says `list --port X` or `info --firmware 1.0.6` expects something that will not happen.
    for (const CommandLine::Option &option : CommandLine::options())
        if (parser.isSet(option.longName) && !(option.scope & scope))
            return failure(
                    QStringLiteral("%1 does not apply to %2.").arg(option.dashed(), command));

    // Rows are handled in table order, not in the order typed, so the table also decides which of
    // several errors is reported.
    for (const CommandLine::Option &option : CommandLine::options()) {
        if (!(option.scope & scope))
            continue;
        if (!parser.isSet(option.longName)) {
            if (option.required)
                return failure(QStringLiteral("%1 needs %2.")
                                       .arg(command,
                                            option.words.isEmpty()
                                                    ? option.dashed()
                                                    : option.dashed() + QLatin1Char(' ')
                                                            + option.wordList()));
            continue;
        }
        // Holds every occurrence of a repeated option; the word and number checks below use the
        // last one. They need a row with a valueName, since a plain switch gives an empty list and
        // constLast() needs an element.
        const QStringList values = parser.values(option.longName);
        if (option.values == CommandLine::Values::Words
            && !option.words.contains(values.constLast()))
            return failure(option.badValue.arg(values.constLast(), option.wordList()));
        if (option.flag)
            request.*option.flag = option.flagValue;
        if (option.number) {
            bool ok = false;
            // Text that is no integer, or one too large for int, clears ok. Both limits are
            // themselves allowed.
            const int number = values.constLast().toInt(&ok);
            if (!ok || number < option.lowest || number > option.highest)
                return failure(option.badValue);
            request.*option.number = number;
        }
        // Runs after the row's flag and number are stored and sees what earlier rows put into the
        // request. An empty string means accepted.
        if (option.apply) {
            const QString refusal = option.apply(values, request);
            if (!refusal.isEmpty())
                return failure(refusal);
        }
    }

    ParseResult result;
    result.kind = ParseResult::Kind::Run;
    result.request = request;
    return result;
}
