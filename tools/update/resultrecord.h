#pragma once

#include "reporter.h"

#include "session/sessionevent.h"

#include <QJsonObject>

#include <optional>

class InstrumentSession;

// How one instrument's work ended, as the JSON stream's "result" object and the log's line
// carry it: outcome and exit code, what the instrument reported, the image, the port's own time
// and every error text.
QJsonObject resultRecord(const InstrumentSession &session, Reporter::Command command);

// That the update of one instrument has begun (outcome "begun"): who it is, the image and when,
// for the log, where it stands for an instrument left half-way if no end follows. It shares
// port, start and host with the record of the end.
QJsonObject begunRecord(const InstrumentSession &session);

// What to do next about the instrument, said after its errors where they do not say it
// themselves (the command to look at an instrument that was not verified); empty otherwise.
QString nextStep(const InstrumentSession &session);

// The next step as an error event, to be said just before `event` where that is the result: the
// last thing said about the port before its result. None for any other event, or no next step.
std::optional<SessionEvent> nextStepBefore(const InstrumentSession &session,
                                           const SessionEvent &event);

// Whether `event` is the one at which the update of the instrument begins, for its "begun"
// record: the step to Preparing, entered just before the update request goes out (for a
// recovery, just before the bootloader is taken over), before anything could be lost.
bool updateBeginsWith(const InstrumentSession &session, const SessionEvent &event);

// Unless `force`, an instrument that already runs the image asked for is concluded as already
// current, and true says so.
bool concludeIfCurrent(InstrumentSession &session, bool force);
