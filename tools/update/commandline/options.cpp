/*
 * Builds two tables that describe the command line, one of commands and one of options, and
 * answers look-ups in them. Small builders fill an Option in layers, and makeOptions() joins the
 * general, history and package options into one list in the order of the help. An option's scope
 * is a mask of command bits. Its value reaches the Request through a pointer to a member or an
 * apply function, which returns an empty string or the reason for a refusal. Both tables are built
 * on first use and never change, so references into them stay valid.
 */
#include "commandline/options.h"

#include "commandline/historytime.h"
#include "serial/instrumentmodels.h"

#include "serial/serialportio.h"
#include "updater/serialupdater.h"

#include <algorithm>
#include <optional>

namespace CommandLine {

namespace {

// The rates as text in the order of _baudRateEnums, so a label's position here is also its index
// there. --baud depends on that when it turns a label back into an index; sorting or filtering
// this list would select another rate.
QStringList baudRateLabels()
{
    QStringList labels;
    for (qint32 rate : SerialPortIO::_baudRateEnums)
        labels << QString::number(rate);
    return labels;
}

// The order has a meaning: --pace takes the last name for Tick and everything else for Prompt. A
// third name appended here would become the one that selects Tick.
const QStringList kPaceNames { QStringLiteral("prompt"), QStringLiteral("tick") };

// Each row holds the enum value, the scope bit, the word typed, the help text and the examples,
// each a command line with its explanation. The order of the rows is the order in which
// commandNames() lists them.
QList<Command> makeCommands()
{
    using C = Request::Command;
    // The first two entries look alike but differ: C::List is the enum value that findCommand()
    // compares, while List is the bit that option scopes combine, as in Recover | Package |
    // History.
    return {
        { C::List,
          List,
          QStringLiteral("list"),
          QStringLiteral("The ports the window would offer (RQ-410/RQ-460 and serial adapters); "
                         "with --all every serial port with its USB vendor and product IDs, "
                         "serial number, description and the stable /dev/serial/by-path (USB "
                         "position) and /dev/serial/by-id links."),
          { { QStringLiteral("rq4x0-update list"),
              QStringLiteral("The instruments' ports, as the window lists them.") },
            { QStringLiteral("rq4x0-update list --all --json"),
              QStringLiteral("Every serial port with its IDs, one JSON object a line.") } } },
        { C::Images,
          Images,
          QStringLiteral("images"),
          QStringLiteral("The built-in firmware images: label, size and SHA-256."),
          { { QStringLiteral("rq4x0-update images"),
              QStringLiteral("What each image would write, measured from the program's own "
                             "bytes.") } } },
        { C::Info,
          Info,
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
          Update,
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
            { QStringLiteral("rq4x0-update update --port ttyACM0 --firmware 1.0.6 --capture "
                             "update.jsonl"),
              QStringLiteral("With everything that goes over the port kept in update.jsonl, "
                             "to send with a report if the update fails.") },
            { QStringLiteral("rq4x0-update update --port ttyACM0 --firmware 1.0.6 --pace tick"),
              QStringLiteral("At the window's pace, about 2.5 min, for an instrument that needs "
                             "it.") } } },
        { C::Recover,
          Recover,
          QStringLiteral("recover"),
          QStringLiteral("Write the image to an instrument that a failed or interrupted update "
                         "left in its bootloader; refused where a firmware answers. A bootloader "
                         "still inside an unfinished transfer is first brought out of it with "
                         "sync bytes, never restarted."),
          { { QStringLiteral("rq4x0-update recover --port ttyACM0 --firmware 1.0.6"),
              QStringLiteral("Bring back the instrument that an interrupted update of 1.0.6 "
                             "left in its bootloader.") } } },
        { C::Station,
          Station,
          QStringLiteral("station"),
          QStringLiteral("A production station, until stopped: each slot waits for an "
                         "instrument to be plugged in, identifies it, updates it unless it "
                         "already runs that version, reads the version back, and waits for it "
                         "to be removed before the next. Slots run side by side. Without "
                         "--slot, every RQ-410/RQ-460 port is a slot. A first Ctrl-C lets the "
                         "updates under way finish; a second, or SIGTERM, stops them."),
          { { QStringLiteral("rq4x0-update station --firmware 1.0.6 --slot "
                             "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0 --slot "
                             "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"),
              QStringLiteral("Two fixture slots, named by their USB position, which stays the "
                             "same whatever the instrument's device name.") },
            { QStringLiteral("rq4x0-update station --firmware 1.0.6S --log line.jsonl"),
              QStringLiteral("Every instrument port a slot, with a record per unit appended "
                             "to line.jsonl.") } } },
        { C::History,
          History,
          QStringLiteral("history"),
          QStringLiteral("The history of every unit that update, recover, station and the window "
                         "worked on, newest first: on a terminal a table, else with --json one "
                         "JSON array, or with --csv a spreadsheet's rows. With a PostgreSQL "
                         "database it reads the server; --sync first sends what waits for it."),
          { { QStringLiteral("rq4x0-update history --serial 46-00172"),
              QStringLiteral("Every update of one instrument.") },
            { QStringLiteral("rq4x0-update history --station-name station-3 --outcome "
                             "update-failed --since 2027-01-01 --csv"),
              QStringLiteral("A station's failures since New Year, for a spreadsheet.") },
            { QStringLiteral("rq4x0-update history --sync --database "
                             "postgresql://rq4x0@history-server/rq4x0_history"),
              QStringLiteral("Send what waits for the line's server, and say how it went.") } } },
        { C::Package,
          Package,
          QStringLiteral("package"),
          QStringLiteral("Signed firmware packages (.rq4fw). `package verify FILE` runs every "
                         "check that needs no instrument (file, archive, manifest, signature by "
                         "a trusted key, image) and prints the models, version, size, SHA-256, "
                         "signer's key id and notes; exits 0 only when all pass. `package create` "
                         "writes the manifest from the image, signs it with a minisign secret key "
                         "(asking for its password on the terminal when it has one) and packs "
                         "the archive; there --version V is the version the package installs."),
          { { QStringLiteral("rq4x0-update package verify fw.rq4fw"),
              QStringLiteral("Whether every bench that trusts the maker's key would take "
                             "fw.rq4fw.") },
            { QStringLiteral("rq4x0-update package create --model RQ-460 --version 1.0.7 "
                             "--image fw.bin --notes notes.txt --key maker.sec -o fw.rq4fw"),
              QStringLiteral("A package of fw.bin for the RQ-460, which the instrument reports "
                             "as 1.0.7 once installed.") } } },
    };
}

// The base of the other builders. Without a member the flag field stays null; that is so for each
// option that takes a value, and for --help and --version, which name no field of the Request.
Option flag(const QString &shortName, const QString &longName, unsigned scope,
            const QString &description, bool Request::*member = nullptr, bool value = true)
{
    Option option;
    option.shortName = shortName;
    option.longName = longName;
    option.scope = scope;
    option.description = description;
    option.flag = member;
    // Not true for every flag: --no-verify names Request::verify with false, so giving it turns a
    // field off and the Request needs no second, negated field.
    option.flagValue = value;
    return option;
}

// Starts from a flag() without a member and sets no target for the value. The caller has to add an
// apply function, a number or a text member, or the value has no way into the Request.
Option valued(const QString &shortName, const QString &longName, const QString &valueName,
              Values values, unsigned scope, const QString &description)
{
    Option option = flag(shortName, longName, scope, description);
    option.valueName = valueName;
    option.values = values;
    return option;
}

// For a value out of a fixed list. The synopsis prints these words in place of a placeholder. The
// %1 and %2 in badValue stay unfilled here, since the value typed is not known yet.
Option oneOf(const QString &shortName, const QString &longName, const QString &valueName,
             const QStringList &words, unsigned scope, const QString &description,
             const QString &badValue)
{
    Option option = valued(shortName, longName, valueName, Values::Words, scope, description);
    option.words = words;
    option.badValue = badValue;
    return option;
}

// A seam of the tests: hidden, a number within its bounds, refused with `badValue` otherwise.
Option seam(const QString &longName, const QString &valueName, unsigned scope,
            const QString &description, std::optional<int> Request::*member, int lowest,
            int highest, const QString &badValue)
{
    // The member is an optional, which can tell an option not given from one given with any
    // number. The bounds are stored as numbers while badValue states them in words, so a change to
    // one needs the same change to the other.
    Option option = valued({}, longName, valueName, Values::Number, scope, description);
    option.hidden = true;
    option.number = member;
    option.lowest = lowest;
    option.highest = highest;
    option.badValue = badValue;
    return option;
}

// Why a repeatable path option's values cannot be taken: one is empty or given twice (as
// written; the same device under two names is caught once the paths are resolved).
QString pathsProblem(const QStringList &values, const QString &option, const QString &noun)
{
    // Reports only the first problem in the order given. Blank is tested before duplicate, so two
    // blank values are called empty, not given twice.
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Trimmed for this test alone: a value of spaces counts as empty, but the comparison below
        // takes ttyACM0 with and without a trailing space for two different values.
        if (values.at(i).trimmed().isEmpty())
            return QStringLiteral("Empty %1.").arg(option);
        // indexOf() finds the first equal value, so an index other than i means an earlier twin.
        // For ttyACM0, ttyACM1, ttyACM0 the third has i = 2 but indexOf() gives 0, and it is
        // refused. The two-argument arg() fills both places in one pass, so a path that contains
        // %1 is printed as written.
        if (values.indexOf(values.at(i)) != i)
            return QStringLiteral("%1 given twice: %2").arg(noun, values.at(i));
    }
    return {};
}

