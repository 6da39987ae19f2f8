/*
 * Converts steps to and from their text names through one shared table, so both directions agree,
 * and separates the firmware's steps from the bootloader's.
 */
#include "sim/step.h"

#include <array>
#include <utility>

namespace rq4x0sim {

namespace {
// A new step needs a row here and a higher count; without a row it prints as "?" and cannot be
// parsed.
constexpr std::array<std::pair<Step, const char *>, 12> kStepNames { {
        { Step::Who, "who" },
        { Step::Version, "version" },
        { Step::SerialNumber, "serial" },
        { Step::Root, "root" },
        { Step::Program, "program" },
        { Step::Sync, "sync" },
        { Step::Erase, "erase" },
        { Step::Length, "length" },
        { Step::DataCommand, "data-command" },
        { Step::Data, "data" },
        { Step::Status, "status" },
        { Step::Restart, "restart" },
} };
} // namespace

QString stepName(Step step)
{
    for (const auto &[value, name] : kStepNames) {
        if (value == step)
            return QString::fromLatin1(name);
    }
    return QStringLiteral("?");
}

std::optional<Step> stepFromName(const QString &name)
{
    for (const auto &[value, text] : kStepNames) {
        // The match is exact and case-sensitive: "data" gives Step::Data, "Data" gives nullopt.
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

bool isFirmwareStep(Step step)
{
    switch (step) {
    case Step::Who:
    case Step::Version:
    case Step::SerialNumber:
    case Step::Root:
    case Step::Program:
        return true;
    // A firmware step added to the enum but not listed above would count as a bootloader step.
    default:
        return false;
    }
}

} // namespace rq4x0sim
