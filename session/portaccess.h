#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringList>

// Why a port cannot be opened, in words that say which port and what to do about it.

// Why opening `port` now is pointless, so that the open attempts are not worth their 4.5 s: the
// path does not exist ("Failed to connect to instrument!", then why), or it can never be a serial
// port ("/tmp/x is not a serial port (a regular file)."). An empty string when it may be one.
// For the first connection only: a port that is re-enumerating is missing for a while.
QString notASerialPort(const QString &port);

// The connection failure `engineText` ("Failed to connect to instrument!", a line break, the
// system's reason) with the port named before the reason: for a port that another program holds,
// that it is in use and by whom, and for a refused access how to get it. `error` and
// `errorString` are the port's own after the last attempt.
QString openFailureText(const QString &port, const QString &engineText,
                        QSerialPort::SerialPortError error, const QString &errorString);

// The other processes that have the device behind `port` open, as "rq4x0-update, process 4242", as
// far as the system lets this process see them (its own user's, or every one for root). Empty
// where it cannot tell.
QStringList portHolders(const QString &port);
