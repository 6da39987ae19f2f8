/*
 * Lists the built-in firmware images in one pass, either as one compact JSON object per line,
 * written as it goes, or as a table printed after the loop, because column widths depend on every
 * row. An image that cannot be read is still listed, and the exit code is success all the same.
 */
#include "commands/images.h"

#include "firmware/catalogue.h"
#include "reports/reporter.h"
#include "session/outcome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

int listImages(bool json)
{
    QList<QStringList> rows { { "LABEL", "BYTES", "SHA-256", "RESOURCE" } };
    for (const FirmwareImage &image : firmwareImages()) {
        if (json) {
            QJsonObject object { { "event", "image" },
                                 { "label", image.label },
                                 { "resource", image.resource } };
            // Both keys are left out for an unreadable image, where the table shows "-" and
            // "unreadable".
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
    return exitCode(Outcome::Success);
}
