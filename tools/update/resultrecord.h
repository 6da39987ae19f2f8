#pragma once

#include "reporter.h"

#include <QJsonObject>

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