// The history's rows: where it is kept and who is recording, for every command that records,
// and the history command's questions.
QList<Option> historyOptions()
{
    Option database = valued(
            {}, QStringLiteral("database"), QStringLiteral("path|url"), Values::Files, Recorded,
            QStringLiteral("The history database: a SQLite file, or for a server that "
                           "stations share postgresql://[USER[:PASSWORD]@][HOST][:PORT]/DB "
                           "(default $RQ4X0_DATABASE, else "
                           "~/.local/share/rq4x0-updater/history.sqlite)"));
    database.apply = [](const QStringList &values, Request &request) -> QString {
        // As in the other apply functions for a single value, the last entry counts, and
        // constLast() needs a list with at least one. The field is written before the test, so
        // after a returned message the Request holds the refused value.
        request.database = values.constLast();
        return request.database.trimmed().isEmpty() ? QStringLiteral("Empty --database.")
                                                    : QString();
    };

    Option stationName = valued({}, QStringLiteral("station-name"), QStringLiteral("name"),
                                Values::Text, Recorded,
                                QStringLiteral("The station's name in the history (default the "
                                               "host's name); for history, its rows only"));
    stationName.apply = [](const QStringList &values, Request &request) -> QString {
        request.stationName = values.constLast();
        // One option, two uses: the name a command records under, and the history command's
        // filter. Both are set whatever the command is, so this function, unlike that of --model,
        // does not need to know it.
        request.historyFilter.stationName = request.stationName;
        return request.stationName.trimmed().isEmpty() ? QStringLiteral("Empty --station-name.")
                                                       : QString();
    };

    Option operatorName =
            valued({}, QStringLiteral("operator"), QStringLiteral("name"), Values::Text, Writing,
                   QStringLiteral("Who works the station, for the history "
                                  "(default the login name)"));
    operatorName.apply = [](const QStringList &values, Request &request) -> QString {
        request.operatorName = values.constLast();
        return request.operatorName.trimmed().isEmpty() ? QStringLiteral("Empty --operator.")
                                                        : QString();
    };

    Option serial = valued({}, QStringLiteral("serial"), QStringLiteral("serial"), Values::Text,
                           History, QStringLiteral("Only the rows of this serial number"));
    serial.apply = [](const QStringList &values, Request &request) -> QString {
        // Taken as typed, with no test: even an empty text goes into the filter without a message.
        request.historyFilter.serial = values.constLast();
        return {};
    };
    Option outcome =
            valued({}, QStringLiteral("outcome"), QStringLiteral("outcome"), Values::Text, History,
                   QStringLiteral("Only the rows that ended so (success, update-failed, "
                                  "begun, ...)"));
    outcome.apply = [](const QStringList &values, Request &request) -> QString {
        request.historyFilter.outcome = values.constLast();
        return {};
    };

    Option since =
            valued({}, QStringLiteral("since"), QStringLiteral("time"), Values::Text, History,
                   QStringLiteral("Only the units begun at or after this time: "
                                  "2027-01-02, 2027-01-02T08:00 (local time) or with Z "
                                  "for UTC"));
    since.apply = [](const QStringList &values, Request &request) -> QString {
        // A date alone gives that day's start in local time, turned into UTC: where local time is
        // UTC+1, 2027-01-02 becomes 2027-01-01T23:00Z. An invalid result is the only sign of text
        // that could not be read, hence the test that follows.
        request.historyFilter.since = historyTime(values.constLast(), TimeBound::Start);
        return request.historyFilter.since.isValid()
                ? QString()
                : QStringLiteral("--since takes a date or a time: %1").arg(values.constLast());
    };
    Option until =
            valued({}, QStringLiteral("until"), QStringLiteral("time"), Values::Text, History,
                   QStringLiteral("Only the units begun at or before this time (a date "
                                  "alone: to its end)"));
    until.apply = [](const QStringList &values, Request &request) -> QString {
        // End makes a date alone cover its whole day: 2027-01-02 gives 23:59:59.999 local time
        // before the change to UTC. With Start here, --since and --until with the same date would
        // span one moment instead of that day.
        request.historyFilter.until = historyTime(values.constLast(), TimeBound::End);
        return request.historyFilter.until.isValid()
                ? QString()
                : QStringLiteral("--until takes a date or a time: %1").arg(values.constLast());
    };

    Option limit = valued({}, QStringLiteral("limit"), QStringLiteral("count"), Values::Number,
                          History, QStringLiteral("At most this many rows, the newest"));
    limit.apply = [](const QStringList &values, Request &request) -> QString {
        bool ok = false;
        // toInt() fails on text such as 12x and on a number beyond int such as 3000000000. It then
        // returns 0 with ok false, and the test below refuses that with the same message as a
        // typed 0 or a negative number.
        const int count = values.constLast().toInt(&ok);
        if (!ok || count < 1)
            return QStringLiteral("--limit takes a number of rows, 1 or more.");
        request.historyFilter.limit = count;
        return {};
    };

    // The list takes copies, so each option has to be complete before this point; a later change
    // to one of the variables would not reach the table.
    return {
        database,
        flag({}, QStringLiteral("no-history"), Writing,
             QStringLiteral("Keep no record of the units in the history"), &Request::noHistory),
        stationName,
        operatorName,
        serial,
        outcome,
        since,
        until,
        limit,
        flag({}, QStringLiteral("csv"), History,
             QStringLiteral("CSV with a header row (RFC 4180) instead of the table"),
             &Request::csv),
        flag({}, QStringLiteral("sync"), History,
             QStringLiteral("First send what waits in the outbox for the PostgreSQL server, and "
                            "say how it went"),
             &Request::sync),
    };
}

