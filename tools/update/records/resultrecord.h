#pragma once

#include "records/recordedcommand.h"
#include "session/sessionevent.h"

#include <QJsonObject>

#include <optional>

class InstrumentSession;

// How one instrument's work ended, as the JSON stream's "result" object and the log's line
// carry it: outcome and exit code, what the instrument reported, the image, the port's own time
// and every error text.
QJsonObject resultRecord(const InstrumentSession &session, RecordedCommand command);

// That the update of one instrument has begun (outcome "begun"): who it is, the image and when,
// for the log, where it stands for an instrument left half-way if no end follows. It shares
// port, start and host with the record of the end.
QJsonObject begunRecord(const InstrumentSession &session);
