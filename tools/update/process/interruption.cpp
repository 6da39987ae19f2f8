#include "process/interruption.h"

#include <csignal>

InterruptionPolicy::Action InterruptionPolicy::decide(int signalNumber, bool updatesUnderWay,
                                                      Clock::time_point now)
{
    if (!updatesUnderWay)
        return Action::StopNow;
    switch (signalNumber) {
    case SIGHUP:
        return Action::CarryOn;
    case SIGINT:
        if (_warnedAt && now - *_warnedAt <= kSecondInterruptWindow)
            return Action::Interrupt;
        _warnedAt = now;
        return Action::Warn;
    default:
        return Action::Interrupt;
    }
}
