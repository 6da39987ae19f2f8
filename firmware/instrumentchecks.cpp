/*
 * Decides whether a catalogue entry may be installed on the connected instrument, given its model
 * and the version it reports. Each check returns a verdict that carries the entry's path and
 * either PackageCheck::None or the check that failed with a readable reason. The checks can be
 * called singly, but the two version checks lean on each other when the installed version is
 * unknown, so a full decision needs the combined one.
 */
#include "firmware/instrumentchecks.h"

#include "firmware/linetext.h"
#include "firmware/version.h"

namespace InstrumentChecks {

namespace {

PackageVerdict verdict(const FirmwareEntry &entry, PackageCheck failed, const QString &reason)
{
    return { failed, entry.path, reason };
}

// A version that was not reported and one that does not parse both come back as nullopt, so the
// callers treat them alike as unknown. A value here implies that `installed` is set, which is why
// the reasons further down can dereference it.
std::optional<FirmwareVersion> known(const std::optional<QString> &installed)
{
    if (!installed)
        return std::nullopt;
    return FirmwareVersion::parse(*installed);
}

} // namespace

PackageVerdict model(const FirmwareEntry &entry, const QString &connectedModel)
{
    if (entry.models.contains(connectedModel))
        return verdict(entry, PackageCheck::None, QString());
    return verdict(entry, PackageCheck::Model,
                   QStringLiteral("the instrument is an %1, and the image is for %2")
                           .arg(LineText::quoted(connectedModel),
                                entry.models.join(QStringLiteral(", "))));
}

// Refuses a downgrade: with 1.0.7 installed, 1.0.6 is refused and 1.0.7 itself passes, as an equal
// version counts as no downgrade. `allowDowngrade` skips this check entirely, even for an unknown
// installed version.
PackageVerdict version(const FirmwareEntry &entry, const std::optional<QString> &installed,
                       bool allowDowngrade)
{
    if (allowDowngrade)
        return verdict(entry, PackageCheck::None, QString());
    const std::optional<FirmwareVersion> current = known(installed);
    if (!current) {
        // Passing here is not the final word: minimumVersion() refuses an unknown installed
        // version whenever the entry names a minimum, and its reason is the more specific one.
        // Without a minimum nothing later would stop the update, so it is refused below.
        if (!entry.minimumVersion.isEmpty())
            return verdict(entry, PackageCheck::None, QString());
        return verdict(entry, PackageCheck::Version,
                       QStringLiteral("the installed version is unknown, so %1 may be a "
                                      "downgrade, which was not allowed")
                               .arg(LineText::quoted(entry.label)));
    }
    const std::optional<FirmwareVersion> offered = FirmwareVersion::parse(entry.label);
    if (offered && FirmwareVersion::compare(*offered, *current) >= 0)
        return verdict(entry, PackageCheck::None, QString());
    return verdict(entry, PackageCheck::Version,
                   QStringLiteral("%1 is older than the installed %2, and a downgrade was not "
                                  "allowed")
                           .arg(LineText::quoted(entry.label), LineText::quoted(*installed)));
}

// Takes no account of `allowDowngrade`, so permission to downgrade never lifts an entry's minimum.
// The minimum itself is accepted: for 1.0.6, an installed 1.0.6 passes. A minimum that does not
// parse refuses the entry.
PackageVerdict minimumVersion(const FirmwareEntry &entry, const std::optional<QString> &installed)
{
    if (entry.minimumVersion.isEmpty())
        return verdict(entry, PackageCheck::None, QString());
    const std::optional<FirmwareVersion> minimum = FirmwareVersion::parse(entry.minimumVersion);
    const std::optional<FirmwareVersion> current = known(installed);
    if (!current)
        return verdict(entry, PackageCheck::MinimumVersion,
                       QStringLiteral("the installed version is unknown, and the image goes "
                                      "only over %1 or later")
                               .arg(LineText::quoted(entry.minimumVersion)));
    if (minimum && FirmwareVersion::compare(*current, *minimum) >= 0)
        return verdict(entry, PackageCheck::None, QString());
    return verdict(
            entry, PackageCheck::MinimumVersion,
            QStringLiteral("the installed %1 is older than %2, the oldest the image goes "
                           "over")
                    .arg(LineText::quoted(*installed), LineText::quoted(entry.minimumVersion)));
}

PackageVerdict all(const FirmwareEntry &entry, const QString &connectedModel,
                   const std::optional<QString> &installed, bool allowDowngrade)
{
    // All three verdicts are worked out before the loop starts, and the order of the list decides
    // which failure is reported: a wrong model comes before any version problem.
    for (const PackageVerdict &check :
         { model(entry, connectedModel), version(entry, installed, allowDowngrade),
           minimumVersion(entry, installed) }) {
        if (!check.isAccepted())
            return check;
    }
    return verdict(entry, PackageCheck::None, QString());
}

} // namespace InstrumentChecks
