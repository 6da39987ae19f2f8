#pragma once

// Runs the real rq4x0-update binary against simulators that live in the test process. The test's
// event loop keeps running while the child works (the instruments answer from it), so the child
// is awaited with QTest::qWaitFor, never with a blocking wait.
#include "sim/simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A simulated instrument on a link of its own in a fresh folder; tests run in parallel.
class SimInstrument
{
public:
    explicit SimInstrument(rq4x0sim::Options options = {}, const QString &name = "ttyRQ")
    {
        options.linkPath = dir.filePath(name);
        sim = std::make_unique<rq4x0sim::Simulator>(options);
        started = sim->start(&startError);
    }
    // Unpaced and with a short erase, for runs at the shortened pacing.
    static rq4x0sim::Options quick()
    {
        rq4x0sim::Options options;
        options.paced = false;
        options.eraseTimeMs = 100;
        return options;
    }
    QString port() const { return sim->portPath(); }
    // Each fault of `faults` (the simulator's --fault form, several separated by ';'); false
    // with the reason in `problem` for one that does not parse or cannot hit its step.
    bool injectFaults(const QString &faults, QString *problem)
    {
        for (const QString &text : faults.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const std::optional<rq4x0sim::Fault> fault = rq4x0sim::parseFault(text, problem);
            if (!fault)
                return false;
            if (!sim->injectFault(*fault)) {
                *problem = QStringLiteral("%1 cannot hit its step").arg(text);
                return false;
            }
        }
        return true;
    }

    QTemporaryDir dir;
    std::unique_ptr<rq4x0sim::Simulator> sim;
    bool started = false;
    QString startError;
};

inline QByteArray embeddedImage(const QString &label)
{
    QFile file(label == QLatin1String("1.0.6S") ? QStringLiteral(":/binary/rq460S.bin")
                                                : QStringLiteral(":/binary/rq460.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CliRun
{
public:
    // The engine's waits for the runs where pacing is not the point; 50 ms leaves every echo
    // whole within one receive tick of an unpaced instrument.
    static QStringList fastPace() { return { QStringLiteral("--pace-for-testing"), "50" }; }

    void start(const QStringList &arguments)
    {
        QObject::connect(&process, &QProcess::finished, &process,
                         [this](int code, QProcess::ExitStatus status) {
                             exitCode = code;
                             crashed = status != QProcess::NormalExit;
                             finished = true;
                         });
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { err += process.readAllStandardError(); });
        process.setProcessEnvironment(isolated(process.processEnvironment()));
        clock.start();
        process.start(QStringLiteral(RQ4X0_UPDATE_PATH), arguments);
    }

    // Starts and waits; false if the child did not end within `timeoutMs`.
    bool run(const QStringList &arguments, int timeoutMs = 60000)
    {
        start(arguments);
        return wait(timeoutMs);
    }

    bool wait(int timeoutMs)
    {
        const bool ended = QTest::qWaitFor([this] { return finished; }, timeoutMs);
        if (!ended) {
            // A child that overran is stopped, so that its simulators can go with the test.
            process.kill();
            if (!QTest::qWaitFor([this] { return finished; }, 5000))
                qWarning("rq4x0-update did not end after kill()");
            return false;
        }
        elapsedMs = clock.elapsed();
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return true;
    }

    QStringList outLines() const { return lines(out); }
    // The last "result" object of a --json run; empty if there is none.
    QJsonObject lastResult() const
    {
        QList<QJsonObject> objects;
        QString problem;
        if (!parseJson(&objects, &problem))
            qWarning("%s", qPrintable(problem));
        for (auto object = objects.crbegin(); object != objects.crend(); ++object)
            if (object->value(QLatin1String("event")).toString() == QLatin1String("result"))
                return *object;
        return {};
    }
    QStringList errLines() const { return lines(err); }

    // Every line of standard output as a JSON object; false if a line is not one.
    bool parseJson(QList<QJsonObject> *objects, QString *problem) const
    {
        for (const QString &line : outLines()) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                *problem = QStringLiteral("not a JSON object: ") + line;
                return false;
            }
            objects->append(document.object());
        }
        return true;
    }

    // Where the child's default history is: a folder of this run's own.
    QString dataHome() const { return _dataHome.path(); }
    QString defaultHistory() const { return _dataHome.filePath("rq4x0-updater/history.sqlite"); }

    QProcess process;
    QByteArray out;
    QByteArray err;
    QElapsedTimer clock;
    qint64 elapsedMs = 0;
    int exitCode = -1;
    bool crashed = false;
    bool finished = false;

private:
    // No test writes to the history of the person running it: the default history is in a
    // folder of this run's own, and a database chosen in the tester's own environment is
    // dropped. What the test itself set stays.
    QProcessEnvironment isolated(QProcessEnvironment environment) const
    {
        const QProcessEnvironment tester = QProcessEnvironment::systemEnvironment();
        if (environment.isEmpty())
            environment = tester;
        const auto inherited = [&](const QString &name) {
            return !environment.contains(name)
                    || (tester.contains(name) && environment.value(name) == tester.value(name));
        };
        if (inherited(QStringLiteral("XDG_DATA_HOME")))
            environment.insert(QStringLiteral("XDG_DATA_HOME"), _dataHome.path());
        if (environment.contains(QStringLiteral("RQ4X0_DATABASE"))
            && inherited(QStringLiteral("RQ4X0_DATABASE")))
            environment.remove(QStringLiteral("RQ4X0_DATABASE"));
        return environment;
    }

    QTemporaryDir _dataHome;

    static QStringList lines(const QByteArray &bytes)
    {
        return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// Whether the host sent the instrument anything at all.
inline bool hostWrote(const rq4x0sim::Simulator &sim)
{
    for (const rq4x0sim::LogEntry &entry : sim.log())
        if (entry.direction == rq4x0sim::LogEntry::Direction::In)
            return true;
    return false;
}

inline QList<QJsonObject> eventsOf(const QList<QJsonObject> &objects, const QString &event,
                                   const QString &port = QString())
{
    QList<QJsonObject> found;
    for (const QJsonObject &object : objects)
        if (object.value("event").toString() == event
            && (port.isNull() || object.value("port").toString() == port))
            found << object;
    return found;
}
