#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// A firmware version as the instrument reports it and a package's manifest names it: numbers
// separated by dots, and perhaps a letter suffix that names a variant of the same number
// ("1.0.6S" beside "1.0.6").
struct FirmwareVersion
{
    QList<quint32> numbers; // 1, 0, 6
    QString variant; // "S"; empty for none

    // "1.0.7", "2", "1.0.6S"; nothing for anything else ("", "v1", "1..2", "1.0-rc1").
    static std::optional<FirmwareVersion> parse(QStringView text);

    // By the numbers alone, a missing part counting as 0 ("1.0" and "1.0.0" are the same): a
    // variant is neither older nor newer than its number. Negative, zero or positive.
    static int compare(const FirmwareVersion &a, const FirmwareVersion &b);
};

// As compare(), for two texts; nothing when either is no version.
std::optional<int> compareVersions(QStringView a, QStringView b);
