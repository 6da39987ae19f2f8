#pragma once

#include "firmware/catalogue.h"
#include "firmware/package.h"

#include <QString>

#include <optional>

// The checks that compare an image with the connected instrument, after the package's own and
// before the instrument is asked to do anything. Only a version taken from a well-formed reply
// decides: a caller that has none passes nothing, and a text that is no version counts as none.
namespace InstrumentChecks {

// 6: the connected model ("RQ-460", as the instrument's title shows it) is one of the entry's.
PackageVerdict model(const FirmwareEntry &entry, const QString &connectedModel);

// 7: the entry's version is not older than the installed one, unless a downgrade is allowed. A
// letter suffix ("1.0.6S") is a variant of its number, neither older nor newer. With the
// installed version unknown, the entry may be a downgrade, so it needs that permission too;
// unless it has a minimumVersion, which refuses it at check 8 whatever is allowed.
PackageVerdict version(const FirmwareEntry &entry, const std::optional<QString> &installed,
                       bool allowDowngrade);

// 8: the installed version is not older than the entry's minimumVersion; no permission
// overrides it, and an unknown installed version fails it.
PackageVerdict minimumVersion(const FirmwareEntry &entry, const std::optional<QString> &installed);

// 6, 7 and 8 in order: the first that fails, or accepted.
PackageVerdict all(const FirmwareEntry &entry, const QString &connectedModel,
                   const std::optional<QString> &installed, bool allowDowngrade);

} // namespace InstrumentChecks
