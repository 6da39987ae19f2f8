// rq4x0-update's command line in-process: the table the bash completion reads against what the
// parser takes, what a command line sets in the request, and the help's line breaking.
#include "commandline/commandline.h"
#include "commandline/help.h"
#include "commandline/options.h"
#include "commandline/wrapping.h"

#include <QtTest>

// Calls the parser, the completion table, the help's line breaking and the command lookup
// directly, without starting the program. The completion test reads the table first and then tries
// each of its options with each command, using needed() and valueFor() to build a line that lacks
// nothing else. The other tests run over rows: one compares a single field of the parsed request,
// one the wrapped text, and one goes from a command to its name and scope and back. No state
// passes between the tests.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void completion_offersExactlyWhatEachCommandTakes();
    void parse_setsTheRequest_data();
    void parse_setsTheRequest();
    void wrapped_breaksUnderItsColumn_data();
    void wrapped_breaksUnderItsColumn();
    void command_nameAndScope_data();
    void command_nameAndScope();
};

namespace {

// What a run of `command` needs besides the option under test, as the commands are documented.
// `option`: the one the words are for; a package's options come with a package, which excludes
// a built-in image.
QStringList needed(const QString &command, const QString &option = QString())
{
    // Commands without a branch, such as list, get an empty list. For update with --model the
    // result is --port ttyS0 --firmware-file fw.rq4fw, and with other options it ends in
    // --firmware 1.0.6 instead.
    QStringList words;
    if (command == "package")
        words << "verify"
              << "fw.rq4fw";
    if (command == "info" || command == "update" || command == "recover")
        words << "--port"
              << "ttyS0";
    if (command == "update" || command == "recover" || command == "station") {
        if (option == "--firmware-file" || option == "--model")
            words << "--firmware-file"
                  << "fw.rq4fw";
        else
            words << "--firmware"
                  << "1.0.6";
    }
    return words;
}

// A value the completion's VALUES field says the option takes.
QString valueFor(const QString &values)
{
    // Cuts the six characters of "words:" and takes the last choice, so "words:a|b" gives b.
    if (values.startsWith("words:"))
        return values.mid(6).split('|').constLast();
    if (values == "ports")
        return "ttyS1";
    if (values == "files")
        return "/tmp/runs.jsonl";
    if (values == "number")
        return "5";
    if (values == "folders")
        return "/tmp";
    // A name, a serial number or a time: a date is each of them.
    if (values == "text")
        return "2027-01-02";
    // A null string, as opposed to an empty one, tells the caller that the option is given without
    // a value. A kind not known above ends here too.
    return QString();
}

} // namespace

// Every option the completion offers after a command is taken with that command, every other
// one refused; and every word it offers after an option is a value the parser takes.
void CommandLineTest::completion_offersExactlyWhatEachCommandTakes()
{
    QStringList commands;
    QList<QStringList> options;
    // Each line is split at tabs. A line whose first field is "command" names a command in its
    // second; other lines are options and are kept whole, because the commands have to be complete
    // before the options can be tried with them.
    for (const QString &line : CommandLine::completionTable().split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        if (fields.constFirst() == "command")
            commands << fields.value(1);
        else
            options << fields;
    }
    QCOMPARE(commands,
             QStringList({ "list", "images", "info", "update", "recover", "station", "history",
                           "package" }));
    // With no options the loop below would check nothing and the test would pass.
    QVERIFY(!options.isEmpty());

    for (const QStringList &fields : std::as_const(options)) {
        // Must come before the fields are read, since at() requires a valid index. Field 1 is the
        // option, 3 the kind of its values and 4 the commands it belongs to, separated by commas.
        QCOMPARE(fields.size(), 5);
        const QString option = fields.at(1);
        const QStringList scope = fields.at(4).split(',');
        if (option == "--help" || option == "--version")
            continue;
        for (const QString &command : std::as_const(commands)) {
            QStringList arguments { "rq4x0-update", command };
            arguments << needed(command, option);
            // needed() may have supplied the option already, as it does --port for info; then its
            // value there serves and the option is not added again.
            if (!arguments.contains(option)) {
                arguments << option;
                // Testing for null keeps a bare option bare: an empty string appended here would
                // reach the parser as an extra argument.
                if (const QString value = valueFor(fields.at(3)); !value.isNull())
                    arguments << value;
            }
            const ParseResult parsed = parseCommandLine(arguments);
            const QString what = arguments.join(' ') + ": " + parsed.text;
            if (scope.contains(command)) {
                QVERIFY2(parsed.kind == ParseResult::Kind::Run, qPrintable(what));
            } else {
                QVERIFY2(parsed.kind == ParseResult::Kind::Error, qPrintable(what));
                // The exact text matters, because a line refused for some other reason, such as a
                // missing argument, would also be an error and would prove nothing about the
                // scope.
                QCOMPARE(parsed.text,
                         QStringLiteral("%1 does not apply to %2.").arg(option, command));
            }
        }
        if (!fields.at(3).startsWith("words:"))
            continue;
        // One command stands for all in the scope, as the scope itself was tested above.
        const QString command = scope.constLast();
        for (const QString &word : fields.at(3).mid(6).split('|')) {
            // Where needed() already gives the option it stands twice in this line, so the parser
            // has to accept the repetition.
            const ParseResult parsed =
                    parseCommandLine(QStringList { "rq4x0-update", command }
                                     + needed(command, option) + QStringList { option, word });
            QVERIFY2(parsed.kind == ParseResult::Kind::Run, qPrintable(option + ' ' + word));
        }
        // An x before the first word makes a value outside the list: a choice of "a|b" is tried
        // with "xa". This shows that the parser checks the words and does not take just any text.
        const ParseResult refused = parseCommandLine(
                QStringList { "rq4x0-update", command } + needed(command, option)
                + QStringList { option, "x" + fields.at(3).mid(6).split('|').constFirst() });
        QVERIFY2(refused.kind == ParseResult::Kind::Error, qPrintable(option));
    }
}

