/*
 * Reduces a system port entry to a plain record, sorts that record into a kind and builds the
 * label shown for it.
 */
#include "serial/portlisting.h"

#include "serial/serialportio.h"

PortDescription describePort(const QSerialPortInfo &info)
{
    return { info.portName(), info.description(), info.vendorIdentifier(),
             info.productIdentifier() };
}

PortKind classifyPort(const PortDescription &port)
{
    // The identifiers are compared in their text form, which is how they are kept.
    const QByteArray vendor = QByteArray::number(port.vendorId, 16);
    const QByteArray product = QByteArray::number(port.productId, 16);
    if (vendor == SerialPortIO::VID_TAVRIX && product == SerialPortIO::PID_RQ410)
        return PortKind::RQ410;
    if (vendor == SerialPortIO::VID_TAVRIX && product == SerialPortIO::PID_RQ460)
        return PortKind::RQ460;
    // Also reached by the maker's vendor with another product: "cu.usbserial-10" becomes
    // SerialAdapter, while "ttyACM0" falls through to Unlisted.
    if (port.portName.contains(QLatin1String("serial"), Qt::CaseInsensitive))
        return PortKind::SerialAdapter;
    return PortKind::Unlisted;
}

QString portLabel(int position, const QString &portName, const QString &modelOrDescription)
{
    // Position 0, "ttyACM0" and "RQ-410" give "0 - ttyACM0 RQ-410".
    return QString::number(position) + QLatin1String(" - ") + portName + QLatin1Char(' ')
            + modelOrDescription;
}
