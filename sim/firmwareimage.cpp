#include "sim/firmwareimage.h"

namespace rq4x0sim {

QString versionLabelOf(const QByteArray &image)
{
    if (image.size() <= kLabelOffset)
        return {};
    const QByteArray field = image.mid(kLabelOffset, kLabelFieldSize);
    const qsizetype end = field.indexOf('\0');
    // A label that runs into the end of the image without its padding may have lost characters.
    if (end < 0 && field.size() < kLabelFieldSize)
        return {};
    const QByteArray label = end < 0 ? field : field.left(end);
    if (label.isEmpty())
        return {};
    for (const char c : label) {
        if (c < 0x20 || c > 0x7E)
            return {};
    }
    return QString::fromLatin1(label);
}

QByteArray makeFirmwareImage(qsizetype size, const QByteArray &label, quint32 seed)
{
    QByteArray image(size, Qt::Uninitialized);
    // xorshift32: cheap, reproducible, and covers every byte value including the command bytes.
    quint32 state = seed ? seed : 0x9E3779B9u;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = char(state >> 24);
    }
    for (qsizetype i = 0; i < kLabelFieldSize && kLabelOffset + i < size; ++i)
        image[kLabelOffset + i] = i < label.size() ? label.at(i) : '\0';
    return image;
}

} // namespace rq4x0sim
