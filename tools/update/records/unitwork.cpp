/*
 * Answers questions about a unit from its session: what to do next, whether its update is just
 * beginning, and whether it needs one at all. Only the last can change the session, by concluding
 * it.
 */
#include "records/unitwork.h"

#include "session/instrumentsession.h"

QString nextStep(const InstrumentSession &session)
{
    if (session.outcome() == Outcome::NotVerified)
        return notVerifiedNextStep(session.portName(), session.firmwareLabel(),
                                   session.imageOption());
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
    // The step is read from the session, not from the event, so this has to be asked while the
    // event is being handled, before the session moves on.
    return event.kind == SessionEvent::Kind::Step && session.step() == SerialUpdater::Preparing;
}

bool concludeIfCurrent(InstrumentSession &session, bool force)
{
    // Writing the same image again only costs time and puts the instrument at risk.
    if (force || session.installedVersion() != session.firmwareLabel())
        return false;
    // The session is concluded before true is returned, so the caller has no update left to start;
    // false leaves the session untouched.
    session.conclude(Outcome::AlreadyCurrent,
                     QStringLiteral("Already at version %1; not updated (--force updates anyway).")
                             .arg(session.firmwareLabel()));
    return true;
}
