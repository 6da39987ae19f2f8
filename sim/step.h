#pragma once

#include <QString>

#include <optional>

namespace rq4x0sim {

// The places in a conversation where the instrument answers (or is asked to act), named from the
// instrument's side. Faults are aimed at these.
enum class Step {
    // firmware, XML text protocol
    Who, // "<WHO>"
    Version, // <VER>?</VER> in the instrument's own envelope
    SerialNumber, // <SERIALNUM>?</SERIALNUM>
    Root, // the bare root query, "<RQ460>?</RQ460>"
    Program, // the update request: enter the bootloader (no answer of its own)
    // bootloader, byte protocol
    Sync, // 0x0D -> 0xAA
    Erase, // 0x02 -> 0x02 after the erase time
    Length, // 0x03 "DATA:n:" -> 0x03
    DataCommand, // 0x04 -> 0x04
    Data, // one block of the image -> its echo; faults name the block
    Status, // the status byte after the echo of the last block
    Restart, // 0x06 -> 0x06, then the firmware starts again
};

// The name used on the command line and in the log: "who", "serial", "data-command", ...
QString stepName(Step step);
std::optional<Step> stepFromName(const QString &name);

bool isFirmwareStep(Step step);

} // namespace rq4x0sim
