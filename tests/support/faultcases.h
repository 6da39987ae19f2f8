#pragma once

// What an update that meets trouble must end in, whoever drives it: one row per way the
// instrument misbehaves once the update is confirmed, with the texts the person is shown and
// where the instrument is left. The window's tests and the tests of InstrumentSession both run
// these rows, so that the window and the command line cannot drift apart on a fault. Where the
// two say something different on purpose (the window leads to its Recover button, the command
// line names the command to run), the row holds both.
#include "session/outcome.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>

struct FaultCase
{
    const char *tag;
    QString fault; // in the simulator's command-line form; several separated by ';'
    int reenumerateMs = -1; // how long the bootloader port takes to appear; -1: at once

    // The engine's own texts, in the order it says them; the window shows each in its error
    // dialog, the session lists each among its errors.
    QStringList engineTexts;
    // The session's errors after the engine's texts; "{recover}" stands for the port's recover
    // command.
    QStringList sessionEndings;
    Outcome outcome = Outcome::Success;
    // The window's error dialog and its update-failed notice at the end, without the "ERROR: "
    // they are shown with. Empty: that dialog stays shut (an empty notice: the update succeeded).
    QString windowError;
    QString windowNotice;

    bool inBootloader = false; // the instrument is left waiting in its bootloader
};
Q_DECLARE_METATYPE(FaultCase)

namespace FaultTexts {
inline QString portLost()
{
    return QStringLiteral("The instrument's port closed. Check the cable.");
}
// Before the erase the old firmware is still there.
inline QString powerCycle()
{
    return QStringLiteral("Instrument failed to update!\n\nMay need to power cycle the instrument "
                          "before trying again.");
}
inline QString erasedRunRecover()
{
    return QStringLiteral("Instrument failed to update!\n\nIts firmware was erased: the instrument "
                          "is waiting in its bootloader. Run: {recover}");
}
inline QString erasedPressRecover()
{
    return QStringLiteral("Instrument failed to update!\n\nIts firmware was erased: the instrument "
                          "is waiting in its bootloader and will not start until firmware is "
                          "written again. Close this notice and press Recover to write it again.");
}
inline QString restartUnacknowledged()
{
    return QStringLiteral("Failed to restart instrument!");
}
} // namespace FaultTexts

inline QList<FaultCase> faultCases()
{
    using namespace FaultTexts;
    const QString synced = QStringLiteral("Failed to sync instrument!");
    QList<FaultCase> cases;
    cases.append(
            { "updated", QString(), -1, {}, {}, Outcome::Success, QString(), QString(), false });
    // The instrument restarting into its bootloader drops the port for a moment: no loss at all.
    cases.append({ "re-enumerates into its bootloader",
                   QString(),
                   500,
                   {},
                   {},
                   Outcome::Success,
                   QString(),
                   QString(),
                   false });
    // After the erase a power cycle brings nothing back: the way back is the recovery. The
    // engine's text is the window's error dialog as well.
    const auto afterErase = [](const char *tag, const QString &fault, const QString &text) {
        return FaultCase { tag,
                           fault,
                           -1,
                           { text },
                           { erasedRunRecover() },
                           Outcome::UpdateFailed,
                           text,
                           erasedPressRecover(),
                           true };
    };
    cases.append(afterErase("lost mid-transfer", QStringLiteral("vanish@data:10=-1"), portLost()));
    // Before the erase the firmware is still there, but the instrument waits in its bootloader
    // until it is power-cycled.
    cases.append({ "sync refused",
                   QStringLiteral("wrong-ack@sync"),
                   -1,
                   { synced },
                   { powerCycle() },
                   Outcome::UpdateFailed,
                   synced,
                   powerCycle(),
                   true });
    cases.append(afterErase("erase answered wrongly", QStringLiteral("wrong-ack@erase"),
                            QStringLiteral("Failed to erase flash!")));
    cases.append(afterErase("length answered wrongly", QStringLiteral("wrong-ack@length"),
                            QStringLiteral("Failed to send data length!")));
    cases.append(afterErase("echo corrupted in block 5", QStringLiteral("echo-corrupt@data:5"),
                            QStringLiteral("Problem transfering data - Failed to update "
                                           "firmware.")));
    // The image went in and was checked; the window says the restart went unconfirmed, the
    // session settles it by the version the instrument reports.
    const QList<QPair<const char *, QString>> restartSpoiled {
        { "restart not acknowledged", QStringLiteral("no-answer@restart") },
        { "restart answered wrongly", QStringLiteral("wrong-ack@restart=0x00") },
    };
    for (const auto &[tag, fault] : restartSpoiled)
        cases.append({ tag,
                       fault,
                       -1,
                       { restartUnacknowledged() },
                       {},
                       Outcome::Success,
                       restartUnacknowledged(),
                       powerCycle(),
                       false });
    // It re-enumerates into its bootloader and stays away longer than its port is waited for.
    cases.append({ "bootloader port never opens",
                   QString(),
                   30000,
                   {},
                   { QStringLiteral("Failed to open an update port to instrument!\n\nReconnect "
                                    "the instrument (unplug it and plug it in again), then run: "
                                    "{recover}"),
                     powerCycle() },
                   Outcome::NoBootloaderPort,
                   QStringLiteral("Failed to open an update port to instrument!"),
                   QStringLiteral("Instrument failed to update!\n\nReconnect the instrument "
                                  "(unplug it and plug it in again), press OK, and use Recover to "
                                  "write its firmware."),
                   true });
    return cases;
}

inline FaultCase faultCase(const char *tag)
{
    for (const FaultCase &row : faultCases())
        if (qstrcmp(row.tag, tag) == 0)
            return row;
    qFatal("no fault case %s", tag);
    return {};
}
