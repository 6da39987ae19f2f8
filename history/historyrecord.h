#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// What the history keeps of one unit: who, where, what was written and how it ended. The callers
// fill it; the store knows nothing of the engine or the session. A value that was not known is
// left empty (a null QString, an invalid QDateTime, an unset optional, an empty list) and is
// stored as NULL, never as an empty text.
struct HistoryRecord
{
    QUuid id; // the row's key, made by the caller once per unit (QUuid::createUuid())

    QDateTime started; // UTC, to the millisecond
    QDateTime ended;
    std::optional<double> seconds;

    QString host;
    QString stationName;
    QString operatorName;
    QString command; // "window", "update", "recover" or "station"

    std::optional<int> slot; // a station's slot, from 1
    QString port;
    QString byPath; // the port's /dev/serial/by-path name
    QString byId; // the port's /dev/serial/by-id name
    QString usbSerial; // the USB adapter's own serial number

    QString model;
    QString serial; // the instrument's serial number
    QString versionBefore;
    QString versionAfter;

    QString firmwareLabel;
    QString firmwareSource; // "built-in" or "package"
    QString firmwareFile; // the package file, for a package
    QString firmwareSha256;
    QString signerKeyId;
    QString pace;

    QString outcome; // the outcome's name; "begun" until the unit's end is written
    std::optional<int> exitCode;
    std::optional<bool> inBootloader;

    // What each check found.
    std::optional<int> blocksEchoedRight; // blocks whose echo matched...
    std::optional<int> blocksTotal; // ...out of the image's blocks
    std::optional<int> statusByte; // the bootloader's status byte after the image, 0 to 255
    std::optional<bool> restartAcknowledged;
    QString versionReadBack; // the version the restarted instrument reported

    QStringList errors;
    QString programVersion;
};

// The outcome a row has from begin() until its end is written.
inline constexpr char kBegunOutcome[] = "begun";
