/*
 * Translates session events into JSON objects and hands them to the line stream as they happen.
 * The event says what kind of object to build; most figures are read from the session, so an
 * object shows the session as it is when the event is handled. Results are held back and written
 * together by a final call, from the sessions themselves.
 */
#include "reports/jsonreporter.h"

#include "records/resultrecord.h"
#include "session/instrumentsession.h"

void JsonReporter::sessionEvent(const InstrumentSession &session, const SessionEvent &event)
{
    QJsonObject object = eventObject(session, event);
    // An empty object marks an event that has no line of its own, here the result. The test must
    // come before the port is added, since the object would no longer be empty.
    if (object.isEmpty())
        return;
    object.insert("port", session.portName());
    _lines.write(object);
}

QJsonObject JsonReporter::eventObject(const InstrumentSession &session, const SessionEvent &event)
{
    QJsonObject object;
    switch (event.kind) {
    case SessionEvent::Kind::Connecting:
        object.insert("event", "connecting");
        break;
    case SessionEvent::Kind::Connected:
        object.insert("event", "connected");
        break;
    case SessionEvent::Kind::Identified:
        object.insert("event", "identified");
        object.insert("model", session.model());
        object.insert("serial", session.serialNumber());
        object.insert("version", session.installedVersion());
        break;
    case SessionEvent::Kind::NoFirmware:
        object.insert("event", "no-firmware");
        object.insert("text", event.text);
        break;
    case SessionEvent::Kind::Step:
        object.insert("event", "step");
        // A number, the step's enumerator, to be read against the count in "of".
        object.insert("step", session.step());
        object.insert("of", Report::kStepCount);
        break;
    case SessionEvent::Kind::Message:
        object.insert("event", "message");
        object.insert("text", event.text);
        break;
    case SessionEvent::Kind::Progress:
        object.insert("event", "progress");
        object.insert("bytes", session.bytesVerified());
        object.insert("total", session.imageSize());
        // Percent to one decimal: a fraction of 0.4567 gives 456.7, rounded to 457, written as
        // 45.7.
        object.insert("percent", qRound(session.fraction() * 1000.0) / 10.0);
        object.insert("bytesPerSecond", qRound(session.bytesPerSecond()));
        // The key is left out while the session has no estimate, so a missing key is not the same
        // as 0 seconds left.
        if (const auto left = session.secondsLeft())
            object.insert("secondsLeft", qRound(*left));
        break;
    case SessionEvent::Kind::Error:
        object.insert("event", "error");
        object.insert("text", event.text);
        break;
    case SessionEvent::Kind::Result:
        // Kept for the end of the stream, where a script finds all results together.
        break;
    }
    return object;
}

void JsonReporter::note(const QString &text)
{
    _lines.note(text);
}

void JsonReporter::warning(const QString &text)
{
    _lines.warning(text);
}

// Writes one result per session in the order of the list, whose pointers must not be null. Nothing
// is remembered between calls, so a second call would write the results again.
void JsonReporter::finish(Command command, const QList<const InstrumentSession *> &sessions)
{
    for (const InstrumentSession *session : sessions)
        _lines.write(resultRecord(*session, command));
}
