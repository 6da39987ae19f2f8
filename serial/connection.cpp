#include "serial/serialportio.h"

void SerialPortIO::openPort() { }

bool SerialPortIO::connectInstrument()
{
    return false;
}

void SerialPortIO::closePort() { }

void SerialPortIO::openUpdatePort() { }

bool SerialPortIO::startBootloader()
{
    return false;
}
