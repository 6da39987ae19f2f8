#include "commandline/commandline.h"

#include "commandline/help.h"
#include "commandline/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>

namespace {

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

// --completion-table, --help and --version answer instead of running; nothing otherwise.
std::optional<ParseResult> answer(const QCommandLineParser &parser)
{
    // By its name, not the path it was started by: the usage lines then fit, and read the same
    // in the manual page.
    const QString program = QCoreApplication::applicationName();
    const QStringList positional = parser.positionalArguments();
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
                    program + QLatin1Char(' ') + QCoreApplication::applicationVersion()
                            + QLatin1Char('\n'));
    return std::nullopt;
}

// One option of the command's: what it needs, checks and sets. The refusal, or empty.
QString take(const CommandLine::Option &option, const QCommandLineParser &parser,
             const QString &command, Request &request)
{
    if (!parser.isSet(option.longName)) {
        if (!option.required)
            return {};
        return QStringLiteral("%1 needs %2.")
                .arg(command,
                     option.words.isEmpty()
                             ? option.dashed()
                             : option.dashed() + QLatin1Char(' ') + option.wordList());
    }
    const QStringList values = parser.values(option.longName);
    if (option.values == CommandLine::Values::Words && !option.words.contains(values.constLast()))
        return option.badValue.arg(values.constLast(), option.wordList());
    if (option.flag)
        request.*option.flag = option.flagValue;
    if (option.number) {
        bool ok = false;
        const int number = values.constLast().toInt(&ok);
        if (!ok || number < option.lowest || number > option.highest)
            return option.badValue;
        request.*option.number = number;
    }
    return option.apply ? option.apply(values, request) : QString();
}

// "--wait" alone stands for "--wait=0": the parser itself knows only options that always take
// a value.
QStringList withValuesLeftOut(QStringList arguments)
{
    for (const CommandLine::Option &option : CommandLine::options()) {
        if (!option.valueLeftOut)
            continue;
        for (QString &argument : arguments) {
            if (argument == QStringLiteral("--"))
                break;
            if (argument == option.dashed())
                argument += QLatin1Char('=') + *option.valueLeftOut;
        }
    }
    return arguments;
}

} // namespace

std::optional<SerialUpdater::Timing> engineTimingFor(const Request &request)
{
    if (!request.paceForTestingMs)
        return std::nullopt;
    const std::chrono::milliseconds pace { *request.paceForTestingMs };
    SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
    timing.receiveTick = pace;
    timing.stepDelay = pace;
    timing.commandRetrySleep = pace;
    return timing;
}

QString commandName(Request::Command command)
{
    return CommandLine::findCommand(command).name;
}

ParseResult parseCommandLine(const QStringList &arguments)
{
    // The parser only splits the words into options and values; what each option takes and
    // where it applies is the table's.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(parserOptions());
    if (!parser.parse(withValuesLeftOut(arguments)))
        return failure(parser.errorText());
    if (const std::optional<ParseResult> answered = answer(parser))
        return *answered;

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return failure(QStringLiteral("No command given: %1.").arg(CommandLine::commandNames()));
    if (positional.size() > 1)
        return failure(QStringLiteral("Unexpected argument: %1").arg(positional.at(1)));
    const QString command = positional.constFirst();
    const CommandLine::Command *found = CommandLine::findCommand(command);
    if (!found)
        return failure(QStringLiteral("Unknown command: %1 (%2).")
                               .arg(command, CommandLine::commandNames()));

    ParseResult result;
    result.kind = ParseResult::Kind::Run;
    result.request.command = found->command;
    const unsigned scope = CommandLine::scopeOf(found->command);
    // Options that belong to another command are refused rather than quietly ignored: a script
    // that says `list --port X` or `info --firmware 1.0.6` expects something that will not happen.
    for (const CommandLine::Option &option : CommandLine::options())
        if (parser.isSet(option.longName) && !(option.scope & scope))
            return failure(
                    QStringLiteral("%1 does not apply to %2.").arg(option.dashed(), command));
    for (const CommandLine::Option &option : CommandLine::options()) {
        if (!(option.scope & scope))
            continue;
        if (const QString refusal = take(option, parser, command, result.request);
            !refusal.isEmpty())
            return failure(refusal);
    }
    return result;
}
