/*
 * Runs fixture slots side by side: it passes the port monitor's arrivals and departures to the
 * slot concerned, and turns the slots' signals into reporter calls, log lines, counts and an exit
 * code. Slots are made up front from the named paths or, when none are named, as system ports
 * appear. A stop begins with _arming going false, and the station can finish only after that, when
 * no slot holds a session. exec() does not catch signals by itself: watchSignals() has to be
 * called for that.
 */
#include "station/station.h"

#include "reports/reporter.h"
#include "reports/ttyreporter.h"
#include "station/stationscreen.h"

#include "serial/portlisting.h"
#include "session/instrumentsession.h"
#include "session/portidentity.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QTimer>

#include <unistd.h>

#include <csignal>
#include <cstdio>

Station::Station(const StationOptions &options, StationReporter &reporter, RunLog *log)
    : _options(options), _reporter(reporter), _log(log)
{
    qRegisterMetaType<UnitEnding>();
    if (options.slotPaths.isEmpty()) {
        _monitor.setWatchSystemPorts(true);
    } else {
        QStringList watched;
        for (const QString &path : options.slotPaths) {
            // A bare device name lives in /dev.
            const QString location = portSystemLocation(path);
            watched << location;
            // Keyed by the location handed to the monitor, since that is what onAppeared() looks
            // up; the slot itself keeps the path as it was given.
            _byWatchedPath.insert(location, addSlot(path));
        }
        _monitor.setWatchedPaths(watched);
    }
    if (options.betweenListeningAndReadingForTesting)
        _monitor.setBetweenListeningAndReadingForTesting(
                options.betweenListeningAndReadingForTesting);
    connect(&_monitor, &PortMonitor::appeared, this, &Station::onAppeared);
    connect(&_monitor, &PortMonitor::disappeared, this, &Station::onDisappeared);
}

Station::~Station() = default;

Slot *Station::addSlot(const QString &path)
{
    auto slot = std::make_unique<Slot>(path, _options);
    Slot *raw = slot.get();
    // The raw pointer stays good in these lambdas because slots are never taken out of _slots
    // while the station runs.
    connect(raw, &Slot::changed, this,
            [this, raw] { _reporter.slotChanged(raw->view(), _counts, unitsPerHour()); });
    connect(raw, &Slot::sessionEvent, this,
            [this, raw](const InstrumentSession &session, const SessionEvent &event) {
                _reporter.sessionEvent(raw->view(), session, event);
            });
    connect(raw, &Slot::updateBegins, this, &Station::writeLogLine);
    connect(raw, &Slot::historyProblem, this,
            [this](const QString &text) { _reporter.note(text); });
    connect(raw, &Slot::captureProblem, this,
            [this](const QString &text) { _reporter.warning(text); });
    connect(raw, &Slot::unitEnded, this, [this, raw](Outcome outcome, const QJsonObject &record) {
        onUnitEnded(raw, outcome, record);
    });
    _slots.push_back(std::move(slot));
    return raw;
}

void Station::start()
{
    _clock.start();
    // Listens before it looks: a unit plugged in between is reported all the same.
    _monitor.start();
}

bool Station::watchSignals()
{
    if (!_signals.watch({ SIGINT, SIGTERM, SIGHUP, SIGWINCH }))
        return false;
    connect(&_signals, &SignalWatcher::received, this, [this](int signalNumber) {
        if (signalNumber == SIGWINCH)
            _reporter.terminalResized();
        else
            onSignal(signalNumber);
    });
    return true;
}

