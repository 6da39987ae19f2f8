/*
 * Measures the firmware images embedded in the program and lists them as a table or as JSON lines.
 * The first request reads and hashes the whole catalogue, whichever entry it asks for, and later
 * requests are answered from that list. An image that could not be read on that first pass
 * therefore stays unreadable for the rest of the run.
 */
#include "firmwareimages.h"

#include "reporter.h"
#include "session/outcome.h"
#include "updater/serialupdater.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

namespace {

FirmwareImage measure(int index)
{
    // The size starts at -1 and is set after both the open and the hashing have succeeded. An
    // early return thus still carries the label and the resource, while isReadable() is false.
    FirmwareImage image;
    image.label = SerialUpdater::_binaryFiles.value(index);
    image.resource = SerialUpdater::_binaryFilesURL.value(index);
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

FirmwareImage firmwareImage(int index)
{
    static const QList<FirmwareImage> measured = [] {
        QList<FirmwareImage> images;
        for (int i = 0; i < SerialUpdater::_binaryFiles.size(); ++i)
            images << measure(i);
        return images;
    }();
    // An index outside the catalogue gives a default record: empty label, size -1.
    return measured.value(index);
}

QList<FirmwareImage> firmwareImages()
{
    QList<FirmwareImage> images;
    for (int i = 0; i < SerialUpdater::_binaryFiles.size(); ++i)
        images << firmwareImage(i);
    return images;
}

int listImages(bool json)
{
    QList<QStringList> rows { { "LABEL", "BYTES", "SHA-256", "RESOURCE" } };
    for (const FirmwareImage &image : firmwareImages()) {
        if (json) {
            QJsonObject object { { "event", "image" },
                                 { "label", image.label },
                                 { "resource", image.resource } };
            // An unreadable image has neither key in JSON; the table shows "-" and "unreadable"
            // instead.
            if (image.isReadable()) {
                object.insert("size", image.size);
                object.insert("sha256", image.sha256);
            }
            std::fputs(
                    QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(),
                    stdout);
            continue;
        }
        rows << QStringList {
            image.label, image.isReadable() ? QString::number(image.size) : QStringLiteral("-"),
            image.isReadable() ? image.sha256 : QStringLiteral("unreadable"), image.resource
        };
    }
    if (!json)
        std::fputs(qPrintable(Report::alignedColumns(rows)), stdout);
    std::fflush(stdout);
    // Unreadable images do not change the exit code.
    return exitCode(Outcome::Success);
}
