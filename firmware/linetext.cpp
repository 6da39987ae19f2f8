/*
 * Makes outside text fit for one line of output by walking it character by character, writing the
 * risky ones as escapes and stopping at a fixed length. quoted() and escaped() share that walk and
 * differ in how they treat '"' and '\'.
 */
#include "firmware/linetext.h"

namespace LineText {

namespace {

enum class Quotes { Escaped, Kept };

bool isShownAsEscape(char32_t c, Quotes quotes)
{
    if ((c == U'"' || c == U'\\') && quotes == Quotes::Escaped)
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate: // a lone one: a pair is one character
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString shown(QStringView text, Quotes quotes)
{
    QString result;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Counts characters of the input, so an escape counts as one: 80 characters pass whole,
        // the 81st becomes the ellipsis.
        if (characters == kMaxCharacters) {
            result += QChar(0x2026);
            break;
        }
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (isShownAsEscape(c, quotes)) {
            result += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        } else {
            const char32_t one[] = { c };
            result += QString::fromUcs4(one, 1);
        }
        ++characters;
    }
    return result;
}

} // namespace

QString quoted(QStringView text)
{
    return QLatin1Char('"') + shown(text, Quotes::Escaped) + QLatin1Char('"');
}

QString escaped(QStringView text)
{
    return shown(text, Quotes::Kept);
}

} // namespace LineText