// Options that need more than a builder's arguments are first made as variables, while plain flags
// are written straight into the table. The apply functions outlive this call, so they capture
// nothing and take what they need from their arguments, static lists and helper functions.
QList<Option> makeOptions()
{
    Option port = valued(QStringLiteral("p"), QStringLiteral("port"), QStringLiteral("port"),
                         Values::Ports, WithPorts,
                         QStringLiteral("Instrument port; repeat for several instruments"));
    port.required = true;
    port.repeatable = true;
    port.apply = [](const QStringList &values, Request &request) -> QString {
        // The whole list is kept, as typed and in the order given, because each value is a port of
        // its own. pathsProblem() then refuses blanks and repeats in the same spelling.
        request.ports = values;
        return pathsProblem(values, QStringLiteral("--port"), QStringLiteral("Port"));
    };

    // The help names the first rate as the default, so the order of _baudRateEnums shows there
    // too. An empty list would leave constFirst() nothing to return.
    const QStringList rates = baudRateLabels();
    Option baud = oneOf(QStringLiteral("b"), QStringLiteral("baud"), QStringLiteral("rate"), rates,
                        WithPorts | Station,
                        QStringLiteral("Query line speed: %1 (default %2)")
                                .arg(rates.join(QLatin1Char('|')), rates.constFirst()),
                        QStringLiteral("Unsupported baud rate %1 (%2)."));
    baud.apply = [](const QStringList &values, Request &request) -> QString {
        // The labels are built anew in the same order as the accepted words, so the index fits
        // _baudRateEnums: the third label gives 2. A label outside the list would give -1, so this
        // relies on the value being one of those words.
        request.baudRateIndex = int(baudRateLabels().indexOf(values.constLast()));
        return {};
    };

    // The updater's own list serves both as the accepted words and, in the apply function, as the
    // source of firmwareIndex. A label that is offered therefore has an index from 0 up; only one
    // outside the list would give -1.
    const QStringList &images = SerialUpdater::_binaryFiles;
    Option firmware = oneOf(
            QStringLiteral("f"), QStringLiteral("firmware"), QStringLiteral("label"), images,
            Writing,
            QStringLiteral("Firmware image to install: %1").arg(images.join(QLatin1Char('|'))),
            QStringLiteral("Unknown firmware %1 (%2)."));
    firmware.required = true;
    // Lifts the requirement when a package is given instead. The text has to equal the long name
    // of that option, without dashes; the compiler does not notice when only one of the two is
    // renamed.
    firmware.unlessGiven = QStringLiteral("firmware-file");
    firmware.apply = [](const QStringList &values, Request &request) -> QString {
        request.firmwareIndex = int(SerialUpdater::_binaryFiles.indexOf(values.constLast()));
        return {};
    };

    Option log = valued({}, QStringLiteral("log"), QStringLiteral("file"), Values::Files, Writing,
                        QStringLiteral("Append a JSON line to this file as each update begins "
                                       "(outcome begun) and as each instrument ends"));
    log.apply = [](const QStringList &values, Request &request) -> QString {
        request.logPath = values.constLast();
        // Tested without trimming, as are --capture, --capture-dir and --firmware-file: a path
        // made of spaces is not empty and is passed on.
        return request.logPath.isEmpty() ? QStringLiteral("Empty --log.") : QString();
    };

    Option capture = valued(
            {}, QStringLiteral("capture"), QStringLiteral("file"), Values::Files, WithPorts,
            QStringLiteral("Write everything that goes over the port, each way, with its time, "
                           "to this file (created or emptied), to be sent with a report of a "
                           "failure; one --port only"));
    capture.apply = [](const QStringList &values, Request &request) -> QString {
        request.capturePath = values.constLast();
        return request.capturePath.isEmpty() ? QStringLiteral("Empty --capture.") : QString();
    };
    Option captureFolder = valued(
            {}, QStringLiteral("capture-dir"), QStringLiteral("folder"), Values::Folder, Station,
            QStringLiteral("Write a capture of each unit's port into this folder, which must "
                           "exist, as SLOT-SERIAL-TIME.jsonl"));
    captureFolder.apply = [](const QStringList &values, Request &request) -> QString {
        request.captureFolder = values.constLast();
        return request.captureFolder.isEmpty() ? QStringLiteral("Empty --capture-dir.") : QString();
    };

    Option pace = oneOf(
            {}, QStringLiteral("pace"), QStringLiteral("pace"), kPaceNames, Writing,
            QStringLiteral("How the update waits for the instrument: prompt (default; each "
                           "answer is judged as soon as it is whole, at the speed of the line) "
                           "or tick (every 500 ms, as the window does, for an instrument that "
                           "needs it)"),
            QStringLiteral("Unknown pace %1 (%2)."));
    pace.apply = [](const QStringList &values, Request &request) -> QString {
        // Only the last name, tick, selects Tick; any other word falls to Prompt, the default that
        // the help names. Comparing through kPaceNames keeps the word accepted and the word tested
        // the same.
        request.pace = values.constLast() == kPaceNames.constLast() ? SerialUpdater::Pacing::Tick
                                                                    : SerialUpdater::Pacing::Prompt;
        return {};
    };

    Option slot = valued({}, QStringLiteral("slot"), QStringLiteral("path"), Values::Ports, Station,
                         QStringLiteral("A fixture slot: a /dev/serial/by-path link, a by-id "
                                        "link, a device name or a path; repeat for several"));
    // Keeps all its values like --port, but is not required: a station without --slot takes every
    // instrument port as a slot.
    slot.repeatable = true;
    slot.apply = [](const QStringList &values, Request &request) -> QString {
        request.slotPaths = values;
        return pathsProblem(values, QStringLiteral("--slot"), QStringLiteral("Slot"));
    };

    Option wait =
            valued({}, QStringLiteral("wait"), QStringLiteral("seconds"), Values::Number, WithPorts,
                   QStringLiteral("Wait for a port that is not there to appear instead of "
                                  "failing at once: up to that many seconds, or without "
                                  "end"));
    // What a bare --wait stands for: it counts as 0, which means without end.
    wait.valueLeftOut = QStringLiteral("0");
    // An optional number, which keeps three cases apart: no value when --wait is absent and a
    // missing port fails at once, 0 for a wait without end, and 1 to 86400 for a limit in seconds.
    // The upper bound is one day, 24 * 3600.
    wait.number = &Request::waitSeconds;
    wait.lowest = 0;
    wait.highest = 86400;
    wait.badValue = QStringLiteral("--wait takes 0 (without end) to 86400 seconds.");

    Option byIdFolder =
            valued({}, QStringLiteral("by-id-folder-for-testing"), QStringLiteral("folder"),
                   Values::Folder, List, QStringLiteral("Where list --all looks for by-id links"));
    // Set by hand because seam() makes options with a number only, and this one takes a folder.
    byIdFolder.hidden = true;
    byIdFolder.apply = [](const QStringList &values, Request &request) -> QString {
        request.byIdFolderForTesting = values.constLast();
        return {};
    };

    Option byPathFolder = valued({}, QStringLiteral("by-path-folder-for-testing"),
                                 QStringLiteral("folder"), Values::Folder, List,
                                 QStringLiteral("Where list --all looks for by-path links"));
    byPathFolder.hidden = true;
    byPathFolder.apply = [](const QStringList &values, Request &request) -> QString {
        request.byPathFolderForTesting = values.constLast();
        return {};
    };

    // Firmware packages: installing one, trusting its signer, making one.
    Option firmwareFile = valued({}, QStringLiteral("firmware-file"), QStringLiteral("file"),
                                 Values::Files, Writing,
                                 QStringLiteral("A signed firmware package (.rq4fw) to install "
                                                "instead of a built-in image; its own checks run "
                                                "before any port is touched"));
    firmwareFile.apply = [](const QStringList &values, Request &request) -> QString {
        request.firmwareFile = values.constLast();
        return request.firmwareFile.isEmpty() ? QStringLiteral("Empty --firmware-file.")
                                              : QString();
    };
    Option trustedKey = valued({}, QStringLiteral("trusted-key"), QStringLiteral("file"),
                               Values::Files, Writing | Package,
                               QStringLiteral("Trust this minisign public key too, beside those "
                                              "in /etc/rq4x0-updater/keys and "
                                              "$XDG_CONFIG_HOME/rq4x0-updater/keys; repeat for "
                                              "several"));
    trustedKey.repeatable = true;
    trustedKey.apply = [](const QStringList &values, Request &request) -> QString {
        // Holds only the keys named on the command line; the key folders that the help mentions
        // are not read here.
        request.trustedKeys = values;
        return pathsProblem(values, QStringLiteral("--trusted-key"), QStringLiteral("Key"));
    };
    QStringList modelTitles;
    // The accepted words come from the model table, so a model added there is offered here without
    // a change to this function.
    for (const InstrumentModel *model : InstrumentModels::kAll)
        modelTitles << QString(model->title);
    Option model = oneOf({}, QStringLiteral("model"), QStringLiteral("model"), modelTitles,
                         Recover | Package | History,
                         QStringLiteral("package create: a model the package is for (repeat for "
                                        "both); recover --firmware-file: the instrument's model, "
                                        "where its USB port does not tell it; history: only the "
                                        "rows of this model"),
                         QStringLiteral("Unknown model %1 (%2)."));
    model.repeatable = true;
    // Reads request.command, so the command has to be set before the options are applied. No other
    // apply function in these tables depends on that order.
    model.apply = [](const QStringList &values, Request &request) -> QString {
        // Runs for both meanings and before either field is written, so an unknown title leaves
        // the Request as it was.
        for (const QString &value : values)
            if (!InstrumentModels::byTitle(value))
                return QStringLiteral("Unknown model %1.").arg(value);
        // One option, one meaning a command: the history's rows of one model, or the models a
        // package is for and the one a recovery writes.
        if (request.command == Request::Command::History) {
            // The filter holds one model, so the last value wins and a repeat does no harm:
            // --model RQ-460 given twice passes for history, while for the other commands
            // pathsProblem() refuses it.
            request.historyFilter.model = values.constLast();
            return {};
        }
        request.models = values;
        return pathsProblem(values, QStringLiteral("--model"), QStringLiteral("Model"));
    };
    // Makes a path option of the package command whose value goes into the member as text, with no
    // apply function and so no test for an empty path. It has no parameter for a short name, which
    // is why --output gets its -o afterwards.
    const auto packageFile = [](const QString &name, const QString &valueName,
                                const QString &description, QString Request::*member) {
        Option option = valued({}, name, valueName, Values::Files, Package, description);
        option.text = member;
        return option;
    };
    Option output = packageFile(QStringLiteral("output"), QStringLiteral("file"),
                                QStringLiteral("package create: the package to write, "
                                               "NAME.rq4fw"),
                                &Request::outputPath);
    output.shortName = QStringLiteral("o");
    Option minimumVersion =
            valued({}, QStringLiteral("minimum-version"), QStringLiteral("version"), Values::Number,
                   Package,
                   QStringLiteral("package create: the oldest installed version the package "
                                  "may go over"));
    minimumVersion.text = &Request::minimumVersion;
    // Grouped by subject, not by command: --firmware-file, --trusted-key and --model also serve
    // commands other than package. The scope of each option decides where it applies, not its
    // place in this list.
    const QList<Option> packageOptions {
        firmwareFile,
        trustedKey,
        flag({}, QStringLiteral("allow-downgrade"), Update | Station,
             QStringLiteral("Install a package older than the installed version"),
             &Request::allowDowngrade),
        model,
        packageFile(QStringLiteral("image"), QStringLiteral("file"),
                    QStringLiteral("package create: the firmware image"), &Request::imagePath),
        packageFile(QStringLiteral("notes"), QStringLiteral("file"),
                    QStringLiteral("package create: the release notes, a UTF-8 text file"),
                    &Request::notesPath),
        minimumVersion,
        packageFile(QStringLiteral("key"), QStringLiteral("file"),
                    QStringLiteral("package create: the minisign secret key to sign with"),
                    &Request::keyPath),
        output,
        flag({}, QStringLiteral("password-on-stdin"), Package,
             QStringLiteral("package create: read the key's password from standard input's "
                            "first line instead of asking on the terminal"),
             &Request::passwordOnStdin),
    };

    // In the order the help lists them.
    QList<Option> table {
        flag(QStringLiteral("h"), QStringLiteral("help"), Everywhere,
             QStringLiteral("Displays this help; after a command, that command's usage, options "
                            "and examples")),
        flag(QStringLiteral("v"), QStringLiteral("version"), Everywhere,
             QStringLiteral("Displays version information")),
        port,
        slot,
        baud,
        firmware,
        flag(QStringLiteral("y"), QStringLiteral("yes"), Updating,
             QStringLiteral("Update without asking"), &Request::assumeYes),
        flag({}, QStringLiteral("json"), Everywhere,
             QStringLiteral("One JSON object per line for every event and a final result per "
                            "instrument; for history, one JSON array"),
             &Request::json),
        flag(QStringLiteral("q"), QStringLiteral("quiet"), WithPorts,
             QStringLiteral("Print only the errors and each port's final result"), &Request::quiet),
        log,
        capture,
        captureFolder,
        flag({}, QStringLiteral("force"), Update | Station,
             QStringLiteral("Update also an instrument that already runs that version"),
             &Request::force),
        flag({}, QStringLiteral("no-verify"), Updating,
             QStringLiteral("Do not reconnect after the restart to read the version back"),
             &Request::verify, false),
        flag({}, QStringLiteral("all"), List, QStringLiteral("Every serial port with its IDs"),
             &Request::allPorts),
        pace,
        wait,
        seam(QStringLiteral("pace-for-testing"), QStringLiteral("ms"), WithPorts | Station,
             QStringLiteral("Engine receive tick and delays in ms"), &Request::paceForTestingMs, 1,
             10000, QStringLiteral("--pace-for-testing takes 1 to 10000 ms.")),
        seam(QStringLiteral("close-port-at-step-for-testing"), QStringLiteral("step"), Updating,
             QStringLiteral("Close the port on entering this step"),
             &Request::closePortAtStepForTesting, SerialUpdater::Preparing,
             SerialUpdater::Finishing,
             QStringLiteral("--close-port-at-step-for-testing takes 1 to 8.")),
        seam(QStringLiteral("comeback-deadline-for-testing"), QStringLiteral("ms"), Writing,
             QStringLiteral("How long a restarted instrument has to come back, in ms"),
             &Request::comebackDeadlineForTestingMs, 1, 600000,
             QStringLiteral("--comeback-deadline-for-testing takes 1 to 600000 ms.")),
        byIdFolder,
        byPathFolder,
    };
    // The seams before this are hidden, so in the help --database follows --wait.
    table << historyOptions();
    // The package's options last, after the seams, which the help does not show.
    table << packageOptions;
    return table;
}

} // namespace

