/*
 * Keeps the command line as two tables, commands and options, and derives the help, the completion
 * table and the lookups from them. An option's scope is a set of bits, one for each command that
 * takes it, and scopeOf() gives a command's own bit, so a test with & joins the two tables. An
 * option's apply function moves its values into the Request and returns an empty text, or else the
 * reason for a refusal. The help is put together in long lines first, and wrapped() and fill()
 * break them at the end.
 */
#include "options.h"

#include "serial/serialportio.h"
#include "session/outcome.h"
#include "updater/serialupdater.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace CommandLine {

namespace {

// Keeps the order of the engine's table, because --baud stores a position in this list as the
// engine's index. The first entry is the one that the help calls the default.
QStringList baudRateLabels()
{
    QStringList labels;
    for (qint32 rate : SerialPortIO::_baudRateEnums)
        labels << QString::number(rate);
    return labels;
}

// The order counts: --pace takes the last name for the tick and every other for prompt. A name
// added after "tick" would be taken for the tick in its place.
const QStringList kPaceNames { QStringLiteral("prompt"), QStringLiteral("tick") };

// A test seam's number, if it is one within [lowest, highest].
std::optional<int> boundedNumber(const QString &text, int lowest, int highest)
{
    bool ok = false;
    // toInt() answers 0 both for text that is no number and for one too large for an int, so `ok`
    // has to be asked as well.
    const int number = text.toInt(&ok);
    // Both ends are allowed: between 1 and 10000, "1" and "10000" pass, while "0", "10001" and
    // "5ms" give nothing.
    if (!ok || number < lowest || number > highest)
        return std::nullopt;
    return number;
}

// The order of the rows is the order in the help, in the completion table and in commandNames().
// Each row holds the command, its name, its summary and its examples, an example being a command
// line and what it does. Summaries are broken by wrapped(), so they must not hold two blanks in a
// row.
QList<Command> makeCommands()
{
    using C = Request::Command;
    return {
        { C::List,
          QStringLiteral("list"),
          QStringLiteral("The ports the window would offer (RQ-410/RQ-460 and serial adapters); "
                         "with --all every serial port with its USB vendor and product IDs, "
                         "serial number, description and stable /dev/serial/by-id link."),
          { { QStringLiteral("rq4x0-update list"),
              QStringLiteral("The instruments' ports, as the window lists them.") },
            { QStringLiteral("rq4x0-update list --all --json"),
              QStringLiteral("Every serial port with its IDs, one JSON object a line.") } } },
        { C::Images,
          QStringLiteral("images"),
          QStringLiteral("The built-in firmware images: label, size and SHA-256."),
          { { QStringLiteral("rq4x0-update images"),
              QStringLiteral("What each image would write, measured from the program's own "
                             "bytes.") } } },
        { C::Info,
          QStringLiteral("info"),
          QStringLiteral("Connect, identify the instrument and print its model, serial number "
                         "and installed version. Where nothing answers, asks with one sync byte "
                         "whether a bootloader waits there."),
          { { QStringLiteral("rq4x0-update info --port ttyACM0"),
              QStringLiteral("The model, serial number and installed version of one "
                             "instrument.") },
            { QStringLiteral("rq4x0-update info --port ttyACM0 --port ttyACM1 --baud 38400"),
              QStringLiteral("Two instruments whose firmware talks at 38400 baud.") } } },
        { C::Update,
          QStringLiteral("update"),
          QStringLiteral("Update one or several instruments side by side. Asks for confirmation "
                         "on a terminal unless --yes. Skips an instrument already at that "
                         "version unless --force. After the restart, reconnects and reads the "
                         "version back unless --no-verify."),
          { { QStringLiteral("rq4x0-update update --port ttyACM0 --firmware 1.0.6"),
              QStringLiteral("One instrument, after a question; about 30 s.") },
            { QStringLiteral("rq4x0-update update --port ttyACM0 --port ttyACM1 --firmware "
                             "1.0.6S --yes"),
              QStringLiteral("Two instruments side by side, without a question.") },
            { QStringLiteral("rq4x0-update update --port ttyACM0 --firmware 1.0.6S --yes --log "
                             "runs.jsonl"),
              QStringLiteral("With a record of the update appended to runs.jsonl, one JSON "
                             "line as it begins and one as it ends.") },
            { QStringLiteral("rq4x0-update update --port ttyACM0 --firmware 1.0.6 --pace tick"),
              QStringLiteral("At the window's pace, about 2.5 min, for an instrument that needs "
                             "it.") } } },
        { C::Recover,
          QStringLiteral("recover"),
          QStringLiteral("Write the image to an instrument that a failed or interrupted update "
                         "left in its bootloader; refused where a firmware answers. A bootloader "
                         "still inside an unfinished transfer is first brought out of it with "
                         "sync bytes, never restarted."),
          { { QStringLiteral("rq4x0-update recover --port ttyACM0 --firmware 1.0.6"),
              QStringLiteral("Bring back the instrument that an interrupted update of 1.0.6 "
                             "left in its bootloader.") } } },
    };
}

// The order of the rows is the order of the help. Descriptions are written without a full stop,
// since optionsSection() adds the commands in brackets and then the stop.
QList<Option> makeOptions()
{
    QList<Option> rows;
    // The lambda takes a copy of the row, so a field set after the call to add() would not reach
    // the table.
    auto add = [&rows](Option option) {
        rows.append(std::move(option));
    };

    // Help and version give no apply function, as they put nothing into the request.
    Option help;
    help.shortName = QStringLiteral("h");
    help.longName = QStringLiteral("help");
    help.description = QStringLiteral("Displays this help; after a command, that command's "
                                      "usage, options and examples");
    add(help);

    Option version;
    version.shortName = QStringLiteral("v");
    version.longName = QStringLiteral("version");
    version.description = QStringLiteral("Displays version information");
    add(version);

    Option port;
    port.shortName = QStringLiteral("p");
    port.longName = QStringLiteral("port");
    port.valueName = QStringLiteral("port");
    port.values = Values::Ports;
    port.scope = WithPorts;
    port.required = true;
    port.repeatable = true;
    port.description = QStringLiteral("Instrument port; repeat for several instruments");
    // Judges the whole list before it stores any of it, so a refusal leaves the request's ports as
    // they were.
    port.apply = [](const QStringList &values, Request &request) -> QString {
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (values.at(i).trimmed().isEmpty())
                return QStringLiteral("Empty --port.");
            // indexOf() finds the first equal text, so only a later copy differs: in ttyACM0,
            // ttyACM1, ttyACM0 the third is found at 0 and not at 2. Only the spelling is
            // compared; two names of one device pass here.
            if (values.indexOf(values.at(i)) != i)
                return QStringLiteral("Port given twice: %1").arg(values.at(i));
        }
        request.ports = values;
        return {};
    };
    add(port);

