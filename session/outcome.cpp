#include "session/outcome.h"

#include <QStringList>

#include <iterator>

namespace {

struct OutcomeText
{
    Outcome outcome;
    const char *name;
    const char *summary;
    const char *help; // for the exit-code list; none where another outcome explains the code
};

constexpr OutcomeText kTexts[] = {
    { Outcome::Success, "success", "done",
      "every instrument succeeded (or already ran the version asked for)" },
    { Outcome::Declined, "declined", "declined",
      "nothing changed: declined, stopped before the update began, recover refused" },
    { Outcome::UsageError, "usage-error", "usage error",
      "usage error (bad option or value, a port twice, no terminal without --yes, a log or "
      "history that cannot be written)" },
    { Outcome::ConnectionFailed, "connection-failed", "connection failed",
      "a port could not be opened: after ten attempts (about 4.5 s), or at once where its path "
      "does not exist or cannot be a serial port" },
    { Outcome::NoAnswer, "no-answer", "no answer",
      "a port opened but nothing identified itself within 10 s" },
    { Outcome::NotRecognised, "not-recognised", "not recognised",
      "the instrument is not recognised (neither RQ-410 nor RQ-460)" },
    { Outcome::ManualRestart, "manual-restart", "restart by hand",
      "image written and verified, restart not sent or not confirmed: restart the instrument by "
      "hand" },
    { Outcome::NoBootloaderPort, "no-bootloader-port", "no bootloader port",
      "the bootloader port did not open: reconnect the instrument, then run recover" },
    { Outcome::UpdateFailed, "update-failed", "update failed",
      "the update failed: run recover if its firmware was erased, else power-cycle and retry" },
    { Outcome::NotVerified, "not-verified", "not verified",
      "restarted, but did not come back with the version installed: check it with info, then "
      "update again" },
    { Outcome::Interrupted, "interrupted", "interrupted",
      "interrupted, the instrument is left in its bootloader: run recover" },
    { Outcome::PackageRefused, "package-refused", "package refused",
      "a firmware package was refused by one of its checks (the file, its signature, or the "
      "instrument's model or version); nothing was sent to update" },
    { Outcome::RecordNotKept, "record-not-kept", "record not kept",
      "the outcome was reported, but the history could not keep a unit's record (printed on "
      "standard error as one JSON line); it wins over every other code" },
    { Outcome::AlreadyCurrent, "already-current", "already current", nullptr },
    { Outcome::Stopped, "stopped", "stopped", nullptr },
    { Outcome::FirmwareRunning, "firmware-running", "firmware running", nullptr },
    { Outcome::WrongModel, "wrong-model", "wrong model", nullptr },
};

// The exit codes from the mildest state to the most harmful, which is the one a production line
// must see when several instruments end differently, with the state each stands for. Nothing was
// written up to NotRecognised, where a port with a fault to mend outranks one where nothing was
// done on purpose. Among the instruments left in their bootloader, a failure outranks the stop
// the operator asked for, and a failed transfer (the flash may be erased) the bootloader port
// that never opened.
struct HarmRank
{
    Outcome outcome;
    const char *state; // for --help; none for a usage error, which never meets another code
};

constexpr char kInBootloader[] = "left in its bootloader";

constexpr HarmRank kHarmOrder[] = {
    { Outcome::Success, "done" },
    { Outcome::UsageError, nullptr },
    { Outcome::Declined, "nothing done, as asked" },
    { Outcome::PackageRefused, "package refused, nothing sent" },
    { Outcome::ConnectionFailed, "not reached or not recognised" },
    { Outcome::NoAnswer, "not reached or not recognised" },
    { Outcome::NotRecognised, "not reached or not recognised" },
    { Outcome::ManualRestart, "restart not confirmed" },
    { Outcome::NotVerified, "restarted with another version" },
    { Outcome::Interrupted, kInBootloader },
    { Outcome::NoBootloaderPort, kInBootloader },
    { Outcome::UpdateFailed, kInBootloader },
};

int harm(Outcome outcome)
{
    const int code = exitCode(outcome);
    for (int rank = 0; rank < int(std::size(kHarmOrder)); ++rank)
        if (exitCode(kHarmOrder[rank].outcome) == code)
            return rank;
    return int(std::size(kHarmOrder));
}

const OutcomeText &textOf(Outcome outcome)
{
    for (const OutcomeText &text : kTexts)
        if (text.outcome == outcome)
            return text;
    return kTexts[0];
}

} // namespace

Outcome worse(Outcome a, Outcome b)
{
    return harm(a) >= harm(b) ? a : b;
}

QString outcomeName(Outcome outcome)
{
    return QString::fromLatin1(textOf(outcome).name);
}

QString outcomeSummary(Outcome outcome)
{
    return QString::fromLatin1(textOf(outcome).summary);
}

QString exitCodeHelp()
{
    QStringList lines { QStringLiteral("Exit codes:") };
    for (const OutcomeText &text : kTexts)
        if (text.help)
            lines << QStringLiteral("  %1  %2")
                             .arg(exitCode(text.outcome), -2)
                             .arg(QString::fromLatin1(text.help));
    // From the worst, the codes of one state on one line: "  8, 7, 10  left in its bootloader".
    lines << QStringLiteral("With several ports the code of the instrument worst off wins, not the "
                            "highest:");
    QList<QPair<QStringList, QString>> states;
    for (auto rank = std::rbegin(kHarmOrder); rank != std::rend(kHarmOrder); ++rank) {
        if (!rank->state)
            continue;
        const QString state = QString::fromLatin1(rank->state);
        if (states.isEmpty() || states.constLast().second != state)
            states.append({ {}, state });
        states.last().first << QString::number(exitCode(rank->outcome));
    }
    for (const auto &[codes, state] : std::as_const(states))
        lines << QStringLiteral("  %1  %2").arg(codes.join(QStringLiteral(", ")), -8).arg(state);
    return lines.join(QLatin1Char('\n'));
}
