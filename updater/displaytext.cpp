#include "updater/displaytext.h"

#include <optional>

namespace {

constexpr char32_t kEllipsis = 0x2026;

// What one character of the instrument's text is shown as; nothing when it is dropped.
std::optional<char32_t> shownAs(char32_t c)
{
    if (breaksLine(c))
        return U' ';
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Surrogate:
        return char32_t(QChar::ReplacementCharacter);
    case QChar::Other_Format:
        return std::nullopt;
    default:
        return c;
    }
}

} // namespace

bool breaksLine(char32_t c)
{
    switch (c) {
    case 0x0009: // tab
    case 0x000A: // line feed
    case 0x000B: // line tabulation
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

QString displayText(QStringView text)
{
    QString shown;
    qsizetype characters = 0;
    qsizetype lastWholeEnd = 0; // where the text ends when it has to be cut
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        const std::optional<char32_t> character = shownAs(c);
        if (!character)
            continue;
        if (characters == kMaxDisplayTextLength) {
            shown.truncate(lastWholeEnd);
            shown += QChar(kEllipsis);
            return shown;
        }
        if (characters == kMaxDisplayTextLength - 1)
            lastWholeEnd = shown.size();
        const char32_t pair[] = { *character };
        shown += QString::fromUcs4(pair, 1);
        ++characters;
    }
    return shown;
}