    Option baud;
    baud.shortName = QStringLiteral("b");
    baud.longName = QStringLiteral("baud");
    baud.valueName = QStringLiteral("rate");
    baud.values = Values::Words;
    baud.words = baudRateLabels();
    baud.scope = WithPorts;
    baud.description = QStringLiteral("Query line speed: %1 (default %2)")
                               .arg(baud.wordList(), baud.words.constFirst());
    baud.badValue = QStringLiteral("Unsupported baud rate %1 (%2).");
    baud.apply = [](const QStringList &values, Request &request) -> QString {
        // The last value wins. An unlisted rate would be stored as -1, so the value must have been
        // checked against `words` before this runs.
        request.baudRateIndex = int(baudRateLabels().indexOf(values.constLast()));
        return {};
    };
    add(baud);

    Option firmware;
    firmware.shortName = QStringLiteral("f");
    firmware.longName = QStringLiteral("firmware");
    firmware.valueName = QStringLiteral("label");
    firmware.values = Values::Words;
    // The engine's own list, so that a label's position here is the index under which the engine
    // knows the image.
    firmware.words = SerialUpdater::_binaryFiles;
    firmware.scope = Updating;
    firmware.required = true;
    firmware.description = QStringLiteral("Firmware image to install: %1").arg(firmware.wordList());
    firmware.badValue = QStringLiteral("Unknown firmware %1 (%2).");
    firmware.apply = [](const QStringList &values, Request &request) -> QString {
        request.firmwareIndex = int(SerialUpdater::_binaryFiles.indexOf(values.constLast()));
        return {};
    };
    add(firmware);

