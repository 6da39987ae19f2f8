#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>

#include <initializer_list>
#include <memory>

// Delivers process signals (SIGINT, SIGTERM, SIGHUP) as a Qt signal on the event loop. The
// handler only writes the signal's number into a pipe, which is safe inside a handler; reading
// the pipe, deciding and touching ports happen later on the loop, between two engine steps. One
// watcher at a time.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    // Gives the signals back their default action.
    ~SignalWatcher() override;

    // Catches `signalNumbers` from now on; false if the pipe or a handler could not be set up.
    bool watch(std::initializer_list<int> signalNumbers);

signals:
    void received(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> _notifier;
    QList<int> _watched;
};

// "SIGINT", "SIGTERM", "SIGHUP", or the number.
QString signalName(int signalNumber);