void CommandLineTest::parse_setsTheRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("field");
    // A QVariant lets one table hold numbers, flags, texts and lists, each compared with the field
    // named in its row.
    QTest::addColumn<QVariant>("value");

    const QStringList update { "update", "--port", "ttyS0", "--firmware", "1.0.6S" };
    // The request holds the position of the image, counted from 0, so 1.0.6S after 1.0.6 is 1.
    QTest::newRow("firmware") << update << "firmware" << QVariant(1);
    QTest::newRow("prompt pace by default") << update << "tick" << QVariant(false);
    QTest::newRow("tick pace") << update + QStringList { "--pace", "tick" } << "tick"
                               << QVariant(true);
    QTest::newRow("no-verify") << update + QStringList { "--no-verify" } << "verify"
                               << QVariant(false);
    QTest::newRow("verify by default") << update << "verify" << QVariant(true);
    QTest::newRow("quiet, short") << update + QStringList { "-q" } << "quiet" << QVariant(true);
    // Here too an index is kept and not the rate itself: 1 belongs to 38400, the later of the two.
    QTest::newRow("the last baud rate given")
            << QStringList { "info", "-p", "ttyS0", "--baud", "9600", "--baud", "38400" } << "baud"
            << QVariant(1);
    QTest::newRow("ports in order") << QStringList { "info", "--port", "ttyS1", "--port", "ttyS0" }
                                    << "ports" << QVariant(QStringList { "ttyS1", "ttyS0" });
    QTest::newRow("log") << update + QStringList { "--log", "runs.jsonl" } << "log"
                         << QVariant("runs.jsonl");
    QTest::newRow("capture") << update + QStringList { "--capture", "update.jsonl" } << "capture"
                             << QVariant("update.jsonl");
    QTest::newRow("capture folder")
            << QStringList { "station", "--firmware", "1.0.6", "--capture-dir", "/tmp/c" }
            << "captureFolder" << QVariant("/tmp/c");
    QTest::newRow("test seam") << update + QStringList { "--pace-for-testing", "50" } << "paceMs"
                               << QVariant(50);
    // The request tells three cases apart: no --wait shows as -1, a bare --wait as 0 and a bounded
    // one as its seconds.
    QTest::newRow("wait without end")
            << QStringList { "info", "--port", "ttyS0", "--wait" } << "waitSeconds" << QVariant(0);
    // The bound is joined to the option by an equals sign, since --wait may also stand alone.
    QTest::newRow("wait bounded") << QStringList { "info", "--port", "ttyS0", "--wait=30" }
                                  << "waitSeconds" << QVariant(30);
    QTest::newRow("no wait by default")
            << QStringList { "info", "--port", "ttyS0" } << "waitSeconds" << QVariant(-1);
    QTest::newRow("slots in order") << QStringList { "station", "--firmware", "1.0.6", "--slot",
                                                     "/tmp/b",  "--slot",     "/tmp/a" }
                                    << "slots" << QVariant(QStringList { "/tmp/b", "/tmp/a" });
}