    Option yes;
    yes.shortName = QStringLiteral("y");
    yes.longName = QStringLiteral("yes");
    yes.scope = Updating;
    yes.description = QStringLiteral("Update without asking");
    yes.apply = [](const QStringList &, Request &request) -> QString {
        request.assumeYes = true;
        return {};
    };
    add(yes);

    Option json;
    json.longName = QStringLiteral("json");
    json.description = QStringLiteral(
            "One JSON object per line for every event and a final result per instrument");
    json.apply = [](const QStringList &, Request &request) -> QString {
        request.json = true;
        return {};
    };
    add(json);

    Option quiet;
    quiet.shortName = QStringLiteral("q");
    quiet.longName = QStringLiteral("quiet");
    quiet.scope = WithPorts;
    quiet.description = QStringLiteral("Print only the errors and each port's final result");
    quiet.apply = [](const QStringList &, Request &request) -> QString {
        request.quiet = true;
        return {};
    };
    add(quiet);

    Option log;
    log.longName = QStringLiteral("log");
    log.valueName = QStringLiteral("file");
    log.values = Values::Files;
    log.scope = Updating;
    log.description = QStringLiteral("Append a JSON line to this file as each update begins "
                                     "(outcome begun) and as each instrument ends");
    log.apply = [](const QStringList &values, Request &request) -> QString {
        request.logPath = values.constLast();
        // Refused because openRunLog() takes an empty path for no log at all: the run would go on
        // without the record it was asked for.
        if (request.logPath.isEmpty())
            return QStringLiteral("Empty --log.");
        return {};
    };
    add(log);

    Option force;
    force.longName = QStringLiteral("force");
    // Only update takes it; --yes and --log have the wider scope that recover shares.
    force.scope = Update;
    force.description = QStringLiteral("Update also an instrument that already runs that version");
    force.apply = [](const QStringList &, Request &request) -> QString {
        request.force = true;
        return {};
    };
    add(force);

    Option noVerify;
    noVerify.longName = QStringLiteral("no-verify");
    noVerify.scope = Updating;
    noVerify.description =
            QStringLiteral("Do not reconnect after the restart to read the version back");
    noVerify.apply = [](const QStringList &, Request &request) -> QString {
        // The option says no while the field says yes, so giving it clears the field.
        request.verify = false;
        return {};
    };
    add(noVerify);

    Option all;
    all.longName = QStringLiteral("all");
    all.scope = List;
    all.description = QStringLiteral("Every serial port with its IDs");
    all.apply = [](const QStringList &, Request &request) -> QString {
        request.allPorts = true;
        return {};
    };
    add(all);

    Option pace;
    pace.longName = QStringLiteral("pace");
    pace.valueName = QStringLiteral("pace");
    pace.values = Values::Words;
    pace.words = kPaceNames;
    pace.scope = Updating;
    pace.description = QStringLiteral(
            "How the update waits for the instrument: prompt (default; each answer is judged as "
            "soon as it is whole, at the speed of the line) or tick (every 500 ms, as the window "
            "does, for an instrument that needs it)");
    pace.badValue = QStringLiteral("Unknown pace %1 (%2).");
    pace.apply = [](const QStringList &values, Request &request) -> QString {
        // Has only two outcomes, so a misspelt pace would pass as prompt if it were not checked
        // against `words` first.
        request.pace = values.constLast() == kPaceNames.constLast() ? SerialUpdater::Pacing::Tick
                                                                    : SerialUpdater::Pacing::Prompt;
        return {};
    };
    add(pace);

