#pragma once

#include "history/historystore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>

class SerialPortIO;
class SerialUpdater;
class WindowRecorder;

// The history as the window has it: the store (opened after the window's first frame, or on first
// use), the recorder of the window's updates, and, for the History dialog, the rows of the
// instrument connected (of every instrument when none is). One per window; QML reaches it as the
// singleton WindowHistory of "serialport.io".
class WindowHistory : public QObject
{
    Q_OBJECT
    // The connected instrument's serial number; empty when none is connected.
    Q_PROPERTY(QString serial READ serial NOTIFY serialChanged)
    // The rows refresh() read, newest first: each a map of started (UTC, "yyyy-MM-dd HH:mm"),
    // station, model, serial, version ("1.0.4 > 1.0.6") and outcome.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // Why the history cannot be read or written; empty while all is well.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // The database, as a person may see it (its password masked).
    Q_PROPERTY(QString database READ database NOTIFY rowsChanged)

public:
    WindowHistory(SerialPortIO &io, SerialUpdater &updater, QObject *parent = nullptr);
    ~WindowHistory() override;

    // The one of the window made last (the singleton's value); null before any.
    static WindowHistory *current();

    QString serial() const;
    QVariantList rows() const { return _rows; }
    QString error() const { return _error; }
    QString database() const { return _store.isOpen() ? _store.location().display() : QString(); }

    // Opens the store if it is not yet open: the chosen database (RQ4X0_DATABASE, else the
    // default file). Null, with the reason, when it cannot be.
    HistoryStore *store(QString *error);

    // Reads the rows of the connected instrument, or every row (the newest 500).
    Q_INVOKABLE void refresh();

signals:
    void serialChanged();
    void rowsChanged();
    void errorChanged();

private:
    void setError(const QString &error);

    SerialPortIO &_io;
    SerialUpdater &_updater;
    HistoryStore _store;
    QString _openError; // why the store could not be opened; it is not tried again
    WindowRecorder *_recorder = nullptr;
    QVariantList _rows;
    QString _error;
};
