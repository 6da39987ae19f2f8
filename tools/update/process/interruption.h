#pragma once

#include <chrono>
#include <optional>

// What a signal does to a run. Before any update request has gone out, nothing is at stake and
// every signal stops at once. Once an instrument has left its firmware for the bootloader,
// stopping leaves it there until `recover` writes a whole image: a lone Ctrl-C, easily pressed
// by habit, only warns, and the update goes on; a second one within a few seconds, or SIGTERM
// (a deliberate stop), stops. A hang-up (a dropped remote session) never stops an update, the
// version read back after the restart included.
class InterruptionPolicy
{
public:
    enum class Action {
        StopNow, // nothing is at stake: stop, nothing was changed by the update
        Warn, // say what stopping would cost, and go on
        Interrupt, // stop the updates under way, leaving their instruments in the bootloader
        CarryOn, // go on as if nothing happened
    };

    using Clock = std::chrono::steady_clock;

    // `updatesUnderWay`: some instrument has been sent the update request and has not finished:
    // its transfer runs, or its restart is awaited, or its version is being read back.
    Action decide(int signalNumber, bool updatesUnderWay, Clock::time_point now = Clock::now());

    // How long after the warning a second SIGINT still means "stop anyway".
    static constexpr std::chrono::seconds kSecondInterruptWindow { 5 };

private:
    std::optional<Clock::time_point> _warnedAt;
};