    // The tests' seams.
    Option paceForTesting;
    paceForTesting.longName = QStringLiteral("pace-for-testing");
    paceForTesting.valueName = QStringLiteral("ms");
    paceForTesting.values = Values::Number;
    paceForTesting.scope = WithPorts;
    // A hidden option is a full row of the table, but optionsSection() and completionTable() leave
    // it out.
    paceForTesting.hidden = true;
    paceForTesting.description = QStringLiteral("Engine receive tick and delays in ms");
    paceForTesting.apply = [](const QStringList &values, Request &request) -> QString {
        // The empty result is stored too; the test on the next line and the field share the one
        // optional, so a number out of range leaves no pace behind.
        request.paceForTestingMs = boundedNumber(values.constLast(), 1, 10000);
        if (!request.paceForTestingMs)
            return QStringLiteral("--pace-for-testing takes 1 to 10000 ms.");
        return {};
    };
    add(paceForTesting);

    Option closeAt;
    closeAt.longName = QStringLiteral("close-port-at-step-for-testing");
    closeAt.valueName = QStringLiteral("step");
    closeAt.values = Values::Number;
    closeAt.scope = Updating;
    closeAt.hidden = true;
    closeAt.description = QStringLiteral("Close the port on entering this step");
    closeAt.apply = [](const QStringList &values, Request &request) -> QString {
        // The limits come from the engine's steps but the message spells them out, so a change to
        // the first or last step has to be made in both.
        request.closePortAtStepForTesting = boundedNumber(
                values.constLast(), SerialUpdater::Preparing, SerialUpdater::Finishing);
        if (!request.closePortAtStepForTesting)
            return QStringLiteral("--close-port-at-step-for-testing takes 1 to 8.");
        return {};
    };
    add(closeAt);

    Option comeback;
    comeback.longName = QStringLiteral("comeback-deadline-for-testing");
    comeback.valueName = QStringLiteral("ms");
    comeback.values = Values::Number;
    comeback.scope = Updating;
    comeback.hidden = true;
    comeback.description =
            QStringLiteral("How long a restarted instrument has to come back, in ms");
    comeback.apply = [](const QStringList &values, Request &request) -> QString {
        // The upper limit is ten minutes: 600000 ms.
        request.comebackDeadlineForTestingMs = boundedNumber(values.constLast(), 1, 600000);
        if (!request.comebackDeadlineForTestingMs)
            return QStringLiteral("--comeback-deadline-for-testing takes 1 to 600000 ms.");
        return {};
    };
    add(comeback);

    Option byIdFolder;
    byIdFolder.longName = QStringLiteral("by-id-folder-for-testing");
    byIdFolder.valueName = QStringLiteral("folder");
    byIdFolder.values = Values::Folder;
    byIdFolder.scope = List;
    byIdFolder.hidden = true;
    byIdFolder.description = QStringLiteral("Where list --all looks for by-id links");
    byIdFolder.apply = [](const QStringList &values, Request &request) -> QString {
        // Left unset when the option is not given, so that the caller can fall back on the usual
        // folder.
        request.byIdFolderForTesting = values.constLast();
        return {};
    };
    add(byIdFolder);

    return rows;
}

QString scopeNames(unsigned scope)
{
    QStringList names;
    // Goes through the commands and not the bits, so the names come in the table's order whatever
    // the bits' values.
    for (const Command &command : commands())
        if (scope & scopeOf(command.command))
            names << command.name;
    return names.join(QStringLiteral(", "));
}

