// rq4x0-update: the RQ-4x0 Updater's engine for service benches, production lines and remote
// shells. See tools/README.md.
#include "commandline/commandline.h"
#include "commands/historycommand.h"
#include "commands/images.h"
#include "commands/packagefile.h"
#include "commands/portlist.h"
#include "commands/run.h"
#include "commands/stationcommand.h"
#include "commands/usage.h"
#include "records/runlog.h"
#include "records/unitcapture.h"
#include "records/unithistory.h"
#include "reports/jsonreporter.h"
#include "reports/plainreporter.h"
#include "reports/quietreporter.h"
#include "reports/screentext.h"
#include "reports/ttyreporter.h"
#include "session/outcome.h"
#include "session/portidentity.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// JSON is asked about first, so --json gives JSON lines on a terminal too. The flag for the
// terminal's reporter is true while NO_COLOR is unset or empty.
std::unique_ptr<Reporter> shownReporterFor(const Request &request)
{
    if (request.json)
        return std::make_unique<JsonReporter>();
    if (standardOutputRedraws())
        return std::make_unique<TtyReporter>(qEnvironmentVariableIsEmpty("NO_COLOR"));
    return std::make_unique<PlainReporter>();
}

// The quiet reporter takes over the one it wraps, so --quiet combines with every form of output
// above.
std::unique_ptr<Reporter> reporterFor(const Request &request)
{
    std::unique_ptr<Reporter> shown = shownReporterFor(request);
    if (request.quiet)
        return std::make_unique<QuietReporter>(std::move(shown));
    return shown;
}

} // namespace

// Goes from what needs no instrument to what does: the command line, then the commands that end
// here, then the package, the log, the history and the capture, and the run last. Each step that
// refuses returns its exit code at once, so a refusal leaves nothing for the run to undo.
int main(int argc, char *argv[])
{
    // A reader that stops reading (`| head`) must not end an update half-way: output to a
    // closed pipe is simply lost.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TAVRIX"));
    // Set before the command line is parsed, because usageError() begins its message with this
    // name.
    QCoreApplication::setApplicationName(QStringLiteral("rq4x0-update"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RQ4X0_VERSION));
    // Tables and the station's screen are measured in the terminal's columns.
    ScreenText::useTerminalLocale();
    // The engine's debug log is for developers; QT_LOGGING_RULES still turns it back on.
    QLoggingCategory::setFilterRules(QStringLiteral("rq4x0.*.debug=false"));

    const ParseResult parsed = parseCommandLine(QCoreApplication::arguments());
    switch (parsed.kind) {
    case ParseResult::Kind::Help:
    case ParseResult::Kind::Version:
    case ParseResult::Kind::CompletionTable:
        std::fputs(qPrintable(parsed.text), stdout);
        return exitCode(Outcome::Success);
    case ParseResult::Kind::Error:
        return usageError(parsed.text);
    case ParseResult::Kind::Run:
        break;
    }

    const Request &request = parsed.request;
    // Compares devices and not spellings: a by-id link and the name it leads to are two texts for
    // one port, which two sessions cannot share.
    if (const auto same = firstSameDevice(request.ports))
        return usageError(QStringLiteral("Port given twice: %1 and %2 are the same device.")
                                  .arg(same->first, same->second));
    if (request.command == Request::Command::List)
        return listPorts(request.allPorts, request.json,
                         request.byIdFolderForTesting.value_or(kByIdFolder),
                         request.byPathFolderForTesting.value_or(kByPathFolder));
    if (request.command == Request::Command::Images)
        return listImages(request.json);
    if (request.command == Request::Command::Package)
        return runPackageCommand(request);

    // A package is checked as a file before any port is touched.
    std::optional<FirmwarePackage> package;
    // Stays empty except when recover is given a package.
    QHash<QString, QString> recoveryModels;
    if (!request.firmwareFile.isEmpty()) {
        // Filled in by readFirmwareFile() when it returns no package, and then the program's exit
        // code.
        int refused = 0;
        package = readFirmwareFile(request, refused);
        if (!package)
            return refused;
        if (request.command == Request::Command::Recover) {
            for (const QString &port : request.ports) {
                const QString model = recoveryModel(port, request);
                // One port without a model refuses the whole run, so the map that reaches the run
                // has an entry for every port.
                if (model.isEmpty())
                    return exitCode(Outcome::UsageError);
                recoveryModels.insert(port, model);
            }
        }
    }
    // Stands after the package, which the station takes along, and before the log and the history,
    // which it opens for itself.
    if (request.command == Request::Command::Station)
        return runStationCommand(request, package);
    if (request.command == Request::Command::History)
        return runHistoryCommand(request);

    // Asked now and not when the question is due, which is only after the instruments have
    // identified. The single arg() fills both places of %1: "Refusing to update ... Add --yes to
    // update unattended."
    if ((request.command == Request::Command::Update
         || request.command == Request::Command::Recover)
        && !request.assumeYes && !Run::canAsk())
        return usageError(
                QStringLiteral(
                        "Refusing to %1 without confirmation: standard input is not a terminal. "
                        "Add --yes to %1 unattended.")
                        .arg(commandName(request.command)));

    RunLog log;
    if (const int refused = openRunLog(request.logPath, log))
        return refused;
    // The history object below is made in either case, but it is opened and handed to the run only
    // when this is true.
    const bool recorded = request.command != Request::Command::Info && !request.noHistory;
    UnitHistory history(recordingContext(commandName(request.command), request.stationName,
                                         request.operatorName));
    if (recorded)
        if (const int refused = openHistory(request, history))
            return refused;
    // Created or emptied now, before the port is first opened: it sees the port from the start.
    // It outlives the run, whose session lets go of it at the end. Opened last of the files, so
    // that a refusal of another leaves no capture of nothing.
    PortCapture capture;
    if (!request.capturePath.isEmpty()) {
        // The files that this same command line names and that opening the capture would empty if
        // it were one of them. An option that was not given is listed with an empty path.
        QList<QPair<QString, QString>> others { { QStringLiteral("--log"), request.logPath },
                                                { QStringLiteral("--firmware-file"),
                                                  request.firmwareFile } };
        // A database given with "://" is an address and not a file, so there is no path to
        // compare.
        if (!request.database.contains(QLatin1String("://")))
            others.append({ QStringLiteral("--database"), request.database });
        for (const QString &key : request.trustedKeys)
            others.append({ QStringLiteral("--trusted-key"), key });
        if (const QString option = UnitCapture::sameFileAs(request.capturePath, others);
            !option.isEmpty())
            return usageError(QStringLiteral("--capture %1 is the file of %2: a capture would "
                                             "empty it. Give the capture a file of its own.")
                                      .arg(request.capturePath, option));
        QString problem;
        // The header names the first port, so the list must not be empty here; a capture is of one
        // port's exchange.
        if (!capture.open(request.capturePath,
                          UnitCapture::headerFor(commandName(request.command),
                                                 request.ports.constFirst()),
                          &problem))
            return usageError(problem);
    }

    // Declared before the run, which keeps a reference to it, and so destroyed after it.
    const std::unique_ptr<Reporter> reporter = reporterFor(request);
    // A null pointer tells the run that this record is not wanted; isOpen() is false where no path
    // was given.
    Run run(request, *reporter, log.isOpen() ? &log : nullptr, recorded ? &history : nullptr,
            capture.isOpen() ? &capture : nullptr);
    // The run has to know its package before exec() starts the sessions.
    if (package)
        run.usePackage(*package, recoveryModels);
    return run.exec();
}
