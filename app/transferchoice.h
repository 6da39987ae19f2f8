#pragma once

#include "updater/serialupdater.h"

#include <QObject>

// The window's choice of transfer pace, remembered between runs. Off, the default, the engine
// judges the bootloader's answers at its receive tick, as the window always has. On, it judges
// each answer as soon as it is whole: the update goes at the speed of the line, as the
// command-line updater's does.
class TransferChoice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool fast READ fast WRITE setFast NOTIFY fastChanged)

public:
    explicit TransferChoice(QObject *parent = nullptr);

    bool fast() const { return _fast; }
    void setFast(bool fast);
    SerialUpdater::Pacing pacing() const
    {
        return _fast ? SerialUpdater::Pacing::Prompt : SerialUpdater::Pacing::Tick;
    }

    // Where the choice is kept in the program's settings.
    static const char *const kSettingsKey;

signals:
    void fastChanged();

private:
    bool _fast = false;
};
