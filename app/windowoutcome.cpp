/*
 * Folds an updater result into the smaller set of outcomes shared with the command line; only a
 * refusal looks past the outcome to its reason.
 */
#include "app/windowoutcome.h"

#include "updater/updateresult.h"

Outcome windowOutcome(const UpdateResult &result)
{
    switch (result.outcome) {
    case UpdateResult::Outcome::Succeeded:
        return Outcome::Success;
    case UpdateResult::Outcome::RestartNotConfirmed:
    case UpdateResult::Outcome::RestartNotSent:
        return Outcome::ManualRestart;
    case UpdateResult::Outcome::NoBootloaderPort:
        return Outcome::NoBootloaderPort;
    case UpdateResult::Outcome::Refused:
        return result.reason == UpdateResult::Reason::NotRecognised ? Outcome::NotRecognised
                                                                    : Outcome::UpdateFailed;
    case UpdateResult::Outcome::Failed:
        // Leaves the switch for the return that also catches a value outside the enumerators.
        break;
    }
    return Outcome::UpdateFailed;
}
