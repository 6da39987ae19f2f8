#pragma once

#include "session/sessionevent.h"

#include <QString>

#include <optional>

class InstrumentSession;

// What every command does with one unit at the points that its record keeps: where the update
// begins (the "begun" record), an instrument already current, and the next step said with the
// result.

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
