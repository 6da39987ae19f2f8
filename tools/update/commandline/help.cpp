/*
 * Turns the tables behind commands() and options() into text: the whole help, one command's help,
 * and the table for the bash completion. An option's scope is a bit mask, and it belongs to a
 * command when it shares a bit with scopeOf() of that command; the sections, the synopses and the
 * completion table all rest on that test. Both help texts are laid out in columns first and
 * wrapped to kHelpWidth as the last step, while the completion table is left unwrapped. Everything
 * is returned as a string and nothing is printed here.
 */
#include "commandline/help.h"

#include "commandline/wrapping.h"
#include "session/outcome.h"

#include <algorithm>
#include <utility>

namespace CommandLine {

namespace {

// Names the commands whose bit is set in the mask, in the order of the commands table; a mask that
// meets no command gives an empty string.
QString scopeNames(unsigned scope)
{
    QStringList names;
    for (const Command &command : commands())
        if (scope & scopeOf(command.command))
            names << command.name;
    return names.join(QStringLiteral(", "));
}

// "  -p, --port <port>", as the options' first column shows it.
QString optionColumn(const Option &option)
{
    QString column = QStringLiteral("  ");
    if (!option.shortName.isEmpty())
        column += QLatin1Char('-') + option.shortName + QStringLiteral(", ");
    column += option.dashed();
    // The "=" is shown because the value has to be in the same word. A bare "--wait" is completed
    // to "--wait=0" before parsing, so in "--wait 30" the 30 would be left over as an unexpected
    // argument.
    if (option.valueLeftOut)
        column += QStringLiteral("[=<") + option.valueName + QStringLiteral(">]");
    else if (!option.valueName.isEmpty())
        column += QStringLiteral(" <") + option.valueName + QLatin1Char('>');
    return column;
}

// Two columns, the second starting at `column` (or on a line of its own below a long first
// one); wrapped() breaks the second column's long lines under itself.
QString twoColumns(const QString &first, const QString &second, int column)
{
    // The 2 keeps at least two blanks between the columns. With column 26, a first part of 24
    // characters still shares the line; one of 25 sends the second part to the next line.
    if (first.size() + 2 <= column)
        return first.leftJustified(column) + second;
    return first + QLatin1Char('\n') + QString(column, QLatin1Char(' ')) + second;
}

// The options of `scope` with their descriptions; `withScopes`: each followed by the commands
// it applies to, for the whole help.
QString optionsSection(unsigned scope, bool withScopes)
{
    // These point into the options table itself, so options() has to hand out a lasting table, not
    // a temporary copy.
    QList<const Option *> shown;
    int column = 0;
    for (const Option &option : options()) {
        if (option.hidden || !(option.scope & scope))
            continue;
        shown << &option;
        // The widest entry sets the column, with the two blanks that twoColumns() asks for, so
        // each option here keeps its description on its own line. A widest entry of 20 characters
        // gives column 22.
        column = std::max(column, int(optionColumn(option).size()) + 2);
    }
    QString text = QStringLiteral("Options:\n");
    for (const Option *option : std::as_const(shown)) {
        QString description = option->description;
        if (withScopes && option->scope != Everywhere)
            description += QStringLiteral(" (%1)").arg(scopeNames(option->scope));
        // The full stop is added after the list of commands, so a description in the table must
        // not end with one.
        text += twoColumns(optionColumn(*option), description + QLatin1Char('.'), column)
                + QLatin1Char('\n');
    }
    return text;
}

// "update --port P [--port P2 ...] --firmware 1.0.6|1.0.6S": the command and what it needs.
QString commandSynopsis(const Command &command)
{
    QStringList parts { command.name };
    // Only required options are named; the optional ones are covered by "[options]" in the usage
    // line.
    for (const Option &option : options())
        if (option.required && (option.scope & scopeOf(command.command)))
            parts << option.synopsis();
    return parts.join(QLatin1Char(' '));
}

} // namespace

QString help(const QString &program)
{
    QString text = QStringLiteral("Usage: %1 [options] <command>\n").arg(program);
    text += QStringLiteral("Lists, identifies and updates RQ-410 and RQ-460 instruments over "
                           "their serial port, with the same engine as the RQ-4x0 Updater "
                           "window.\n\n");
    text += optionsSection(Everywhere, true);
    text += QStringLiteral("\nArguments:\n");
    text += twoColumns(QStringLiteral("  command"), commandNames() + QLatin1Char('.'), 26)
            + QStringLiteral("\n\nCommands:\n");
    // With column 23, a synopsis of up to 19 characters after the two blanks has its summary
    // beside it. A longer one, such as update with its port and firmware, has the summary on the
    // line below.
    for (const Command &command : commands())
        text += twoColumns(QStringLiteral("  ") + commandSynopsis(command), command.summary, 23)
                + QLatin1Char('\n');
    // The exit codes 4, 7, 8 and 10 and the 5 s are written out by hand in this text, so a change
    // to any of them has to be repeated here.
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
    return wrapped(text, kHelpWidth);
}

QString commandHelp(const QString &program, const Command &command)
{
    const QString usage =
            QStringLiteral("Usage: %1 %2 [options]").arg(program, commandSynopsis(command));
    // 7 is the length of "Usage: ", so that a long synopsis continues under the program's name.
    QString text = fill(usage, 7, kHelpWidth).join(QLatin1Char('\n')) + QLatin1Char('\n');
    text += command.summary + QStringLiteral("\n\n");
    // No command names are added, as the options shown all apply to this command. The column is
    // measured over these options alone, so it can be narrower than in the whole help.
    text += optionsSection(scopeOf(command.command), false);
    text += QStringLiteral("\nExamples:\n");
    for (const auto &[line, what] : command.examples)
        text += fill(QStringLiteral("  ") + line, 4, kHelpWidth).join(QLatin1Char('\n'))
                + QStringLiteral("\n      ") + what + QLatin1Char('\n');
    text += QStringLiteral("\nThe exit codes, and what stopping a run does: %1 --help.\n")
                    .arg(program);
    return wrapped(text, kHelpWidth);
}

// Each record has to stay on one line with tabs only between its fields, so this text must not go
// through wrapped(), and no name or word in the tables may hold a tab or a newline.
QString completionTable()
{
    QString text;
    for (const Command &command : commands())
        text += QStringLiteral("command\t") + command.name + QLatin1Char('\n');
    for (const Option &option : options()) {
        if (option.hidden)
            continue;
        // The switch below has no default: a new kind of value needs a case of its own, or this
        // field stays empty in the table.
        QString values;
        // "--wait" alone, or "--wait=30" as one word: nothing to offer after it.
        switch (option.valueLeftOut ? Values::None : option.values) {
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
        case Values::Text:
            values = QStringLiteral("text");
            break;
        }
        QStringList scope;
        for (const Command &command : commands())
            if (option.scope & scopeOf(command.command))
                scope << command.name;
        // The order of the fields is the format the completion reads. A missing short name is
        // written as "-" so that the field is not empty; the commands are joined by a bare comma,
        // without the blank that scopeNames() puts in for readers.
        text += QStringList { QStringLiteral("option"), option.dashed(),
                              option.shortName.isEmpty() ? QStringLiteral("-")
                                                         : QLatin1Char('-') + option.shortName,
                              values, scope.join(QLatin1Char(',')) }
                        .join(QLatin1Char('\t'))
                + QLatin1Char('\n');
    }
    return text;
}

} // namespace CommandLine
