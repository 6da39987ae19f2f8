#pragma once

#include <QString>

// `rq4x0-update list`: the window's port list, or with `all` every serial port with its IDs,
// USB serial number and the stable link in `byIdFolder` that leads to it. Returns the exit code.
int listPorts(bool all, bool json, const QString &byIdFolder);
