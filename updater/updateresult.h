#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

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

    bool succeeded() const { return outcome == Outcome::Succeeded; }
};

Q_DECLARE_METATYPE(UpdateResult)

// The refusal of an instrument that answers as neither model, as the user reads it.
inline QString notRecognisedText()
{
    return QObject::tr("Instrument is not recognized!");
}
