#pragma once

#include <QString>
#include <QStringList>

#include "history/historyfilter.h"
#include "updater/serialupdater.h"

#include <optional>

// What one run of rq4x0-update was asked to do, checked and resolved to the engine's indices.
struct Request
{
    enum class Command { List, Images, Info, Update, Recover, Station, History, Package };

    Command command = Command::List;
    QStringList ports; // as given: a device name ("ttyACM0", "cu.usbmodem1") or a path
    QStringList slotPaths; // station: the fixture's slots as given; empty: every instrument port
    int baudRateIndex = 0; // into SerialPortIO::_baudRates
    int firmwareIndex = -1; // into SerialUpdater::_binaryFiles
    bool allPorts = false; // list: every serial port, not only the window's candidates
    bool assumeYes = false;
    bool json = false;
    bool quiet = false; // only the errors and each port's final result
    // Wait for a named port that is not there to appear, for up to this many seconds (0: without
    // end), instead of failing at once; unset: do not wait.
    std::optional<int> waitSeconds;
    // How the engine waits for the instrument during an update: as soon as an answer is whole,
    // or at the window's 500 ms receive tick.
    SerialUpdater::Pacing pace = SerialUpdater::Pacing::Prompt;
    bool force = false; // update: also an instrument that already runs the version asked for
    bool verify = true; // update: read the version back after the restart
    QString logPath; // update: append one JSON line per instrument here; empty: no log
    // info, update, recover: the capture of the port's exchange, from its first open; empty: none
    QString capturePath;
    QString captureFolder; // station: one capture per unit in this folder; empty: none
    // The history of every unit: where it is kept, and who and where this run is.
    QString database; // --database: a path or a URL; empty: RQ4X0_DATABASE, else the default
    bool noHistory = false; // --no-history: no record is kept, on purpose
    QString stationName; // empty: the host's name
    QString operatorName; // empty: the login name
    HistoryFilter historyFilter; // history: which rows
    bool csv = false; // history: CSV instead of the table
    bool sync = false; // history: send what waits for the server first
    // Firmware packages: the file to install instead of a built-in image (update, recover,
    // station) and the keys trusted beside the keyring's folders; for `package`, what to do.
    enum class PackageAction { Verify, Create };
    QString firmwareFile; // empty: the built-in image of firmwareIndex
    QStringList trustedKeys; // --trusted-key files
    bool allowDowngrade = false; // update, station: a package older than the installed version
    QStringList models; // package create: the models it is for; recover: the instrument's
    PackageAction packageAction = PackageAction::Verify;
    QString packageFile; // package verify: the file
    QString packageVersion; // package create: the manifest's version
    QString minimumVersion; // package create: optional
    QString imagePath; // package create: the image
    QString notesPath; // package create: optional, the release notes' file
    QString keyPath; // package create: the minisign secret key
    QString outputPath; // package create: NAME.rq4fw
    bool passwordOnStdin = false; // package create: the key's password is standard input's line

    // Hidden, for the tool's own tests: the engine's receive tick and delays in ms.
    std::optional<int> paceForTestingMs;
    // Hidden, for the tool's own tests: the port is closed under the engine as it enters this
    // update step, as a host does whose adapter vanished. No instrument-side fault can make a
    // write fail, since the port buffers every write.
    std::optional<int> closePortAtStepForTesting;
    // Hidden, for the tool's own tests: how long a restarted instrument has to come back, in ms.
    std::optional<int> comebackDeadlineForTestingMs;
    // Hidden, for the tool's own tests: where list --all looks for the stable by-id links.
    std::optional<QString> byIdFolderForTesting;
    // Hidden, for the tool's own tests: where list --all looks for the by-path links.
    std::optional<QString> byPathFolderForTesting;
};

struct ParseResult
{
    enum class Kind { Run, Help, Version, CompletionTable, Error };

    Kind kind = Kind::Error;
    Request request;
    // Help: the help text (the whole, or one command's); Version: the version line;
    // CompletionTable: what the bash completion reads; Error: the reason.
    QString text;
};

// The engine's waits that --pace-for-testing asks for; none: the instrument's pace.
std::optional<SerialUpdater::Timing> engineTimingFor(const Request &request);

// "list", "images", "info", "update", "recover", "station", "package".
QString commandName(Request::Command command);

// `arguments` as QCoreApplication::arguments() gives them, program name first. Pure: prints
// nothing and exits nothing, so every verdict leaves through the caller's exit code.
ParseResult parseCommandLine(const QStringList &arguments);
