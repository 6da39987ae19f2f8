/*
 * Opens the history store at first need and turns its records into rows for QML. The recorder is
 * given store() and refresh() calls it, so both share one connection and one remembered opening
 * failure. Problems from either end in setError(), and a later recorded update or successful
 * refresh clears them.
 */
#include "app/windowhistory.h"

#include "app/windowrecorder.h"

#include "serial/serialportio.h"
#include "updater/serialupdater.h"

#include <QVariantMap>

namespace {

constexpr int kRowsShown = 500;

// The QPointer turns null when its history is destroyed, so current() never returns a dangling
// pointer.
QPointer<WindowHistory> &latest()
{
    static QPointer<WindowHistory> history;
    return history;
}

QString versions(const HistoryRecord &record)
{
    if (record.versionBefore.isEmpty() && record.versionAfter.isEmpty())
        return {};
    const QString before =
            record.versionBefore.isEmpty() ? QStringLiteral("?") : record.versionBefore;
    // From 1.0.4 to 1.0.6 gives "1.0.4 > 1.0.6", an unknown start "? > 1.0.6", and an unchanged
    // version stands alone.
    if (record.versionAfter.isEmpty() || record.versionAfter == record.versionBefore)
        return before;
    return before + QStringLiteral(" > ") + record.versionAfter;
}

} // namespace

WindowHistory::WindowHistory(SerialPortIO &io, SerialUpdater &updater, QObject *parent)
    : QObject(parent), _io(io), _updater(updater)
{
    latest() = this;
    _recorder = new WindowRecorder(
            io, updater, [this](QString *error) { return store(error); }, this);
    connect(_recorder, &WindowRecorder::problem, this, &WindowHistory::setError);
    connect(_recorder, &WindowRecorder::recorded, this, [this] { setError(QString()); });
    // serial() depends on both the connection and the number, so a change of either must notify.
    connect(&_io, &SerialPortIO::serialConnectedChanged, this, &WindowHistory::serialChanged);
    connect(&_updater, &SerialUpdater::tavrixSerialNumChanged, this, &WindowHistory::serialChanged);
}

WindowHistory::~WindowHistory() = default;

WindowHistory *WindowHistory::current()
{
    return latest();
}

QString WindowHistory::serial() const
{
    return _io.connected() ? _updater.tavrixSerialNum() : QString();
}

HistoryStore *WindowHistory::store(QString *error)
{
    if (_store.isOpen())
        return &_store;
    // Once _openError holds a reason, open() is skipped and each later call gives that same
    // reason.
    if (_openError.isEmpty() && _store.open(chosenHistoryDatabase(QString()), &_openError))
        return &_store;
    *error = _openError;
    setError(_openError);
    return nullptr;
}

void WindowHistory::refresh()
{
    QString problem;
    HistoryStore *history = store(&problem);
    if (!history)
        return;
    HistoryFilter filter;
    filter.serial = serial();
    filter.limit = kRowsShown;
    const std::optional<QList<HistoryRecord>> records = history->query(filter, &problem);
    // A failed query leaves the earlier rows in place.
    if (!records) {
        setError(problem);
        return;
    }
    QVariantList rows;
    for (const HistoryRecord &record : *records)
        rows << QVariantMap {
            { QStringLiteral("started"),
              record.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) },
            { QStringLiteral("station"), record.stationName },
            { QStringLiteral("model"), record.model },
            { QStringLiteral("serial"), record.serial },
            { QStringLiteral("version"), versions(record) },
            { QStringLiteral("outcome"), record.outcome },
        };
    _rows = rows;
    setError(QString());
    // This also announces the database property, which store() may just have filled.
    emit rowsChanged();
}

void WindowHistory::setError(const QString &error)
{
    if (error == _error)
        return;
    _error = error;
    emit errorChanged();
}
