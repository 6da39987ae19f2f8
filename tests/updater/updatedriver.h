/*
 * Joins a simulator, a serial port, the updater and the course into one object for a test.
 * Construction starts the simulator, opens its port, hands that same port to the updater and
 * connects the recorder. From then on the updater's signals fill one list, which the query methods
 * search by name. A failed start or open does not stop construction, so a test has to check
 * started and opened first.
 */
#pragma once

// Runs SerialUpdater's update against the simulator through the window's course (UpdateCourse):
// on updateStarted the port is reopened at the bootloader's line speed and startUpdate() follows;
// every notification the window would see is recorded in order. The test asks the queries
// itself.
#include "serial/serialportio.h"
#include "session/updatecourse.h"
#include "sim/simulator.h"
#include "updater/serialupdater.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

// Lets a Fault travel in a QVariant, which is how a QtTest data table stores its columns.
Q_DECLARE_METATYPE(rq4x0sim::Fault)

// A fault for the simulator to inject, in one expression for a table row.
inline rq4x0sim::Fault fault(rq4x0sim::Fault::Kind kind, rq4x0sim::Step step,
                             int block = rq4x0sim::Fault::kAnyBlock, std::optional<int> param = {},
                             QByteArray bytes = {})
{
    rq4x0sim::Fault f(kind, step, block);
    // Assigned even when left out, so the defaults replace what the constructor set: no param and
    // empty bytes.
    f.param = param;
    f.bytes = bytes;
    return f;
}

struct Notification
{
    QString name;
    QString value;
    qint64 atMs = 0;
    // atMs takes no part, so an expected entry can be written without knowing when it will arrive.
    bool operator==(const Notification &other) const
    {
        return name == other.name && value == other.value;
    }
};

// QtTest prints a failed comparison through this, for example as updateModeOn=true. The caller
// owns the returned buffer.
inline char *toString(const Notification &n)
{
    return QTest::toString(QString(n.name + QLatin1Char('=') + n.value));
}

class UpdateDriver : public QObject
{
public:
    explicit UpdateDriver(rq4x0sim::Options options = {})
    {
        // Replaces any path the caller passed: the link lives in this driver's own temporary
        // directory.
        options.linkPath = dir.filePath(QStringLiteral("ttyRQ460"));
        sim = std::make_unique<rq4x0sim::Simulator>(options);
        QString error;
        started = sim->start(&error);
        if (!started)
            qWarning() << "simulator:" << error;
        // The test asks its own questions; the course takes over from the update request on.
        course.setIdentifying(false);
        // Off because the updateStarted handler below calls enterBootloader() itself, which lets
        // reopenForBootloader withhold that step.
        course.setEntersBootloaderOnStart(false);
        io.setManualEnabled(true);
        io.setManualPortName(sim->portPath());
        // The port takes an index, not a rate; queryBaud has to be in the list, or indexOf() gives
        // -1.
        io.setBaudRateIndex(int(SerialPortIO::_baudRateEnums.indexOf(options.queryBaud)));
        io.openPort();
        opened = io.connected();
        updater.setSerial(&port);
        clock.start();
        // Connected before the handler below: slots run in connection order, so updateStarted is
        // noted ahead of whatever enterBootloader() sets off.
        record();
        connect(&updater, &SerialUpdater::updateStarted, this, [this] {
            if (reopenForBootloader)
                course.enterBootloader();
        });
    }

    // The instrument must have told the updater who it is before an update is offered.
    bool identify()
    {
        updater.queryWho();
        updater.queryEmbVer();
        updater.querySerialNum();
        // Runs the event loop until the updater is identified; false after 10 seconds without
        // that.
        return QTest::qWaitFor([this] { return updater.identified(); }, 10000);
    }

    QStringList names() const
    {
        QStringList all;
        for (const Notification &n : seen)
            all << n.name;
        return all;
    }
    QStringList valuesOf(const QString &name) const
    {
        QStringList values;
        for (const Notification &n : seen)
            if (n.name == name)
                values << n.value;
        return values;
    }
    qint64 timeOf(const QString &name, const QString &value = QString()) const
    {
        // The first match wins. A null value matches any entry of that name, while an empty but
        // non-null one matches only entries without text. With no match the result is -1, which no
        // recorded time can be.
        for (const Notification &n : seen)
            if (n.name == name && (value.isNull() || n.value == value))
                return n.atMs;
        return -1;
    }
    bool finished() const
    {
        return names().contains(QStringLiteral("updateCompleted"))
                || names().contains(QStringLiteral("updateFailed"));
    }

    QTemporaryDir dir;
    std::unique_ptr<rq4x0sim::Simulator> sim;
    SerialPortIO io;
    // Refers to io's own port, so io must be declared before it. The updater and the course use
    // these members and, declared later, are destroyed earlier.
    QSerialPort &port = *io.serialport();
    SerialUpdater updater;
    UpdateCourse course { io, updater };
    QList<Notification> seen;
    QElapsedTimer clock;
    bool started = false;
    bool opened = false;
    bool reopenForBootloader = true;

private:
    void note(const QString &name, const QString &value = QString())
    {
        seen.append({ name, value, clock.elapsed() });
    }
    void record()
    {
        SerialUpdater *u = &updater;
        connect(u, &SerialUpdater::messageChanged, this, [=] { note("message", u->message()); });
        connect(u, &SerialUpdater::errorMessageChanged, this,
                [=] { note("errorMessage", u->errorMessage()); });
        connect(u, &SerialUpdater::percentChanged, this, [=] { note("percent", u->percent()); });
        connect(u, &SerialUpdater::currentStepChanged, this,
                [=] { note("currentStep", QString::number(u->currentStep())); });
        connect(u, &SerialUpdater::updateModeOnChanged, this,
                [=] { note("updateModeOn", u->updateModeOn() ? "true" : "false"); });
        connect(u, &SerialUpdater::updateStarted, this, [=] { note("updateStarted"); });
        connect(u, &SerialUpdater::updateCompleted, this, [=] { note("updateCompleted"); });
        connect(u, &SerialUpdater::updateFailed, this, [=] { note("updateFailed"); });
    }
};