QString Option::synopsis() const
{
    // The first letter of the long name, not valueName: port gives P, and the repeat below reads
    // P2. A plain flag would get a placeholder as well, so this fits only options that take a
    // value.
    const QString placeholder = longName.left(1).toUpper();
    QString text = dashed() + QLatin1Char(' ') + (words.isEmpty() ? placeholder : wordList());
    // The repeat uses the placeholder even where the first value is shown as a list of words: for
    // --model it reads M2.
    if (repeatable)
        text += QStringLiteral(" [%1 %2 ...]").arg(dashed(), placeholder + QLatin1Char('2'));
    return text;
}

const QList<Command> &commands()
{
    static const QList<Command> table = makeCommands();
    return table;
}

const QList<Option> &options()
{
    // A local static and not a global, because makeOptions() reads lists such as kPaceNames and
    // SerialUpdater::_binaryFiles. Globals of different source files have no fixed order of
    // construction; a first call from main() onwards finds these lists ready.
    static const QList<Option> table = makeOptions();
    return table;
}

// Matches the whole word and its case, so List or upd finds nothing. The caller has to test for
// null, the answer to an unknown name.
const Command *findCommand(const QString &name)
{
    for (const Command &command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

const Command &findCommand(Request::Command command)
{
    const QList<Command> &table = commands();
    // Dereferenced without a test against end(), so makeCommands() must hold a row for every value
    // of Request::Command. Adding a value without its row would make this read past the table.
    return *std::find_if(table.begin(), table.end(),
                         [command](const Command &row) { return row.command == command; });
}

unsigned scopeOf(Request::Command command)
{
    return findCommand(command).scope;
}

QString commandNames()
{
    QStringList names;
    for (const Command &command : commands())
        names << command.name;
    // Taken off so that it can follow the word or: the result begins with list, images and ends
    // with history or package. takeLast() needs a list that is not empty, which the fixed rows
    // provide.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace CommandLine
