#include "sim/line.h"

namespace rq4x0sim {

Line::Line(const LineOptions &options, QObject *parent) : QObject(parent), _options(options)
{
    qRegisterMetaType<UnitRecord>();
    _abandonTimer.setSingleShot(true);
    _abandonTimer.setInterval(options.abandonMs);
    connect(&_abandonTimer, &QTimer::timeout, this, &Line::pull);
    _pauseTimer.setSingleShot(true);
    _pauseTimer.setInterval(options.plugPauseMs);
    connect(&_pauseTimer, &QTimer::timeout, this, &Line::plugNext);
}

// A unit still plugged in is stopped with the line; what it logs then finds no line to keep it.
Line::~Line()
{
    if (_unit)
        _unit->disconnect(this);
}

// Counted up as a number where the first is one, else a suffix: "46001234", "46001235", ...
QString Line::serialNumberOf(const Options &first, int index)
{
    const QString base =
            first.serialNumber.isEmpty() ? defaultSerialNumber(first.model) : first.serialNumber;
    bool isNumber = false;
    const qulonglong number = base.toULongLong(&isNumber);
    if (isNumber)
        return QString::number(number + qulonglong(index))
                .rightJustified(base.size(), QLatin1Char('0'));
    return base + QLatin1Char('-') + QString::number(index + 1);
}

bool Line::start(QString *error)
{
    if (_options.units < 1) {
        if (error)
            *error = QStringLiteral("a line needs at least one unit");
        return false;
    }
    // One log for the whole line: each unit would start a file of its own at the same path.
    const QString logPath = std::exchange(_options.unit.logPath, QString());
    if (!logPath.isEmpty()) {
        _log.setFileName(logPath);
        if (!_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            if (error)
                *error = QStringLiteral("cannot write the log %1: %2")
                                 .arg(logPath, _log.errorString());
            return false;
        }
        _log.write(kLogHeader);
        _log.flush();
    }
    return plug(error);
}

bool Line::plug(QString *error)
{
    const int index = _records.size();
    _plan = _options.plans.value(index);
    Options options = _options.unit;
    options.serialNumber = serialNumberOf(_options.unit, index);
    if (_plan.installedVersion)
        options.installedVersion = *_plan.installedVersion;
    _current = UnitRecord();
    _current.index = index;
    _current.serialNumber = options.serialNumber;
    _current.versionBefore = options.installedVersion;
    _versionTold = false;

    _unit = std::make_unique<Simulator>(options);
    for (const Fault &fault : std::as_const(_plan.faults))
        _unit->injectFault(fault);
    connect(_unit.get(), &Simulator::hostOpenChanged, this, &Line::hostOpenChanged);
    connect(_unit.get(), &Simulator::logged, this, &Line::noteLogged);
    connect(_unit.get(), &Simulator::imageReceived, this,
            [this](const QByteArray &image) { _current.lastImage = image; });
    connect(_unit.get(), &Simulator::restarted, this, [this](const QString &version) {
        ++_current.imagesInstalled;
        _current.versionAfter = version;
        _versionTold = false;
    });
    if (!_unit->start(error)) {
        _unit.reset();
        return false;
    }
    emit unitPlugged(index, options.serialNumber);
    if (_log.isOpen()) {
        _log.write(QStringLiteral("# unit %1/%2, serial %3: times since it arrived\n")
                           .arg(index + 1)
                           .arg(_options.units)
                           .arg(options.serialNumber)
                           .toUtf8());
        _log.flush();
    }
    // What it logged as it came (its link appearing), then the rest as it goes on.
    for (const LogEntry &entry : _unit->log())
        keepLog(index, entry);
    connect(_unit.get(), &Simulator::logged, this,
            [this, index](const LogEntry &entry) { keepLog(index, entry); });
    return true;
}

void Line::keepLog(int index, const LogEntry &entry)
{
    if (_log.isOpen()) {
        _log.write(formatLogEntry(entry).toUtf8() + '\n');
        _log.flush();
    }
    emit logged(index, entry);
}

void Line::plugNext()
{
    QString error;
    if (!plug(&error))
        emit errorOccurred(error);
}

void Line::noteLogged(const LogEntry &entry)
{
    if (!_unit)
        return;
    if (entry.direction == LogEntry::Direction::Out && _unit->mode() == Simulator::Mode::Firmware
        && entry.bytes.contains("<ver>"))
        _versionTold = true;
    if (_plan.pullAtImageByte >= 0 && _unit->imageBytesReceived() >= _plan.pullAtImageByte) {
        _current.pulledMidUpdate = true;
        // Not from inside the unit's own notification.
        QTimer::singleShot(0, this, &Line::pull);
        _plan.pullAtImageByte = -1;
    }
}

void Line::hostOpenChanged(bool open)
{
    if (open) {
        _abandonTimer.stop();
        return;
    }
    if (_unit && _unit->mode() == Simulator::Mode::Firmware && _versionTold) {
        QTimer::singleShot(0, this, &Line::pull);
        return;
    }
    _abandonTimer.start();
}

void Line::pull()
{
    _abandonTimer.stop();
    if (!_unit)
        return;
    _current.leftInBootloader = _unit->mode() == Simulator::Mode::Bootloader;
    if (_current.versionAfter.isEmpty() && !_current.leftInBootloader)
        _current.versionAfter = _unit->installedVersion();
    Simulator *unit = _unit.release();
    unit->disconnect(this);
    // What it logs as it goes (its link removed) is still part of its record.
    connect(unit, &Simulator::logged, this,
            [this, index = _current.index](const LogEntry &entry) { keepLog(index, entry); });
    unit->stop();
    // The unit goes with its port; this may run inside one of its own signals.
    unit->deleteLater();
    _records << _current;
    emit unitPulled(_current);
    if (_records.size() >= _options.units) {
        _finished = true;
        emit finished();
        return;
    }
    _pauseTimer.start();
}

} // namespace rq4x0sim
