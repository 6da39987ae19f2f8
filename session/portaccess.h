#pragma once

#include <QSerialPort>
#include <QString>

// Why a port cannot be opened, in words that say which port and what to do about it.

// Why `port` can never be a serial port ("/tmp/x is not a serial port (a regular file)."), so
// that retrying its open is pointless; an empty string when it may be one, which includes a
// path that does not exist yet (a USB adapter can take a moment to appear).
QString notASerialPort(const QString &port);

// The connection failure `engineText` ("Failed to connect to instrument!", a line break, the
// system's reason) with the port named before the reason, and for a refused access how to get
// it. `error` and `errorString` are the port's own after the last attempt.
QString openFailureText(const QString &port, const QString &engineText,
                        QSerialPort::SerialPortError error, const QString &errorString);
