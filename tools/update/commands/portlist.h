#pragma once

#include <QString>

// `rq4x0-update list`: the window's port list, or with `all` every serial port with its IDs,
// USB serial number and the stable links in `byPathFolder` (the USB position) and `byIdFolder`
// (the device's own name) that lead to it. Returns the exit code.
int listPorts(bool all, bool json, const QString &byIdFolder,
              const QString &byPathFolder = QString());
