/*
 * Turns the state of a session into JSON objects: one for the end of an instrument's work, one for
 * the moment its update begins. Both read the session and leave it unchanged, and both describe
 * the image through the same helper, so its keys agree between the two. Which keys the end record
 * carries depends on the command and on the state the session reached, so a reader has to test for
 * a key before using it.
 */
#include "records/resultrecord.h"

#include "records/unitwork.h"

#include "firmware/catalogue.h"
#include "process/wallclock.h"
#include "session/instrumentsession.h"
#include "session/verification.h"

#include <QJsonArray>

namespace {

// The image a record names: label, size and SHA-256, and for a package its file and the key id
// of its signer, so that a record says which file went to the unit and who vouched for it.
void insertFirmware(QJsonObject &record, const FirmwareEntry &firmware)
{
    record.insert("firmware", firmware.label);
    record.insert("firmwareSize", firmware.size);
    record.insert("firmwareSha256", firmware.sha256);
    // The record of a built-in image ends here: the keys for file and signer are absent, not
    // empty.
    if (firmware.isBuiltIn())
        return;
    record.insert("firmwareFile", firmware.path);
    record.insert("signerKeyId", firmware.signerKeyId);
}

} // namespace

QJsonObject resultRecord(const InstrumentSession &session, RecordedCommand command)
{
    // The seconds are rounded to one decimal: 12345 ms gives 123.45, rounded to 123, written as
    // 12.3.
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
    // An info's record has none of the keys below, and the session's image is not read for it.
    if (command != RecordedCommand::Info) {
        insertFirmware(result, session.firmware());
        result.insert("previousVersion", session.versionBefore());
        result.insert("verified", session.verified());
        result.insert("pace", session.paceName());
    }
    if (session.inBootloader())
        result.insert("recover", session.recoverCommand());
    // A copy, so that the next step added below lands in this record alone and the session's own
    // list does not grow each time a record is made.
    QStringList errors = session.errors();
    if (const QString next = nextStep(session); !next.isEmpty())
        errors << next;
    result.insert("errors", QJsonArray::fromStringList(errors));
    return result;
}

QJsonObject begunRecord(const InstrumentSession &session)
{
    // There is no "event" key here, unlike in the result. "start" is the session's own start,
    // while "time" is the moment this record is built.
    QJsonObject record { { "port", session.portName() },
                         { "outcome", "begun" },
                         { "model", session.model() },
                         { "serial", session.serialNumber() },
                         { "previousVersion", session.versionBefore() },
                         { "pace", session.paceName() },
                         { "start", isoWallClock(session.startedAt()) },
                         { "time", isoWallClock(QDateTime::currentDateTime()) } };
    insertFirmware(record, session.firmware());
    return record;
}
