#pragma once

#include <QList>
#include <QString>

// A firmware image built into the program, as a record of an update names it: its label, where
// it is embedded, and its size and SHA-256 measured from the embedded bytes themselves, so that
// they always describe what is actually sent.
struct FirmwareImage
{
    QString label; // "1.0.6"
    QString resource; // ":/binary/rq460.bin"
    qint64 size = -1; // bytes; -1 when the resource cannot be read
    QString sha256; // lower-case hex

    bool isReadable() const { return size >= 0; }
};

// Entry `index` of the engine's firmware catalogue; measured once, on first use.
FirmwareImage firmwareImage(int index);
QList<FirmwareImage> firmwareImages();

// The `images` command: one line (or JSON object) per built-in image. Returns the exit code.
int listImages(bool json);
