#pragma once

// What the connection tests share: an instrument on a simulated port under a name of its own
// (tests run side by side), a SerialPortIO aimed at it by hand and connected, and the evidence the
// instrument keeps of what reached it.
#include "serial/serialportio.h"
#include "sim/simulator.h"

#include <QElapsedTimer>
#include <QList>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

inline rq4x0sim::Options unpacedOn(const QTemporaryDir &dir, rq4x0sim::Options options = {})
{
    options.linkPath = dir.filePath(QStringLiteral("ttyRQ460"));
    options.paced = false;
    return options;
}

// The instrument's port name does not exist until start().
struct SimulatedInstrument
{
    explicit SimulatedInstrument(rq4x0sim::Options options = {})
        : sim(unpacedOn(dir, std::move(options)))
    { }
    bool start()
    {
        QString error;
        if (!sim.start(&error))
            qWarning() << "simulator:" << error;
        return sim.isRunning();
    }
    QString path() const { return sim.portPath(); }

    QTemporaryDir dir;
    rq4x0sim::Simulator sim;
};

inline void aimAt(SerialPortIO &io, const QString &portName)
{
    io.setManualEnabled(true);
    io.setManualPortName(portName);
}

// Aims `io` at `portName` and connects, at the rate of `baudRateIndex` when one is given; true
// once it is connected.
inline bool connectTo(SerialPortIO &io, const QString &portName, int baudRateIndex = -1)
{
    aimAt(io, portName);
    if (baudRateIndex >= 0)
        io.setBaudRateIndex(baudRateIndex);
    io.openPort();
    return io.connected();
}

// The host's line speed when the instrument last received `marker`, 0 if it never did.
inline int baudSeenFor(const rq4x0sim::Simulator &sim, const QByteArray &marker)
{
    const QList<rq4x0sim::LogEntry> log = sim.log();
    for (auto entry = log.crbegin(); entry != log.crend(); ++entry) {
        if (entry->direction == rq4x0sim::LogEntry::Direction::In && entry->bytes.contains(marker))
            return entry->baud;
    }
    return 0;
}

// Sends `marker` through the port and returns the line speed the instrument saw it at.
inline int sendAndSeeBaud(SerialPortIO &io, const rq4x0sim::Simulator &sim,
                          const QByteArray &marker)
{
    if (io.serialport()->write(marker) != marker.size())
        return 0;
    QElapsedTimer clock;
    clock.start();
    while (baudSeenFor(sim, marker) == 0 && clock.elapsed() < 5000)
        QTest::qWait(10);
    return baudSeenFor(sim, marker);
}

// When each open attempt failed, in ms since the log was made: the port reports an error while
// it is still closed only for a failed open.
class AttemptLog : public QObject
{
public:
    explicit AttemptLog(QSerialPort *port)
    {
        _clock.start();
        QObject::connect(port, &QSerialPort::errorOccurred, this,
                         [this, port](QSerialPort::SerialPortError error) {
                             if (error != QSerialPort::NoError && !port->isOpen())
                                 failures.append(_clock.elapsed());
                         });
    }
    qint64 elapsed() const { return _clock.elapsed(); }
    // Errors closer together than `ms` count as one attempt.
    void mergeWithin(qint64 ms)
    {
        QList<qint64> merged;
        for (qint64 at : std::as_const(failures)) {
            if (merged.isEmpty() || at - merged.constLast() >= ms)
                merged.append(at);
        }
        failures = merged;
    }
    QList<qint64> failures;

private:
    QElapsedTimer _clock;
};
