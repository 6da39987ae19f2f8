/*
 * Keeps the list of firmware images that can be installed, starting from a fixed table of embedded
 * ones and growing as packages are added. Each embedded image is measured by hashing its resource
 * once per process, and every new catalogue copies those results into its first entries. Packages
 * are appended after them and nothing is removed or reordered, so an index stays valid for the
 * catalogue's lifetime. Image bytes come from memory for a package and from the resource, on each
 * request, for an embedded image.
 */
#include "firmware/catalogue.h"

#include "firmware/manifest.h"
#include "firmware/package.h"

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

// On failure the label and resource are still filled in, while the size stays -1 and the hash
// empty.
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
    // Set only once hashing has succeeded, so a size of 0 or more implies that the hash is there
    // too.
    image.size = file.size();
    image.sha256 = QString::fromLatin1(hash.result().toHex());
    return image;
}

} // namespace

QString FirmwareEntry::sourceText() const
{
    if (isBuiltIn())
        return QStringLiteral("built in");
    return QStringLiteral("file, key %1").arg(signerKeyId);
}

QString FirmwareEntry::listLabel() const
{
    if (isBuiltIn())
        return label;
    return QStringLiteral("%1 (%2)").arg(label, sourceText());
}

QByteArray FirmwareEntry::imageBytes() const
{
    if (!isBuiltIn())
        return image;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Reads only the constexpr table, which needs no run-time initialisation, and opens no resource.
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

QStringList FirmwareCatalogue::builtInModels()
{
    return Manifest::knownModels();
}

FirmwareCatalogue::FirmwareCatalogue()
{
    // An unreadable image gets an entry as well, which keeps entry indexes in step with kBuiltIn.
    for (const FirmwareImage &image : firmwareImages()) {
        FirmwareEntry entry;
        entry.label = image.label;
        entry.path = image.resource;
        entry.size = image.size;
        entry.sha256 = image.sha256;
        entry.models = builtInModels();
        _entries << entry;
    }
}

FirmwareEntry FirmwareCatalogue::entry(int index) const
{
    return _entries.value(index);
}

// With the two built-in images, the first package gets index 2 and the next 3; adding the first
// again returns 2 and leaves its entry as it was. Path and hash must both match, so a file whose
// image has changed becomes a new entry.
int FirmwareCatalogue::addPackage(const FirmwarePackage &package)
{
    for (int i = 0; i < size(); ++i) {
        const FirmwareEntry &known = _entries.at(i);
        if (!known.isBuiltIn() && known.path == package.path
            && known.sha256 == package.manifest.sha256)
            return i;
    }
    FirmwareEntry entry;
    entry.label = package.manifest.version;
    entry.source = FirmwareEntry::Source::Package;
    entry.path = package.path;
    entry.size = package.image.size();
    entry.sha256 = package.manifest.sha256;
    entry.models = package.manifest.models;
    entry.minimumVersion = package.manifest.minimumVersion;
    entry.signerKeyId = package.signerKeyId;
    entry.notes = package.manifest.notes;
    entry.image = package.image;
    _entries << entry;
    return size() - 1;
}

FirmwareImage firmwareImage(int index)
{
    // The result is kept until the process ends, failures included, so the resources must be
    // available before the first call.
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
