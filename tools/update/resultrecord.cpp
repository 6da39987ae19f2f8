/*
 * Turns the state of one InstrumentSession into the JSON records and follow-up texts that a run or
 * a slot hands on. The record builders, the next-step functions and updateBeginsWith read the
 * session and leave it as it is, while concludeIfCurrent may end it. A caller tests an event with
 * updateBeginsWith to decide on a begun record, asks nextStepBefore for advice to put ahead of a
 * result, and builds the final record when the result event arrives.
 */
#include "resultrecord.h"

#include "firmwareimages.h"
#include "session/instrumentsession.h"
#include "session/verification.h"
#include "wallclock.h"

#include <QJsonArray>

QJsonObject resultRecord(const InstrumentSession &session, Reporter::Command command)
{
    // Seconds keep one decimal: 12345 ms gives 123.45, which rounds to 123 and is written as 12.3.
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
    // An info run has no image to report, so these keys are absent from its record, not null.
    if (command != Reporter::Command::Info) {
        const FirmwareImage image = firmwareImage(session.firmwareIndex());
        result.insert("firmware", image.label);
        result.insert("firmwareSize", image.size);
        result.insert("firmwareSha256", image.sha256);
        result.insert("previousVersion", session.versionBefore());
        result.insert("verified", session.verified());
        result.insert("pace", session.paceName());
    }
    // Independent of the command: an info run that finds an instrument in its bootloader carries
    // the recover command too.
    if (session.inBootloader())
        result.insert("recover", session.recoverCommand());
    QStringList errors = session.errors();
    // Added to a local copy, so the session's own error list stays unchanged. The advice comes
    // last, in the same order in which nextStepBefore lets it be said.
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

QString nextStep(const InstrumentSession &session)
{
    if (session.outcome() == Outcome::NotVerified)
        return notVerifiedNextStep(session.portName(), session.firmwareLabel());
    return {};
}

std::optional<SessionEvent> nextStepBefore(const InstrumentSession &session,
                                           const SessionEvent &event)
{
    if (event.kind != SessionEvent::Kind::Result)
        return std::nullopt;
    const QString next = nextStep(session);
    if (next.isEmpty())
        return std::nullopt;
    return SessionEvent { SessionEvent::Kind::Error, next };
}

bool updateBeginsWith(const InstrumentSession &session, const SessionEvent &event)
{
    // The event tells that a step was entered, the session tells which one, so this must be asked
    // while the event is being handled. Nothing is remembered here; callers keep their own flag
    // against a second begun record.
    return event.kind == SessionEvent::Kind::Step && session.step() == SerialUpdater::Preparing;
}

// The test is plain text equality without any ordering: an instrument with a newer version than
// the image is not current and goes on to be updated.
bool concludeIfCurrent(InstrumentSession &session, bool force)
{
    // Writing the same image again only costs time and puts the instrument at risk.
    if (force || session.installedVersion() != session.firmwareLabel())
        return false;
    session.conclude(Outcome::AlreadyCurrent,
                     QStringLiteral("Already at version %1; not updated (--force updates anyway).")
                             .arg(session.firmwareLabel()));
    return true;
}