void CommandLineTest::parse_setsTheRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    // The parser expects the program's name as the first word, so it is put before the words of
    // the row.
    const ParseResult parsed = parseCommandLine(QStringList { "rq4x0-update" } + arguments);
    QVERIFY2(parsed.kind == ParseResult::Kind::Run, qPrintable(parsed.text));
    const Request &request = parsed.request;
    // All fields are gathered under the names the rows use. The optional ones become -1 when
    // unset, which keeps them apart from a 0 that was really given.
    const QHash<QString, QVariant> fields {
        { "firmware", request.firmwareIndex },
        { "tick", request.pace == SerialUpdater::Pacing::Tick },
        { "verify", request.verify },
        { "quiet", request.quiet },
        { "baud", request.baudRateIndex },
        { "ports", request.ports },
        { "log", request.logPath },
        { "capture", request.capturePath },
        { "captureFolder", request.captureFolder },
        { "paceMs", request.paceForTestingMs.value_or(-1) },
        { "waitSeconds", request.waitSeconds.value_or(-1) },
        { "slots", request.slotPaths },
    };
    // A misspelt field name in a row would otherwise give an invalid QVariant and look like a
    // wrong value from the parser.
    QVERIFY(fields.contains(field));
    QCOMPARE(fields.value(field), value);
}

void CommandLineTest::wrapped_breaksUnderItsColumn_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short lines stay") << "one two\n  three" << 20 << "one two\n  three";
    // "aaa bbb" takes 7 of the 8 columns; with " ccc" it would take 11, so the break comes before
    // ccc and its space is dropped.
    QTest::newRow("prose") << "aaa bbb ccc ddd" << 8 << "aaa bbb\nccc ddd";
    // The first line is exactly 9 wide, so the width itself still fits, and the next line repeats
    // the indentation of two.
    QTest::newRow("indented prose") << "  aaa bbb ccc" << 9 << "  aaa bbb\n  ccc";
    // Two spaces inside a line start a second column. Here it begins after 2 + 2 + 2 = 6
    // characters, so the rest goes under it with six spaces.
    QTest::newRow("second column") << "  -x  aaa bbb ccc" << 13 << "  -x  aaa bbb\n      ccc";
    // The single space in "8, 7" does not start a column, the double one after it does: 2 + 4 + 2
    // = 8 spaces of indentation.
    QTest::newRow("a column of several words")
            << "  8, 7  aaa bbb" << 12 << "  8, 7  aaa\n        bbb";
    // A word is never cut in this case: the 12 letters stay whole on a line of width 8, and the
    // break comes at the next space.
    QTest::newRow("a word wider than the line") << "aaaaaaaaaaaa bb" << 8 << "aaaaaaaaaaaa\nbb";
    // A second column that starts past the width (a narrow terminal) is no indentation to keep.
    QTest::newRow("a column past the width")
            << "aaaaaaaaaaaa  bbb ccc" << 10 << "aaaaaaaaaaaa\nbbb ccc";
}

void CommandLineTest::wrapped_breaksUnderItsColumn()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, expected);
    QCOMPARE(CommandLine::wrapped(text, width), expected);
}

// The name a run record and the refusals give each command, and the bit an option's scope
// names it by: one command per bit, and each under the word that selects it.
void CommandLineTest::command_nameAndScope_data()
{
    QTest::addColumn<Request::Command>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<unsigned>("scope");

    using C = Request::Command;
    QTest::newRow("list") << C::List << "list" << unsigned(CommandLine::List);
    QTest::newRow("images") << C::Images << "images" << unsigned(CommandLine::Images);
    QTest::newRow("info") << C::Info << "info" << unsigned(CommandLine::Info);
    QTest::newRow("update") << C::Update << "update" << unsigned(CommandLine::Update);
    QTest::newRow("recover") << C::Recover << "recover" << unsigned(CommandLine::Recover);
    QTest::newRow("station") << C::Station << "station" << unsigned(CommandLine::Station);
}

void CommandLineTest::command_nameAndScope()
{
    QFETCH(Request::Command, command);
    QFETCH(QString, name);
    QFETCH(unsigned, scope);
    QCOMPARE(commandName(command), name);
    QCOMPARE(CommandLine::scopeOf(command), scope);
    // The way back from the name to the command. The pointer is checked before use, as a name
    // without a row must fail the test and not crash it.
    const CommandLine::Command *row = CommandLine::findCommand(name);
    QVERIFY(row);
    QCOMPARE(row->command, command);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
