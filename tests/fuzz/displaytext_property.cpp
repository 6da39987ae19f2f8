// One input, any bytes, as text from the instrument, decoded both as UTF-8 and as raw UTF-16 (so
// that lone surrogates come too). What is shown of it never holds a control or format character
// or a line break, never passes its length, and is shown the same when shown again.
#include "session/plaintext.h"
#include "updater/displaytext.h"

#include <QByteArrayList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void broken(const char *what, const QString &text)
{
    std::fprintf(stderr, "property broken: %s: %s\n", what, text.toUtf8().toHex().constData());
    std::abort();
}

void checkShown(const QString &text)
{
    const QString shown = displayText(text);
    qsizetype characters = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        char32_t c = shown.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(shown.at(i), shown.at(i + 1));
            ++i;
        }
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Other_Surrogate || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            broken("a control, format or line character shown", text);
        ++characters;
    }
    if (characters > kMaxDisplayTextLength)
        broken("longer than the display length", text);
    if (displayText(shown) != shown)
        broken("shown differently when shown again", text);

    const QString line = PlainText::oneLine(text);
    if (line.contains(QLatin1Char('\n')))
        broken("a line break in one line", text);
    if (PlainText::oneLine(line) != line)
        broken("one line made differently again", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    checkShown(QString::fromUtf8(bytes, qsizetype(size)));
    QString utf16(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(utf16.data(), bytes, (size / 2) * 2);
    checkShown(utf16);

    if (size >= sizeof(double)) {
        double seconds;
        std::memcpy(&seconds, bytes, sizeof seconds);
        // The durations a run can have: a negative one is a clock's fault and shows as 0s.
        if (seconds > -1e9 && seconds < 1e9 && !PlainText::duration(seconds).endsWith('s'))
            broken("a duration without its unit", PlainText::duration(seconds));
    }
    return 0;
}

QByteArrayList fuzzSeeds()
{
    return {
        "RQ-460",
        "1.0.6S",
        "46001\r\n\t",
        "\xe2\x80\xae"
        "evil\xe2\x80\xac",
        "\x1b[2J\x07",
        QByteArray(200, 'A') + "\xf0\x9f\x98\x80",
        "\xed\xa0\x80\xed\xb0\x80",
        "line\nnext\n\n",
        QByteArray("\x00\xd8\x41\x00", 4),
    };
}
