#pragma once

// A firmware image of a few blocks for the engine to send instead of the catalogue's 287: what
// happens at the end of an image (the short last block, the status byte after its echo, the
// restart) or at an echo shows on three blocks as well as on the whole image, in a fraction of a
// second instead of the ten seconds or more that a whole image takes at a test's tick.
#include "sim/firmwareimage.h"
#include "updater/serialupdater.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

// Two whole blocks of 512 bytes and a short last one of 276, as the real images end on a short
// block (224 bytes).
constexpr qint64 kCutDownImageSize = 1300; // bytes
constexpr int kCutDownLastBlock = 2; // the index of its short last block

// The simulator's reproducible image of `size` bytes, with a label an instrument can report.
inline QByteArray cutDownImage(qint64 size = kCutDownImageSize)
{
    return rq4x0sim::makeFirmwareImage(size, "1.0.6");
}

// Writes `image` into `folder` and has `updater` send it from there; false if it could not be
// written.
inline bool sendImageInstead(SerialUpdater &updater, const QString &folder, const QByteArray &image)
{
    QFile file(QDir(folder).filePath(QStringLiteral("cutdown.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return false;
    file.close();
    updater.setImagePathForTesting(file.fileName());
    return true;
}
