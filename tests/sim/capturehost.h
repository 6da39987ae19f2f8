#pragma once

// The host's side of a capture, played by the test on the replay's port: it opens, switches the
// line speed, writes and closes as the captured program did, and reads each captured answer.

#include "rawport.h"

#include "sim/capture.h"

#include <QString>

// Events before `fromEvent` are skipped; those from `untilEvent` on too (-1: to the end).
// Returns an empty string, or the first thing that did not go as captured.
QString playHost(const rq4x0sim::Capture &capture, const QString &linkPath, RawPort &port,
                 int fromEvent = 0, int untilEvent = -1);

// The capture at `path`, read whole; the test fails if it is not a complete capture.
rq4x0sim::Capture fixtureCapture(const QString &path);
