#include "session/outcome.h"

#include <QStringList>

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
      "usage error (bad option or value, a port twice, no terminal without --yes, log)" },
    { Outcome::ConnectionFailed, "connection-failed", "connection failed",
      "a port could not be opened (ten attempts)" },
    { Outcome::NoAnswer, "no-answer", "no answer",
      "a port opened but nothing identified itself within 10 s" },
    { Outcome::NotRecognised, "not-recognised", "not recognised",
      "the instrument is not recognised (neither RQ-410 nor RQ-460)" },
    { Outcome::ManualRestart, "manual-restart", "restart by hand",
      "image written and verified, restart not sent or not confirmed: restart the instrument by "
      "hand" },
    { Outcome::NoBootloaderPort, "no-bootloader-port", "no bootloader port",
      "the bootloader port did not open: power-cycle the instrument" },
    { Outcome::UpdateFailed, "update-failed", "update failed",
      "the update failed: power-cycle the instrument and try again" },
    { Outcome::NotVerified, "not-verified", "not verified",
      "restarted, but the instrument did not come back with the version installed" },
    { Outcome::Interrupted, "interrupted", "interrupted",
      "interrupted, the instrument is left in its bootloader: run recover" },
    { Outcome::AlreadyCurrent, "already-current", "already current", nullptr },
    { Outcome::Stopped, "stopped", "stopped", nullptr },
    { Outcome::FirmwareRunning, "firmware-running", "firmware running", nullptr },
};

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
    return exitCode(a) >= exitCode(b) ? a : b;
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
    QStringList lines { QStringLiteral(
            "Exit codes (with several ports the highest, i.e. the worst, wins):") };
    for (const OutcomeText &text : kTexts)
        if (text.help)
            lines << QStringLiteral("  %1  %2")
                             .arg(exitCode(text.outcome), -2)
                             .arg(QString::fromLatin1(text.help));
    return lines.join(QLatin1Char('\n'));
}
