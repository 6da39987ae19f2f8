#pragma once

#include "session/outcome.h"

struct UpdateResult;

// How a window update ended, in the outcomes that the command line names: the history's row and
// the capture's end line say it with the same word as `rq4x0-update --json` would.
Outcome windowOutcome(const UpdateResult &result);
