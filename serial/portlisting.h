#pragma once

#include "serial/instrumentmodels.h"

#include <QSerialPortInfo>
#include <QString>
#include <QtGlobal>

// What discovery needs to know about one port, as the system reports it. The program fills it
// from QSerialPortInfo; a test can fill it from a table.
struct PortDescription
{
    QString portName; // short device name, e.g. "cu.usbmodem14101" or "ttyACM0"
    QString description;
    quint16 vendorId = 0; // 0 when the port has no USB identifiers
    quint16 productId = 0;
};

PortDescription describePort(const QSerialPortInfo &info);

// The model whose USB identifiers the port carries, or nullptr.
const InstrumentModel *portModel(const PortDescription &port);
PortKind classifyPort(const PortDescription &port);

// The text a listed port shows in the port list: its position, its device name, and the model
// name or the port's description.
QString portLabel(int position, const QString &portName, const QString &modelOrDescription);