int Station::exec()
{
    // Queued, because finished can be emitted from deep inside a slot's own signal: the loop quits
    // only after that call has returned.
    connect(this, &Station::finished, &_loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(0, this, &Station::start);
    _loop.exec();
    _reporter.finish(_counts, _endings);
    return exitCode();
}

// Without named slots every port the port list takes for an instrument is one, under its
// by-path link: the fixture's USB position, which the re-enumerated instrument keeps.
Slot *Station::slotForSystemPort(const QString &systemPath)
{
    const QSerialPortInfo info(systemPath);
    if (!portModel(describePort(info)))
        return nullptr;
    const QString byPath = byIdPath(systemPath, _options.byPathFolder);
    const QString name = byPath.isEmpty() ? systemPath : byPath;
    // An instrument that goes away as ttyUSB0 and returns as ttyUSB1 keeps its by-path link, so it
    // finds its old slot here, with any session still working. This comes before the _arming check
    // so that such a return still reaches its slot while the station is stopping; only new slots
    // are refused then.
    for (const auto &slot : _slots)
        if (slot->path() == name)
            return slot.get();
    if (!_arming)
        return nullptr;
    return addSlot(name);
}

void Station::onAppeared(const QString &path)
{
    Slot *slot = _byWatchedPath.value(path);
    if (!slot && _options.slotPaths.isEmpty()) {
        slot = slotForSystemPort(path);
        if (slot)
            _byWatchedPath.insert(path, slot);
    }
    if (slot)
        slot->setPresent(true);
}

void Station::onDisappeared(const QString &path)
{
    Slot *slot = _byWatchedPath.value(path);
    if (!slot)
        return;
    // A system port's name may come back for another position.
    if (_options.slotPaths.isEmpty())
        _byWatchedPath.remove(path);
    slot->setPresent(false);
}

void Station::onUnitEnded(Slot *slot, Outcome outcome, const QJsonObject &record)
{
    switch (outcome) {
    case Outcome::Success:
        ++_counts.passed;
        break;
    // Stopped also covers a unit let go because its history record could not be kept.
    case Outcome::AlreadyCurrent:
    case Outcome::Stopped:
        ++_counts.skipped;
        break;
    default:
        ++_counts.failed;
        break;
    }
    // The first ending replaces the initial Success instead of being compared with it, so this
    // must run before the ending is added to _endings.
    _worst = _endings.isEmpty() ? outcome : worse(_worst, outcome);
    const UnitEnding ending { slot->path(), record.value("serial").toString(), outcome, record };
    _endings << ending;
    writeLogLine(record);
    _reporter.unitEnded(slot->view(), record);
    _reporter.slotChanged(slot->view(), _counts, unitsPerHour());
    emit unitEnded(ending);
    // The slot has already given up its session when it emits unitEnded, so the last one to end
    // counts as idle here.
    checkFinished();
}

void Station::writeLogLine(QJsonObject record)
{
    if (!_log)
        return;
    QString problem;
    if (!appendRunRecord(*_log, std::move(record), QStringLiteral("station"),
                         _options.timingForTesting, &problem))
        _reporter.note(problem);
}

void Station::onSignal(int signalNumber)
{
    const QString name = signalName(signalNumber);
    double secondsLeft = 0;
    int underWay = 0;
    for (const auto &slot : _slots) {
        if (slot->updateUnderWay()) {
            ++underWay;
            // The updates run in parallel, so the longest one decides: 40 and 90 seconds left make
            // 90, not 130.
            secondsLeft = std::max(secondsLeft, slot->secondsLeft());
        }
    }
    // Units that are only being identified do not count as under way, so one signal of any kind
    // ends the station here.
    if (underWay == 0) {
        stopNow(QStringLiteral("Stopped by %1.").arg(name));
        return;
    }
    if (signalNumber == SIGTERM || (signalNumber == SIGINT && !_arming)) {
        stopNow(QStringLiteral("Stopped by %1 during the update.").arg(name));
        return;
    }
    // A further hang-up while the station is already stopping changes nothing; only SIGINT or
    // SIGTERM cuts the updates short.
    if (!_arming)
        return;
    const QString who = underWay == 1
            ? QStringLiteral("the update under way finishes")
            : QStringLiteral("the %1 updates under way finish").arg(underWay);
    const QString again = signalNumber == SIGINT
            ? QStringLiteral(" Press Ctrl-C again to stop them now (the instruments are then "
                             "left in their bootloader: run rq4x0-update recover).")
            : QString();
    _reporter.warning(QStringLiteral("%1: no slot is armed again; %2, about %3 left.%4")
                              .arg(name, who, Report::duration(secondsLeft), again));
    stopArming(QString());
}

void Station::stopArming(const QString &why)
{
    if (!why.isEmpty())
        _reporter.note(why);
    // Cleared before the slots are told: a session that ends during the loop leads to
    // checkFinished(), which does nothing while _arming is true.
    _arming = false;
    for (const auto &slot : _slots)
        slot->stopArming();
    // With no session at work no unitEnded will follow, so the end has to be noticed here.
    checkFinished();
}

void Station::stopNow(const QString &why)
{
    if (!why.isEmpty())
        _reporter.note(why);
    _arming = false;
    for (const auto &slot : _slots)
        slot->stopNow();
    checkFinished();
}

void Station::checkFinished()
{
    if (_finished || _arming)
        return;
    for (const auto &slot : _slots)
        if (slot->isWorking())
            return;
    // Set before the signal, so that finished goes out once however many calls arrive here.
    _finished = true;
    emit finished(exitCode());
}

QList<SlotView> Station::slotViews() const
{
    QList<SlotView> views;
    for (const auto &slot : _slots)
        views << slot->view();
    return views;
}

double Station::unitsPerHour() const
{
    const qint64 ms = _clock.isValid() ? _clock.elapsed() : 0;
    // Failed and skipped units count too: 30 endings in 1800000 ms give 60 an hour. Before start()
    // the clock is invalid and the rate is 0.
    return ms > 0 ? double(_counts.total()) * 3600000.0 / double(ms) : 0.0;
}
