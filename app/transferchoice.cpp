/*
 * Loads the pace at construction and saves each change immediately.
 */
#include "app/transferchoice.h"

#include <QSettings>

const char *const TransferChoice::kSettingsKey = "transfer/fast";

// Needs applyIdentity first: QSettings() locates its store by those names.
TransferChoice::TransferChoice(QObject *parent)
    : QObject(parent), _fast(QSettings().value(QLatin1String(kSettingsKey), false).toBool())
{ }

void TransferChoice::setFast(bool fast)
{
    if (fast == _fast)
        return;
    // Set before the signal, whose listener reads pacing().
    _fast = fast;
    QSettings().setValue(QLatin1String(kSettingsKey), fast);
    emit fastChanged();
}
