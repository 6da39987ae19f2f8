/*
 * Reduces a system port to the few facts discovery needs, then sorts it by USB identifiers first
 * and by device name second.
 */
#include "serial/portlisting.h"

PortDescription describePort(const QSerialPortInfo &info)
{
    return { info.portName(), info.description(), info.vendorIdentifier(),
             info.productIdentifier() };
}

const InstrumentModel *portModel(const PortDescription &port)
{
    return InstrumentModels::byUsbIds(port.vendorId, port.productId);
}

PortKind classifyPort(const PortDescription &port)
{
    if (const InstrumentModel *model = portModel(port))
        return model->portKind;
    // Case is ignored: "cu.usbserial-10" counts as an adapter, while "ttyUSB0" without a known
    // model stays unlisted.
    if (port.portName.contains(QLatin1String("serial"), Qt::CaseInsensitive))
        return PortKind::SerialAdapter;
    return PortKind::Unlisted;
}

QString portLabel(int position, const QString &portName, const QString &modelOrDescription)
{
    // Position 0 gives "0 - ttyACM0 " and then the title.
    return QString::number(position) + QLatin1String(" - ") + portName + QLatin1Char(' ')
            + modelOrDescription;
}
