#pragma once

#include <QList>
#include <QString>

// The firmware images built into the program, as the window lists them and a record of an
// update names them: the label the instrument reports after the update, where the image is
// embedded, and its size and SHA-256 measured from the embedded bytes themselves, so that they
// always describe what is actually sent.
struct FirmwareImage
{
    QString label; // "1.0.6"
    QString resource; // ":/binary/rq460.bin"
    qint64 size = -1; // bytes; -1 when the resource cannot be read
    QString sha256; // lower-case hex

    bool isReadable() const { return size >= 0; }
};

namespace FirmwareCatalogue {

// The built-in images' labels and resource paths, in the order the window lists them. Safe to
// call during static initialisation: the engine's class-wide lists are made from them.
QStringList builtInLabels();
QStringList builtInResources();

} // namespace FirmwareCatalogue

// Entry `index` of the built-in images, measured once, on first use; an unreadable entry (size
// -1, no hash) for an index out of range.
FirmwareImage firmwareImage(int index);
QList<FirmwareImage> firmwareImages();
