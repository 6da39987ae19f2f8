/*
 * Writes a run as JSON lines on a stream of its own, while standard output is turned over to
 * standard error. Each event becomes an object in eventObject(), and emitObject() stamps it with
 * the time and writes it; notes, warnings and the results from finish() take the same last step.
 * An empty object means that there is nothing to write for that event.
 */
#include "jsonreporter.h"

#include "resultrecord.h"
#include "session/instrumentsession.h"
#include "wallclock.h"

#include <QJsonDocument>

#include <unistd.h>

#include <cstdio>

JsonReporter::JsonReporter()
{
    _clock.start();
    // Text still buffered belongs to the old standard output; left until after dup2() it would
    // come out on standard error.
    std::fflush(stdout);
    const int json = ::dup(STDOUT_FILENO);
    if (json >= 0)
        _stream = ::fdopen(json, "w");
    // From here on a stray print to standard output lands on standard error and cannot break up
    // the JSON lines.
    if (_stream)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    else
        _stream = stdout;
}

JsonReporter::~JsonReporter()
{
    std::fflush(_stream);
}

void JsonReporter::sessionEvent(const InstrumentSession &session, const SessionEvent &event)
{
    QJsonObject object = eventObject(session, event);
    if (object.isEmpty())
        return;
    object.insert("port", session.portName());
    emitObject(object);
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
        // Rounded to one decimal: a fraction of 0.4567 becomes 456.7, then 457, then 45.7 percent.
        object.insert("percent", qRound(session.fraction() * 1000.0) / 10.0);
        object.insert("bytesPerSecond", qRound(session.bytesPerSecond()));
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
    emitObject({ { "event", "note" }, { "text", text } });
}

void JsonReporter::warning(const QString &text)
{
    // Said twice, so that a person still sees it when the JSON goes to a file or a pipe.
    emitObject({ { "event", "warning" }, { "text", text } });
    std::fputs(qPrintable(text + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

void JsonReporter::finish(Command command, const QList<const InstrumentSession *> &sessions)
{
    for (const InstrumentSession *session : sessions)
        emitObject(resultRecord(*session, command));
}

void JsonReporter::emitObject(QJsonObject object)
{
    // Seconds since the reporter was made, to two decimals: 1234 ms gives 123.4, then 123, then
    // 1.23.
    object.insert("t", qRound(double(_clock.elapsed()) / 10.0) / 100.0);
    object.insert("time", isoWallClock(QDateTime::currentDateTime()));
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), _stream);
    // Flushed line by line, so that a reader on a pipe gets each event as it happens.
    std::fflush(_stream);
}
