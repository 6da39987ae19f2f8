#include "records/historyrecord.h"

#include "records/unitchecks.h"
#include "records/unitwork.h"

#include "firmware/catalogue.h"
#include "session/instrumentsession.h"
#include "updater/protocol.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

QString loginName()
{
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

RecordingContext recordingContext(const QString &command, const QString &stationName,
                                  const QString &operatorName)
{
    RecordingContext context;
    context.command = command;
    context.host = QSysInfo::machineHostName();
    context.stationName = stationName.isEmpty() ? context.host : stationName;
    context.operatorName = operatorName.isEmpty() ? loginName() : operatorName;
    return context;
}

HistoryRecord historyRecord(const InstrumentSession &session, const QUuid &id,
                            const RecordingContext &context, const UnitPlace &place)
{
    HistoryRecord record;
    record.id = id;
    record.started = session.startedAt().toUTC();
    record.host = context.host;
    record.stationName = context.stationName;
    record.operatorName = context.operatorName;
    record.command = context.command;
    record.slot = place.slot;
    record.port = session.portName();
    record.byPath = place.byPath;
    record.byId = place.byId;
    record.usbSerial = place.usbSerial;
    record.model = session.model();
    record.serial = session.serialNumber();
    record.versionBefore = session.versionBefore();
    const FirmwareImage image = firmwareImage(session.firmwareIndex());
    record.firmwareLabel = image.label;
    record.firmwareSource = QStringLiteral("built-in");
    record.firmwareSha256 = image.sha256;
    record.pace = session.paceName();
    record.programVersion = QCoreApplication::applicationVersion();
    if (!session.isFinished())
        return record;

    record.ended = session.endedAt().toUTC();
    record.seconds = session.elapsedMs() / 1000.0;
    // Unknown once the firmware was erased, never the old one.
    record.versionAfter = session.installedVersion();
    record.outcome = outcomeName(session.outcome());
    record.exitCode = exitCode(session.outcome());
    record.inBootloader = session.inBootloader();
    if (session.updateBegun()) {
        const UnitChecks checks = unitChecks(session);
        record.blocksEchoedRight = checks.blocksEchoedRight;
        record.blocksTotal = checks.blocksTotal;
        // The engine tells a good status byte from a bad one, and only the good one has one value.
        if (checks.statusGood && *checks.statusGood)
            record.statusByte = int(Protocol::TransferOk);
        record.restartAcknowledged = checks.restartAcknowledged;
        if (checks.versionReadBack)
            record.versionReadBack = *checks.versionReadBack;
    }
    record.errors = session.errors();
    if (const QString next = nextStep(session); !next.isEmpty())
        record.errors << next;
    return record;
}
