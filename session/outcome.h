#pragma once

#include <QString>

// How the work on one instrument ended. The values up to RecordNotKept are the program's exit
// codes. The numbers are fixed for scripts and do not rank the states: with several instruments the
// exit code of the run is that of the most harmful state, by worse().
enum class Outcome {
    Success = 0,
    Declined = 1, // the user answered no at the confirmation; nothing was sent
    UsageError = 2, // the command line was wrong; no port was touched
    ConnectionFailed = 3, // the port could not be opened
    NoAnswer = 4, // the port opened but the instrument did not identify itself in time
    NotRecognised = 5, // something answered, but not an RQ-410 or RQ-460
    ManualRestart = 6, // the image went over, but the restart was not sent or not confirmed
    NoBootloaderPort = 7, // the update request went out, the bootloader port never opened
    UpdateFailed = 8, // the update sequence failed; the instrument needs a power cycle
    NotVerified = 9, // restarted, but did not come back reporting the version just installed
    Interrupted = 10, // stopped by a signal after the update began: it sits in its bootloader
    PackageRefused = 11, // a firmware package failed a check; nothing was sent to update
    // Not an instrument's: the run's. Each instrument's outcome was reported, but the history
    // could not keep some unit's record, which went to standard error as one JSON line.
    RecordNotKept = 12,

    // Outcomes that share the exit code of one above: the code tells a script what state the
    // instrument is in, the name tells why.
    AlreadyCurrent = 100, // exit code 0: it already ran the version asked for; nothing was sent
    Stopped = 101, // exit code 1: stopped by a signal before any update began
    FirmwareRunning = 102, // exit code 1: recover refused, a firmware answers on the port
    WrongModel = 103, // exit code 11: the package is for another model; nothing was sent
};

constexpr int exitCode(Outcome outcome)
{
    switch (outcome) {
    case Outcome::AlreadyCurrent:
        return exitCode(Outcome::Success);
    case Outcome::Stopped:
    case Outcome::FirmwareRunning:
        return exitCode(Outcome::Declined);
    case Outcome::WrongModel:
        return exitCode(Outcome::PackageRefused);
    default:
        return static_cast<int>(outcome);
    }
}

// Of two endings, the one that leaves its instrument worse off (`a` where they share an exit
// code). From the mildest: done, nothing done on purpose, never reached, restart not confirmed,
// restarted with another version, left in its bootloader.
Outcome worse(Outcome a, Outcome b);

// The name scripts see in the JSON stream: "success", "no-bootloader-port", ...
QString outcomeName(Outcome outcome);
// A short phrase for the summary table: "updated", "no bootloader port", ...
QString outcomeSummary(Outcome outcome);
// The lines of --help and the README that explain the codes.
QString exitCodeHelp();
