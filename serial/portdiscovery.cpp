#include "serial/serialportio.h"

namespace {

// The table a test put in place of the system's ports, with the naming it stands for.
struct TestPorts
{
    QList<PortDescription> ports;
    DeviceNaming naming;
};

std::optional<TestPorts> &testPorts()
{
    static std::optional<TestPorts> ports;
    return ports;
}

DeviceNaming discoveryNaming()
{
    return testPorts() ? testPorts()->naming : hostDeviceNaming();
}

} // namespace

void SerialPortIO::setPortsForTesting(std::optional<QList<PortDescription>> ports,
                                      DeviceNaming naming)
{
    if (ports)
        testPorts() = TestPorts { *std::move(ports), naming };
    else
        testPorts().reset();
}

bool SerialPortIO::findUSBSerialPort()
{
    _portNames.clear();
    _ports.clear();

    QList<QSerialPortInfo> infos;
    QList<PortDescription> ports;
    if (testPorts()) {
        ports = testPorts()->ports;
        infos.resize(ports.size());
    } else {
        infos = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &info : std::as_const(infos))
            ports.append(describePort(info));
    }

    // Enumeration order is kept: the instruments (labelled with their model's title) are not
    // moved ahead of other adapters (labelled with their description).
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const PortDescription &port = ports.at(i);
        if (const InstrumentModel *model = portModel(port))
            listPort(port, infos.at(i), model->title);
        else if (classifyPort(port) == PortKind::SerialAdapter)
            listPort(port, infos.at(i), port.description);
    }

    // With a single candidate the user can connect without choosing; an open connection keeps
    // its port.
    if (_ports.size() != 1 || _serialPort.isOpen())
        return false;
    setSelectedPortIndex(0);
    _serialPort.setPortName(_ports.first().portName());
    return true;
}

void SerialPortIO::append4X0(const QSerialPortInfo &serialPortInfo, const QString &name)
{
    listPort(describePort(serialPortInfo), serialPortInfo, name);
}

void SerialPortIO::appendPortInfo(const QSerialPortInfo &serialPortInfo)
{
    listPort(describePort(serialPortInfo), serialPortInfo, serialPortInfo.description());
}

// The one place that lists a port: every candidate announces a change, also one that is not
// listed because it is the dial-in twin of a device.
void SerialPortIO::listPort(const PortDescription &port, const QSerialPortInfo &info,
                            const QString &modelOrDescription)
{
    if (isCallUpDevice(port.portName, discoveryNaming())) {
        _portNames.append(portLabel(int(_portNames.size()), port.portName, modelOrDescription));
        _ports.append(info);
    }
    emit portNamesChanged();
}

void SerialPortIO::updateSelectedPort()
{
    choosePort();
}

// Gives the port object the port the user chose. False, and the port object untouched, when
// manual mode is off and the selection is no entry of the list.
bool SerialPortIO::choosePort()
{
    if (_manualEnabled) {
        _serialPort.setPortName(_manualPortName);
        return true;
    }
    if (_selectedPortIndex < 0 || _selectedPortIndex >= _ports.size())
        return false;
    _serialPort.setPort(_ports.at(_selectedPortIndex));
    return true;
}
