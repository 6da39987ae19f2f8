/*
 * Turns version texts into numbers and a variant, and orders two versions by the numbers. One
 * pattern decides what a version is: a text it does not match in full gives no value, and
 * compareVersions() then gives none either.
 */
#include "firmware/version.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Nine digits a part keeps every number within 32 bits; no instrument counts that far.
const QRegularExpression &versionPattern()
{
    // Anchored at the very end: "$" alone would let a final line feed through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
            QStringLiteral("([0-9]{1,9}(?:\\.[0-9]{1,9}){0,7})([A-Za-z]{0,8})")));
    return pattern;
}

} // namespace

std::optional<FirmwareVersion> FirmwareVersion::parse(QStringView text)
{
    const QRegularExpressionMatch match = versionPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    FirmwareVersion version;
    // For "1.0.6S" the first capture is "1.0.6" and gives 1, 0, 6. toUInt() cannot fail here, as
    // the pattern lets through one to nine digits a part.
    for (QStringView part : match.capturedView(1).split(QLatin1Char('.')))
        version.numbers.append(part.toUInt());
    version.variant = match.captured(2);
    return version;
}

int FirmwareVersion::compare(const FirmwareVersion &a, const FirmwareVersion &b)
{
    const qsizetype parts = std::max(a.numbers.size(), b.numbers.size());
    for (qsizetype i = 0; i < parts; ++i) {
        // For "1.2" against "1.2.1" the third turn compares 0 with 1 and gives -1.
        const quint32 left = a.numbers.value(i, 0);
        const quint32 right = b.numbers.value(i, 0);
        if (left != right)
            return left < right ? -1 : 1;
    }
    return 0;
}

std::optional<int> compareVersions(QStringView a, QStringView b)
{
    const std::optional<FirmwareVersion> left = FirmwareVersion::parse(a);
    const std::optional<FirmwareVersion> right = FirmwareVersion::parse(b);
    if (!left || !right)
        return std::nullopt;
    return FirmwareVersion::compare(*left, *right);
}
