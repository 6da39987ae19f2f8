#pragma once

#include <QString>

// Something that happened on one instrument, for the reporters. The details (model, step, bytes,
// outcome, ...) are read from the session that sent it.
struct SessionEvent
{
    enum class Kind {
        Connecting, // the port is being opened
        Connected, // the port is open; identification runs
        Identified, // model, serial number and installed version are known
        NoFirmware, // recover: nothing answered as a firmware; taken to be in its bootloader
        Step, // the update step changed
        Message, // a progress text of the engine or of the session ("Starting bootloader...")
        Progress, // more of the image was echoed back
        Error, // an error text, for the user
        Result, // the session ended; its outcome is final
    };

    Kind kind = Kind::Message;
    QString text; // Message and Error: the text
};
