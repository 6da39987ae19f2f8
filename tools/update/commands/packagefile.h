#pragma once

#include "commandline/commandline.h"
#include "firmware/package.h"

#include <optional>

// A firmware package on the command line: the checks that need only the file, made before any
// port is touched, and the `package` command (verify, create).

// The package that --firmware-file names, read with the keyring's folders and every
// --trusted-key. A refusal is one line on standard error, naming the check and the file, and
// `exitCode` is then the package's refusal code.
std::optional<FirmwarePackage> readFirmwareFile(const Request &request, int &exitCode);

// The model of the instrument on `port` that recover writes a package to: the one the port's
// USB identifiers name, otherwise --model's. Empty, with the reason on standard error, when
// neither tells it.
QString recoveryModel(const QString &port, const Request &request);

// `package verify FILE` and `package create`. Returns the exit code.
int runPackageCommand(const Request &request);
