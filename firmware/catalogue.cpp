#include "firmware/catalogue.h"

#include <QCryptographicHash>
#include <QFile>

#include <iterator>

namespace {

struct BuiltIn
{
    const char *label;
    const char *resource;
};

// The images the program carries (qml/binary/, the resource collection "firmware").
constexpr BuiltIn kBuiltIn[] = {
    { "1.0.6", ":/binary/rq460.bin" },
    { "1.0.6S", ":/binary/rq460S.bin" },
};

FirmwareImage measure(const BuiltIn &entry)
{
    FirmwareImage image;
    image.label = QString::fromLatin1(entry.label);
    image.resource = QString::fromLatin1(entry.resource);
    QFile file(image.resource);
    if (!file.open(QIODevice::ReadOnly))
        return image;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return image;
    image.size = file.size();
    image.sha256 = QString::fromLatin1(hash.result().toHex());
    return image;
}

} // namespace

QStringList FirmwareCatalogue::builtInLabels()
{
    QStringList labels;
    for (const BuiltIn &entry : kBuiltIn)
        labels << QString::fromLatin1(entry.label);
    return labels;
}

QStringList FirmwareCatalogue::builtInResources()
{
    QStringList resources;
    for (const BuiltIn &entry : kBuiltIn)
        resources << QString::fromLatin1(entry.resource);
    return resources;
}

FirmwareImage firmwareImage(int index)
{
    static const QList<FirmwareImage> measured = [] {
        QList<FirmwareImage> images;
        for (const BuiltIn &entry : kBuiltIn)
            images << measure(entry);
        return images;
    }();
    return measured.value(index);
}

QList<FirmwareImage> firmwareImages()
{
    QList<FirmwareImage> images;
    for (int i = 0; i < int(std::size(kBuiltIn)); ++i)
        images << firmwareImage(i);
    return images;
}
