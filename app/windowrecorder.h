#pragma once

#include "history/historyrecord.h"

#include <QObject>

#include <functional>

class HistoryStore;
class SerialPortIO;
class SerialUpdater;
struct UpdateResult;

// The window's updates in the history: a row with outcome "begun" as an update enters its
// preparation (before the update request is written), completed as it ends; a preparation that
// was refused has its row then. What cannot be written is said through `problem`: the window's
// update goes on regardless.
class WindowRecorder : public QObject
{
    Q_OBJECT
public:
    // `store`: the history, opened on the first record if it is not yet; null, with the reason,
    // when it cannot be.
    WindowRecorder(SerialPortIO &io, SerialUpdater &updater,
                   std::function<HistoryStore *(QString *error)> store, QObject *parent = nullptr);

signals:
    void problem(const QString &text);
    // A record was written: what the history shows has changed.
    void recorded();

private:
    void onStepChanged();
    void onEnded(const UpdateResult &result, bool refused);
    HistoryRecord unit() const;

    SerialPortIO &_io;
    SerialUpdater &_updater;
    std::function<HistoryStore *(QString *error)> _store;
    HistoryRecord _record; // the unit under way, from its preparation on
    bool _underWay = false;
};
