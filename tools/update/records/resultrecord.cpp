#include "records/resultrecord.h"

#include "records/unitwork.h"

#include "firmware/catalogue.h"
#include "process/wallclock.h"
#include "session/instrumentsession.h"
#include "session/verification.h"

#include <QJsonArray>

QJsonObject resultRecord(const InstrumentSession &session, RecordedCommand command)
{
    QJsonObject result { { "event", "result" },
                         { "port", session.portName() },
                         { "outcome", outcomeName(session.outcome()) },
                         { "exitCode", exitCode(session.outcome()) },
                         { "model", session.model() },
                         { "serial", session.serialNumber() },
                         // Unknown once the firmware was erased, never the old one.
                         { "version",
                           session.firmwareErased() ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(session.installedVersion()) },
                         { "inBootloader", session.inBootloader() },
                         { "seconds", qRound(session.elapsedMs() / 100.0) / 10.0 },
                         { "start", isoWallClock(session.startedAt()) },
                         { "end", isoWallClock(session.endedAt()) } };
    if (command != RecordedCommand::Info) {
        const FirmwareImage image = firmwareImage(session.firmwareIndex());
        result.insert("firmware", image.label);
        result.insert("firmwareSize", image.size);
        result.insert("firmwareSha256", image.sha256);
        result.insert("previousVersion", session.versionBefore());
        result.insert("verified", session.verified());
        result.insert("pace", session.paceName());
    }
    if (session.inBootloader())
        result.insert("recover", session.recoverCommand());
    QStringList errors = session.errors();
    if (const QString next = nextStep(session); !next.isEmpty())
        errors << next;
    result.insert("errors", QJsonArray::fromStringList(errors));
    return result;
}

QJsonObject begunRecord(const InstrumentSession &session)
{
    const FirmwareImage image = firmwareImage(session.firmwareIndex());
    return { { "port", session.portName() },
             { "outcome", "begun" },
             { "model", session.model() },
             { "serial", session.serialNumber() },
             { "previousVersion", session.versionBefore() },
             { "firmware", image.label },
             { "firmwareSize", image.size },
             { "firmwareSha256", image.sha256 },
             { "pace", session.paceName() },
             { "start", isoWallClock(session.startedAt()) },
             { "time", isoWallClock(QDateTime::currentDateTime()) } };
}
