/*
 * The build platform picks the naming; only under the macOS one must a name contain "cu." to pass.
 */
#include "serial/devicenaming.h"

DeviceNaming hostDeviceNaming()
{
#ifdef Q_OS_MACOS
    return DeviceNaming::CallUpAndDialIn;
#else
    return DeviceNaming::CallUpOnly;
#endif
}

bool isCallUpDevice(const QString &portName, DeviceNaming naming)
{
    if (naming == DeviceNaming::CallUpOnly)
        return true;
    return portName.contains(QLatin1String("cu."), Qt::CaseInsensitive);
}
