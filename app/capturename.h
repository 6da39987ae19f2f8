#pragma once

#include <QDateTime>
#include <QString>

// The names of the window's capture files: window-SERIAL-TIME.jsonl, with SERIAL the instrument's
// serial number made safe for a file name and TIME the capture's start in UTC
// ("20270102T101500Z"). Until its end a capture is written under the same name with `.partial`
// appended, so that one cut short by a crash says so by its name. Plain functions of their
// input: the serial number comes from the instrument, and nothing it sends may lead the file out
// of its folder or hide it.
namespace CaptureName {

inline const QString kFinished = QStringLiteral(".jsonl");
inline const QString kPartial = QStringLiteral(".jsonl.partial");

// PortCapture::fileNamePart(): only [A-Za-z0-9._-] stays, any other character becomes '_', at
// most 40 of them, never a leading '.'; "unknown" for no serial number.
QString serialPart(const QString &serialNumber);
QString timePart(const QDateTime &time);
// "window-SERIAL-TIME", and "window-SERIAL-TIME-N" for the Nth of one second (N from 2).
QString baseName(const QString &serialNumber, const QDateTime &started, int nth = 1);

} // namespace CaptureName
