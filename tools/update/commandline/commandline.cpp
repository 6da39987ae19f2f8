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
        if (!option.required || (!option.unlessGiven.isEmpty() && parser.isSet(option.unlessGiven)))
            return {};
        const QString needed = option.words.isEmpty()
                ? option.dashed()
                : option.dashed() + QLatin1Char(' ') + option.wordList();
        if (!option.unlessGiven.isEmpty())
            return QStringLiteral("%1 needs %2 or --%3 FILE.")
                    .arg(command, needed, option.unlessGiven);
        return QStringLiteral("%1 needs %2.").arg(command, needed);
    }
    const QStringList values = parser.values(option.longName);
    if (option.values == CommandLine::Values::Words && !option.words.contains(values.constLast()))
        return option.badValue.arg(values.constLast(), option.wordList());
    if (option.flag)
        request.*option.flag = option.flagValue;
    if (option.text) {
        if (values.constLast().trimmed().isEmpty())
            return QStringLiteral("Empty %1.").arg(option.dashed());
        request.*option.text = values.constLast();
    }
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

// `package create --version V`: the one option whose name another option of every command
// already has (the program's version, a flag). Taken out of the words before they are parsed,
// only after "package"; nothing otherwise.
std::optional<QString> takePackageVersion(QStringList &arguments)
{
    const qsizetype command = arguments.indexOf(QStringLiteral("package"));
    if (command < 1)
        return std::nullopt;
    for (qsizetype i = command + 1; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == QStringLiteral("--"))
            break;
        if (word.startsWith(QStringLiteral("--version="))) {
            const QString value = word.mid(10);
            arguments.remove(i);
            return value;
        }
        if ((word == QStringLiteral("--version") || word == QStringLiteral("-v"))
            && i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-'))) {
            const QString value = arguments.at(i + 1);
            arguments.remove(i, 2);
            return value;
        }
    }
    return std::nullopt;
}

// What the package command's words and options ask; the refusal, or empty.
QString takePackage(const QStringList &positional, const std::optional<QString> &version,
                    Request &request)
{
    const QString usage = QStringLiteral("package takes verify FILE or create.");
    if (positional.size() < 2)
        return usage;
    if (positional.at(1) == QStringLiteral("verify")) {
        if (positional.size() != 3)
            return QStringLiteral("package verify takes one FILE.");
        request.packageAction = Request::PackageAction::Verify;
        request.packageFile = positional.at(2);
        return {};
    }
    if (positional.at(1) != QStringLiteral("create"))
        return usage;
    if (positional.size() > 2)
        return QStringLiteral("Unexpected argument: %1").arg(positional.at(2));
    request.packageAction = Request::PackageAction::Create;
    request.packageVersion = version.value_or(QString());
    const QList<QPair<QString, bool>> needed {
        { QStringLiteral("--model"), !request.models.isEmpty() },
        { QStringLiteral("--version"), !request.packageVersion.trimmed().isEmpty() },
        { QStringLiteral("--image"), !request.imagePath.isEmpty() },
        { QStringLiteral("--key"), !request.keyPath.isEmpty() },
        { QStringLiteral("--output"), !request.outputPath.isEmpty() },
    };
    for (const auto &[option, given] : needed)
        if (!given)
            return QStringLiteral("package create needs %1.").arg(option);
    return {};
}

// An image to write is a built-in one or a package, never both.
QString takeImageChoice(Request &request)
{
    const bool package = !request.firmwareFile.isEmpty();
    if (request.firmwareIndex >= 0 && package)
        return QStringLiteral("--firmware and --firmware-file exclude each other.");
    if (!request.models.isEmpty() && !package)
        return QStringLiteral("--model applies to recover only with --firmware-file.");
    if (request.models.size() > 1)
        return QStringLiteral("recover takes one --model: the instrument's.");
    return {};
}

// A capture is the exchange on one port, in one file.
QString takeCapture(const Request &request)
{
    if (request.capturePath.isEmpty() || request.ports.size() < 2)
        return {};
    return QStringLiteral("--capture takes one --port: a capture is what went over one port. Run "
                          "once for each port, each with a --capture FILE of its own.");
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
    QStringList words = withValuesLeftOut(arguments);
    const std::optional<QString> packageVersion = takePackageVersion(words);
    if (!parser.parse(words))
        return failure(parser.errorText());
    if (const std::optional<ParseResult> answered = answer(parser))
        return *answered;

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return failure(QStringLiteral("No command given: %1.").arg(CommandLine::commandNames()));
    if (positional.size() > 1 && positional.constFirst() != QStringLiteral("package"))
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
    QString refusal;
    if (found->command == Request::Command::Package)
        refusal = takePackage(positional, packageVersion, result.request);
    else if (CommandLine::Writing & scope)
        refusal = takeImageChoice(result.request);
    if (refusal.isEmpty())
        refusal = takeCapture(result.request);
    if (!refusal.isEmpty())
        return failure(refusal);
    return result;
}
