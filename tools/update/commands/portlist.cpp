/*
 * Prints serial ports in one of two views. The short one repeats the labels that the window's own
 * discovery offers; the full one goes through every port Qt reports, classifies it and adds its
 * identifiers and stable links. In both, JSON is written one object per line as ports are met,
 * while the full view's table waits until all rows are known so that its columns can be aligned.
 * Finding no port is not an error: the exit code is still success.
 */
#include "commands/portlist.h"

#include "reports/reporter.h"
#include "serial/instrumentmodels.h"
#include "serial/portlisting.h"
#include "serial/serialportio.h"
#include "session/outcome.h"
#include "session/portidentity.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <QStringList>

#include <cstdio>

namespace {

// Does not flush; listPorts does so once, before each of its returns.
void out(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
}

void outJson(const QJsonObject &object)
{
    out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// Four lowercase hex digits, padded with zeros: 0x483 becomes "0483". `present` tells a missing
// identifier ("-") from one that is really 0 ("0000").
QString hexId(bool present, quint16 id)
{
    return present ? QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')) : QStringLiteral("-");
}

// The model table is asked first, so an instrument's kind is named by its title there. The switch
// has no default, which lets the compiler warn when a new PortKind is not handled. An empty result
// means no name: "-" in the table, an empty string in JSON.
QString kindName(PortKind kind)
{
    for (const InstrumentModel *model : InstrumentModels::kAll)
        if (model->portKind == kind)
            return model->title;
    switch (kind) {
    case PortKind::RQ410:
    case PortKind::RQ460:
        break;
    case PortKind::SerialAdapter:
        return QStringLiteral("serial adapter");
    case PortKind::Unlisted:
        break;
    }
    return QString();
}

} // namespace

int listPorts(bool all, bool json, const QString &byIdFolder, const QString &byPathFolder)
{
    if (!all) {
        // Exactly what the window's port box offers: SerialPortIO's own discovery.
        const SerialPortIO io;
        for (const QString &label : io.portNames()) {
            if (json)
                outJson({ { "event", "port" }, { "label", label } });
            else
                out(label);
        }
        // Said on standard error, so that standard output stays empty for a script reading labels.
        // With --json nothing is said at all.
        if (!json && io.portNames().isEmpty())
            std::fputs("No RQ-460/410's found\n", stderr);
        std::fflush(stdout);
        return exitCode(Outcome::Success);
    }

    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    QList<QStringList> rows { { "PORT", "VID", "PID", "SERIAL", "DESCRIPTION", "KIND", "BY-PATH",
                                "BY-ID" } };
    const auto orDash = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    for (const QSerialPortInfo &info : infos) {
        const PortDescription port = describePort(info);
        const QString kind = kindName(classifyPort(port));
        // The by-id link keeps its name whichever ttyACM number the instrument gets next time.
        const QString stablePath = byIdPath(info.systemLocation(), byIdFolder);
        // The by-path link names the USB position: a fixture slot, whatever is plugged into it.
        const QString positionPath =
                byPathFolder.isEmpty() ? QString() : byIdPath(info.systemLocation(), byPathFolder);
        if (json) {
            QJsonObject object { { "event", "port" },
                                 { "port", port.portName },
                                 { "path", info.systemLocation() },
                                 { "description", port.description },
                                 { "manufacturer", info.manufacturer() },
                                 { "kind", kind } };
            // Identifiers, serial number and links are left out when the port has none, whereas
            // description, manufacturer and kind are always present, if need be as empty strings.
            if (info.hasVendorIdentifier())
                object.insert("vendorId", hexId(true, port.vendorId));
            if (info.hasProductIdentifier())
                object.insert("productId", hexId(true, port.productId));
            if (!info.serialNumber().isEmpty())
                object.insert("serialNumber", info.serialNumber());
            if (!positionPath.isEmpty())
                object.insert("byPath", positionPath);
            if (!stablePath.isEmpty())
                object.insert("byId", stablePath);
            outJson(object);
            continue;
        }
        // The cells must stay in the order of the header row above. When no by-path folder was
        // given, that column holds "-".
        rows << QStringList { info.systemLocation(),
                              hexId(info.hasVendorIdentifier(), port.vendorId),
                              hexId(info.hasProductIdentifier(), port.productId),
                              orDash(info.serialNumber()),
                              orDash(port.description),
                              orDash(kind),
                              orDash(positionPath),
                              orDash(stablePath) };
    }
    if (!json)
        std::fputs(qPrintable(Report::alignedColumns(rows)), stdout);
    std::fflush(stdout);
    return exitCode(Outcome::Success);
}
