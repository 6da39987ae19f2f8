/*
 * Checks the slots, the capture folder, the log and the history in turn, and returns a refusal's
 * exit code before any station exists. What passes is gathered in StationOptions, and the station
 * then runs until exec() returns. The log, the history and the reporter are lent to the station by
 * pointer or reference, so they are declared before it and destroyed after it.
 */
#include "commands/stationcommand.h"

#include "commandline/commandline.h"
#include "commands/run.h"
#include "commands/usage.h"
#include "records/runlog.h"
#include "records/unitcapture.h"
#include "records/unithistory.h"
#include "reports/ttyreporter.h"
#include "session/portidentity.h"
#include "station/station.h"
#include "station/stationjsonlines.h"
#include "station/stationscreen.h"

#include <memory>

int runStationCommand(const Request &request, const std::optional<FirmwarePackage> &package)
{
    if (const auto same = firstSameDevice(request.slotPaths))
        return usageError(QStringLiteral("Slot given twice: %1 and %2 are the same device.")
                                  .arg(same->first, same->second));
    StationOptions options;
    options.firmwareIndex = request.firmwareIndex;
    options.slotPaths = request.slotPaths;
    options.baudRateIndex = request.baudRateIndex;
    options.force = request.force;
    options.json = request.json;
    options.logPath = request.logPath;
    options.captureFolder = request.captureFolder;
    options.pace = request.pace;
    options.package = package;
    options.allowDowngrade = request.allowDowngrade;
    options.timingForTesting = engineTimingFor(request);
    options.comebackDeadlineForTesting = comebackDeadlineFor(request);

    // No folder given means no captures, which is no error. An empty answer from folderProblem()
    // means that the folder will do.
    if (!options.captureFolder.isEmpty())
        if (const QString problem = UnitCapture::folderProblem(options.captureFolder);
            !problem.isEmpty())
            return usageError(problem);
    RunLog log;
    if (const int refused = openRunLog(options.logPath, log))
        return refused;
    // The station does not arm while a record cannot be written.
    UnitHistory history(recordingContext(commandName(request.command), request.stationName,
                                         request.operatorName));
    if (const int refused = openHistory(request, history))
        return refused;
    // With --no-history the object above was never opened, so the station is not told of it.
    if (!request.noHistory)
        options.history = &history;
    std::unique_ptr<StationReporter> reporter;
    if (options.json)
        reporter = std::make_unique<StationJsonLines>();
    else
        reporter = std::make_unique<StationScreen>(
                standardOutputRedraws() ? StationScreen::Mode::Live : StationScreen::Mode::Lines);
    Station station(options, *reporter, log.isOpen() ? &log : nullptr);
    if (!station.watchSignals())
        reporter->note(
                QStringLiteral("Cannot watch for signals: Ctrl-C ends the program at once."));
    // A package comes before the built-in list. value() gives an empty text for an index outside
    // that list, where at() would end the program.
    const QString image = package
            ? package->manifest.version + QStringLiteral(" (%1)").arg(package->path)
            : SerialUpdater::_binaryFiles.value(options.firmwareIndex);
    reporter->note(stationAnnouncement(image, options.slotPaths.size()));
    const int code = station.exec();
    // A lost record outranks the station's own code, even after a run that otherwise went well.
    return history.recordsLost() ? exitCode(Outcome::RecordNotKept) : code;
}

QString stationAnnouncement(const QString &image, qsizetype slotCount)
{
    const QString armed = slotCount == 0 ? QStringLiteral("every RQ-410 and RQ-460 port is a slot")
            : slotCount == 1             ? QStringLiteral("1 slot armed")
                                         : QStringLiteral("%1 slots armed").arg(slotCount);
    // One arg() call fills in both texts, so a "%2" inside a package's path stays as it is.
    return QStringLiteral("Station for version %1: %2. Ctrl-C stops arming; twice stops.")
            .arg(image, armed);
}