// "  -p, --port <port>", as the options' first column shows it.
QString optionColumn(const Option &option)
{
    // After this indent the column must not hold two blanks in a row: wrapped() would take them
    // for the end of the column and indent the continuation lines wrongly.
    QString column = QStringLiteral("  ");
    if (!option.shortName.isEmpty())
        column += QLatin1Char('-') + option.shortName + QStringLiteral(", ");
    column += option.dashed();
    if (!option.valueName.isEmpty())
        column += QStringLiteral(" <") + option.valueName + QLatin1Char('>');
    return column;
}

// Two columns, the second starting at `column` (or on a line of its own below a long first
// one); wrapped() breaks the second column's long lines under itself.
QString twoColumns(const QString &first, const QString &second, int column)
{
    // Asks for at least two blanks between the columns, which is what wrapped() looks for. With
    // column 23 a first text of up to 21 characters shares the line, and one of 22 gets a line of
    // its own.
    if (first.size() + 2 <= column)
        return first.leftJustified(column) + second;
    return first + QLatin1Char('\n') + QString(column, QLatin1Char(' ')) + second;
}

// The options of `scope` with their descriptions; `withScopes`: each followed by the commands
// it applies to, for the whole help.
QString optionsSection(unsigned scope, bool withScopes)
{
    // Two passes: the first picks the options and finds the widest first column, the second writes
    // them. The pointers stay good because options() keeps its table for the whole program.
    QList<const Option *> shown;
    int column = 0;
    for (const Option &option : options()) {
        if (option.hidden || !(option.scope & scope))
            continue;
        shown << &option;
        // For "  -p, --port <port>", 19 characters, the second column would start at 21. As the
        // widest option decides, none of them needs a line of its own.
        column = std::max(column, int(optionColumn(option).size()) + 2);
    }
    QString text = QStringLiteral("Options:\n");
    for (const Option *option : std::as_const(shown)) {
        QString description = option->description;
        // An option for every command is shown without names, since the full list would say
        // nothing.
        if (withScopes && option->scope != Everywhere)
            description += QStringLiteral(" (%1)").arg(scopeNames(option->scope));
        text += twoColumns(optionColumn(*option), description + QLatin1Char('.'), column)
                + QLatin1Char('\n');
    }
    return text;
}

// "update --port P [--port P2 ...] --firmware 1.0.6|1.0.6S": the command and what it needs.
QString commandSynopsis(const Command &command)
{
    QStringList parts { command.name };
    // Only the required options are spelled out; commandHelp() stands for the others with
    // "[options]".
    for (const Option &option : options())
        if (option.required && (option.scope & scopeOf(command.command)))
            parts << option.synopsis();
    return parts.join(QLatin1Char(' '));
}

// Breaks `line` at blanks to fit `width`, its continuation lines indented by `indent`.
QStringList fill(const QString &line, int indent, int width)
{
    // For "aaa bbb ccc" with indent 2 and width 7, the blank at 7 is the cut: "aaa bbb" is one
    // line and "  ccc" the next. Each round removes more than the indent it puts back, which holds
    // as long as `indent` is smaller than `width`; otherwise the loop would not come to an end.
    QStringList lines;
    QString current = line;
    while (current.size() > width) {
        // Searches backwards from `width` itself: a blank there is dropped, and the line before it
        // is exactly `width` long.
        qsizetype cut = current.lastIndexOf(QLatin1Char(' '), width);
        // A blank inside the indentation is no place to break; a word wider than the line
        // stays whole.
        if (cut <= indent)
            cut = current.indexOf(QLatin1Char(' '), width);
        // No blank further on either, so the rest goes out as one line that is too long.
        if (cut < 0)
            break;
        lines << current.left(cut);
        // The cut falls on a blank, which is skipped. trimmed() removes any more of them, so that
        // only the indent decides where the text starts.
        current = QString(indent, QLatin1Char(' ')) + current.mid(cut + 1).trimmed();
    }
    lines << current;
    return lines;
}

} // namespace

