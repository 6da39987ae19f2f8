#pragma once

#include "commandline/commandline.h"
#include "commandline/confirmation.h"
#include "process/interruption.h"
#include "process/signalwatcher.h"
#include "records/runlog.h"
#include "records/unithistory.h"
#include "reports/reporter.h"
#include "serial/portmonitor.h"
#include "session/instrumentsession.h"

#include <QEventLoop>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// How long a restarted instrument has to come back that --comeback-deadline-for-testing asks
// for; none: the engine's own deadline.
std::optional<std::chrono::milliseconds> comebackDeadlineFor(const Request &request);

// One `info` or `update` over all the ports given: every instrument connects and identifies at
// once; for an update, one confirmation covers all that identified, then they update side by
// side. Returns when every session has ended.
class Run : public QObject
{
    Q_OBJECT
public:
    // `log`: where each instrument's record is appended as it ends; none without --log.
    // `history`: where each unit's row is kept; none for info or with --no-history.
    // `capture`: where the one port's exchange is kept, open already; none without --capture.
    // It must outlive the run.
    Run(const Request &request, Reporter &reporter, RunLog *log = nullptr,
        UnitHistory *history = nullptr, PortCapture *capture = nullptr);
    ~Run() override;

    // Every port's image is this package, checked already against the file (readFirmwareFile()).
    // `recoveryModels`: for recover, each port's instrument model, which a bootloader does not
    // tell.
    void usePackage(const FirmwarePackage &package,
                    const QHash<QString, QString> &recoveryModels = {});

    // The exit code: the worst outcome of all ports.
    int exec();

    // Whether `update` may ask for confirmation: standard input must be a terminal.
    static bool canAsk();

private:
    void onSessionEvent(InstrumentSession *session, const SessionEvent &event);
    void connectOrWait();
    void portAppeared(const QString &location);
    void waitOver();
    void onSignal(int signalNumber);
    void stopAll(const QString &why);
    QString stoppingCost(const QList<const InstrumentSession *> &underWay) const;
    void allIdentified();
    void startUpdates();
    void checkAllFinished();
    void writeLogLine(QJsonObject record);
    void writeHistoryEnding(const InstrumentSession &session);
    // A capture that stopped is said once; the run goes on as it would without one.
    void warnIfCaptureStopped();
    Reporter::Command reporterCommand() const;
    QList<const InstrumentSession *> sessionList() const;

    Request _request;
    Reporter &_reporter;
    RunLog *_log = nullptr;
    UnitHistory *_history = nullptr;
    PortCapture *_capture = nullptr;
    bool _captureWarned = false;
    std::vector<std::unique_ptr<InstrumentSession>> _sessions;
    Confirmation _confirmation;
    SignalWatcher _signals;
    InterruptionPolicy _interruption;
    QEventLoop _loop;
    QSet<const InstrumentSession *> _begunLogged;
    // --wait: the ports not there yet, by device file, and how long they are waited for.
    std::unique_ptr<PortMonitor> _arrivals;
    QHash<QString, InstrumentSession *> _awaited;
    QTimer _waitLimit;
    bool _identificationOver = false;
    bool _finished = false;
};
