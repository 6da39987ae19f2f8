#pragma once

// `rq4x0-update list`: the window's port list, or with `all` every serial port and its IDs.
// Returns the exit code.
int listPorts(bool all, bool json);