unsigned scopeOf(Request::Command command)
{
    switch (command) {
    case Request::Command::List:
        return List;
    case Request::Command::Images:
        return Images;
    case Request::Command::Info:
        return Info;
    case Request::Command::Update:
        return Update;
    case Request::Command::Recover:
        break;
    }
    return Recover;
}

QString Option::synopsis() const
{
    // The placeholder is the first letter of the long name: "port" gives "--port P [--port P2
    // ...]". An option with a fixed list of words shows the words in its place.
    const QString placeholder = longName.left(1).toUpper();
    QString text = dashed() + QLatin1Char(' ') + (words.isEmpty() ? placeholder : wordList());
    if (repeatable)
        text += QStringLiteral(" [%1 %2 ...]").arg(dashed(), placeholder + QLatin1Char('2'));
    return text;
}

const QList<Command> &commands()
{
    // Built on the first call and kept until the program ends, so pointers to its rows, such as
    // findCommand() returns, stay valid.
    static const QList<Command> table = makeCommands();
    return table;
}

const QList<Option> &options()
{
    // Built on first use and not at program start, because the rows read the engine's lists of
    // images and rates, which are set up in another source file and need not exist before main().
    static const QList<Option> table = makeOptions();
    return table;
}

// The name has to match exactly, capitals included. An unknown or empty name gives null, which the
// caller must test for.
const Command *findCommand(const QString &name)
{
    for (const Command &command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

QString commandNames()
{
    QStringList names;
    for (const Command &command : commands())
        names << command.name;
    // takeLast() needs at least one command in the table. With the rows above the text is "list,
    // images, info, update or recover".
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// Everything is added in unbroken lines and wrapped once at the end, the exit codes included. Line
// breaks in the literals therefore only part paragraphs.
QString help(const QString &program)
{
    QString text = QStringLiteral("Usage: %1 [options] <command>\n").arg(program);
    text += QStringLiteral("Lists, identifies and updates RQ-410 and RQ-460 instruments over "
                           "their serial port, with the same engine as the RQ-4x0 Updater "
                           "window.\n\n");
    // With this scope every option that is not hidden is listed, each with the commands it belongs
    // to.
    text += optionsSection(Everywhere, true);
    text += QStringLiteral("\nArguments:\n");
    text += twoColumns(QStringLiteral("  command"), commandNames() + QLatin1Char('.'), 26)
            + QStringLiteral("\n\nCommands:\n");
    // A short synopsis such as "  list" has its summary beside it at column 23; a longer one, such
    // as that of update, has it on the line below, starting at the same column.
    for (const Command &command : commands())
        text += twoColumns(QStringLiteral("  ") + commandSynopsis(command), command.summary, 23)
                + QLatin1Char('\n');
    text += QStringLiteral(
            "\nA port is a device name (ttyACM0, cu.usbmodem14101, COM3) or a path "
            "(/dev/serial/by-id/...). The same device may be given only once.\n"
            "\n"
            "Ctrl-C, SIGTERM or a hang-up before the update request stop at once; nothing is "
            "changed. During an update a first Ctrl-C only warns; a second within 5 s, or "
            "SIGTERM, stops it and leaves the instrument in its bootloader (exit code 10: run "
            "recover).\n"
            "\n"
            "A failed update (exit code 8), a bootloader port that did not open (7) and an "
            "interruption (10) leave the instrument in its bootloader, and info and update say so "
            "where they find only a bootloader answering (4). The JSON result then has "
            "inBootloader and, in recover, the command that brings it back, which the error line "
            "names too (but after a failure before the erase, which asks for a power cycle):\n"
            "  rq4x0-update recover --port P --firmware L\n"
            "After a failure from the erase on the version is unknown (null, \"-\" in the "
            "table).\n\n");
    text += exitCodeHelp() + QLatin1Char('\n');
    return wrapped(text);
}

QString commandHelp(const QString &program, const Command &command)
{
    const QString usage =
            QStringLiteral("Usage: %1 %2 [options]").arg(program, commandSynopsis(command));
    // The indent of 7 is the length of "Usage: ", so continuation lines stand under the program's
    // name. wrapped() alone would start them at the margin, as this line has no second column.
    QString text = fill(usage, 7, kHelpWidth).join(QLatin1Char('\n')) + QLatin1Char('\n');
    text += command.summary + QStringLiteral("\n\n");
    text += optionsSection(scopeOf(command.command), false);
    text += QStringLiteral("\nExamples:\n");
    // A command line too long for the help continues at 4, deeper than its start at 2 and less
    // deep than its explanation at 6, so that the three can be told apart.
    for (const auto &[line, what] : command.examples)
        text += fill(QStringLiteral("  ") + line, 4, kHelpWidth).join(QLatin1Char('\n'))
                + QStringLiteral("\n      ") + what + QLatin1Char('\n');
    text += QStringLiteral("\nThe exit codes, and what stopping a run does: %1 --help.\n")
                    .arg(program);
    return wrapped(text);
}

// One record a line with its fields parted by tabs, the first field saying which kind it is. A
// command has only its name; an option has its long name, its short name, the kind of its value
// and its commands, parted by commas. A reader goes by position, so a new field belongs at the
// end.
QString completionTable()
{
    QString text;
    for (const Command &command : commands())
        text += QStringLiteral("command\t") + command.name + QLatin1Char('\n');
    for (const Option &option : options()) {
        if (option.hidden)
            continue;
        QString values;
        // There is no default case, so that a compiler can warn when a new kind of value has no
        // word here.
        switch (option.values) {
        case Values::None:
            values = QStringLiteral("-");
            break;
        case Values::Words:
            values = QStringLiteral("words:") + option.wordList();
            break;
        case Values::Ports:
            values = QStringLiteral("ports");
            break;
        case Values::Files:
            values = QStringLiteral("files");
            break;
        case Values::Folder:
            values = QStringLiteral("folders");
            break;
        case Values::Number:
            values = QStringLiteral("number");
            break;
        }
        QStringList scope;
        for (const Command &command : commands())
            if (option.scope & scopeOf(command.command))
                scope << command.name;
        // A missing short name is written as "-" because a shell that splits at tabs may run two
        // of them together and so lose an empty field.
        text += QStringList { QStringLiteral("option"), option.dashed(),
                              option.shortName.isEmpty() ? QStringLiteral("-")
                                                         : QLatin1Char('-') + option.shortName,
                              values, scope.join(QLatin1Char(',')) }
                        .join(QLatin1Char('\t'))
                + QLatin1Char('\n');
    }
    return text;
}

QString wrapped(const QString &text, int width)
{
    QStringList lines;
    // split() keeps empty lines, so blank lines between paragraphs and the newline at the end are
    // there again after the join.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.size() <= width) {
            lines << line;
            continue;
        }
        // Where the text starts: after the leading blanks, and after a first column if a run
        // of two blanks ends one.
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
            ++indent;
        // Any two blanks inside the text count as the end of a first column, even after a full
        // stop, so help texts use single blanks between sentences. Plain text gives -1 here and
        // keeps its own indent.
        const qsizetype gap = line.indexOf(QStringLiteral("  "), indent);
        if (gap > 0) {
            qsizetype start = gap;
            while (start < line.size() && line.at(start) == QLatin1Char(' '))
                ++start;
            // If only blanks follow, there is no second column, and the indent stays that of the
            // line's start.
            if (start < line.size())
                indent = start;
        }
        // The first piece keeps the line's own start and the later ones begin at `indent`: in "
        // -h, --help", four blanks and a long description, they start under the description's
        // first letter, at 16.
        lines << fill(line, int(indent), width);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace CommandLine
