#pragma once

// A production line at one link: units of the instrument arrive one after another, each with a
// serial number of its own, wait for a host to update them, and are pulled once the host has let
// go of them, as an operator pulls a unit when the station says it is done.
//
//   rq4x0sim::LineOptions line;
//   line.unit.linkPath = dir.filePath("slot1");  // where every unit appears
//   line.units = 25;
//   line.plans[3].installedVersion = "1.0.6";     // already current
//   line.plans[5].pullAtImageByte = 20000;        // pulled in the middle of its update
//   rq4x0sim::Line sim(line);
//   sim.start(&error);
//
// A unit is pulled when the host closes its port while its firmware runs and has told its version
// since it was plugged in or restarted (updated and read back, or found current), or when the
// host closed it and has not opened it again within `abandonMs` (a unit left in its bootloader by
// a failed update). Between one unit's removal and the next one's arrival the operator pauses
// `plugPauseMs`.
#include "sim/fault.h"
#include "sim/simulator.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace rq4x0sim {

struct UnitPlan
{
    std::optional<QString> installedVersion; // unset: the line's
    QList<Fault> faults;
    qint64 pullAtImageByte = -1; // >= 0: pulled once the bootloader has received this many bytes
};

struct LineOptions
{
    Options unit; // every unit's options; serialNumber is the first unit's, counted up from there
    int units = 1;
    int plugPauseMs = 1000;
    int abandonMs = 3000;
    QHash<int, UnitPlan> plans; // by unit, counted from 0
};

struct UnitRecord
{
    int index = 0;
    QString serialNumber;
    QString versionBefore;
    QString versionAfter;
    int imagesInstalled = 0; // restarts onto a newly received image while it was plugged in
    QByteArray lastImage; // the last complete image it received
    bool pulledMidUpdate = false;
    bool leftInBootloader = false;
};

class Line : public QObject
{
    Q_OBJECT
public:
    explicit Line(const LineOptions &options, QObject *parent = nullptr);
    ~Line() override;

    bool start(QString *error = nullptr);
    bool isFinished() const { return _finished; }
    QList<UnitRecord> records() const { return _records; } // the units pulled so far, in order
    Simulator *currentUnit() const { return _unit.get(); }

    static QString serialNumberOf(const Options &first, int index);

signals:
    void unitPlugged(int index, const QString &serialNumber);
    void unitPulled(const rq4x0sim::UnitRecord &record);
    // Everything each unit logs, from its link appearing to its removal; also written to
    // `unit.logPath` of the options, one file for the whole line, when that is set.
    void logged(int index, const rq4x0sim::LogEntry &entry);
    void finished();
    void errorOccurred(const QString &message);

private:
    bool plug(QString *error);
    void plugNext();
    void pull();
    void hostOpenChanged(bool open);
    void noteLogged(const LogEntry &entry);
    void keepLog(int index, const LogEntry &entry);

    LineOptions _options;
    std::unique_ptr<Simulator> _unit;
    UnitRecord _current;
    UnitPlan _plan;
    bool _versionTold = false; // since the unit was plugged or last restarted
    bool _finished = false;
    QList<UnitRecord> _records;
    QTimer _abandonTimer;
    QTimer _pauseTimer;
    QFile _log;
};

} // namespace rq4x0sim

Q_DECLARE_METATYPE(rq4x0sim::UnitRecord)
