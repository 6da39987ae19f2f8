#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// Where an update leaves the instrument once it has ended, or would leave it if it ended now. The
// facts of the update's steps decide it (SerialUpdater::stateAfterUpdate(), updater/steptable.cpp),
// once, for every caller: the window's Recover, the command line's texts, records and exit codes.
enum class InstrumentLeft {
    Untouched, // no update reached it
    // The update request (or a recovery's sync) reached it, and the erase did not: it waits in
    // its bootloader, and this update erased nothing of its flash.
    InBootloader,
    // The erase reached it and no whole image followed: no firmware runs, and only a whole image
    // written by the bootloader (recover) brings one back.
    Erased,
    // The whole image is written and verified, and the restart never reached it: the image waits
    // in the bootloader.
    ImageIn,
    // The image is written and verified, and the restart went out unconfirmed: the new firmware
    // may run, and only its own answers can tell.
    RestartSent,
    Restarted, // the bootloader acknowledged the restart into the new image
};

// It waits in its bootloader: only the bootloader answers there.
constexpr bool waitsInBootloader(InstrumentLeft left)
{
    return left == InstrumentLeft::InBootloader || left == InstrumentLeft::Erased
            || left == InstrumentLeft::ImageIn;
}
// The firmware it ran before the update is gone from its flash.
constexpr bool firmwareReplaced(InstrumentLeft left)
{
    return left == InstrumentLeft::Erased || left == InstrumentLeft::ImageIn
            || left == InstrumentLeft::RestartSent || left == InstrumentLeft::Restarted;
}

// How an update ended, as data for callers that act on it (the command-line updater, tests)
// rather than on the texts shown to a person.
struct UpdateResult
{
    enum class Outcome {
        Succeeded, // the instrument acknowledged the restart
        RestartNotConfirmed, // image verified and status good, but no (or a wrong) restart
                             // acknowledgement
        RestartNotSent, // image verified and status good, but the restart could not be written
        NoBootloaderPort, // the update request went out; the bootloader port never opened
        Failed, // a step failed; `failedStep` and `reason` say which and why
        Refused, // the preparation sent nothing; `reason` says why (updateRefused only)
    };
    enum class Reason {
        None,
        WrongAnswer, // the bootloader answered with another byte than the step's acknowledgement
        CommandRefused, // the port did not take a command byte or a block
        EchoDiffers, // a block's echo was not that block
        BadStatus, // the status byte after the image was not the success byte
        NoAnswer, // nothing came within the step's deadline
        PortLost, // the port hung up
        // Why a preparation was refused:
        NotRecognised, // the instrument answers under neither model's root element
        ImageUnreadable, // the firmware image could not be opened
        PortClosed, // the instrument's port is not open
        NotIdentified, // no model, serial number and version on this connection (update)
        FirmwareAnswers, // a firmware answers on the port, so it is not in its bootloader
        PackageRefused, // the package is for another model, or may not go over this version
    };

    Outcome outcome = Outcome::Succeeded;
    int failedStep = 0; // the update step that failed (a SerialUpdater::UpdateSteps value)
    Reason reason = Reason::None;
    qint64 bytesVerified = 0; // image bytes whose echo matched, on block boundaries
    QString error; // the error text the user was shown for it, if any
    InstrumentLeft left = InstrumentLeft::Untouched; // where it left the instrument

    bool succeeded() const { return outcome == Outcome::Succeeded; }
};

Q_DECLARE_METATYPE(UpdateResult)

// The refusal of an instrument that answers as neither model, as the user reads it.
inline QString notRecognisedText()
{
    return QObject::tr("Instrument is not recognized!");
}
