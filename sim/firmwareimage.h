#pragma once

#include <QByteArray>
#include <QString>

namespace rq4x0sim {

// Every firmware image carries its version label as ASCII at a fixed place: a 16-byte field at
// byte offset 1024, padded with NUL bytes ("1.0.6S\0\0...").
constexpr qsizetype kLabelOffset = 1024; // bytes from the start of the image
constexpr qsizetype kLabelFieldSize = 16; // bytes

// What an instrument reports after installing an image that carries no readable label.
inline const QString kUnknownVersion = QStringLiteral("unknown");

// The version label stored in `image`, or an empty string when the field is missing (image too
// short, label cut off by the end of the image), empty, or holds anything but printable ASCII.
QString versionLabelOf(const QByteArray &image);

// A reproducible image for tests and demos: `size` pseudo-random bytes drawn from `seed`, with
// `label` (at most 16 bytes) written into the label field when the image is long enough.
QByteArray makeFirmwareImage(qsizetype size, const QByteArray &label, quint32 seed = 1);

} // namespace rq4x0sim
