// A command offered again until its answer comes: a bootloader that a busy firmware starts late
// misses the first sync, as bootloader tools know, and is offered it again at a bounded pace
// within the step's deadline. The answers to the offers beyond the first are let go before the
// next step, so that none is taken for that step's answer.
#include "updater/serialupdater.h"

// Only at the prompt pace, and only for an update: a recovery brings its bootloader round with
// bursts of syncs of its own (recovery.cpp).
bool SerialUpdater::offersAgain(const StepRow &row) const
{
    return row.offerAgain && _pacing == Pacing::Prompt && _course == Course::Update;
}

void SerialUpdater::offerAgain()
{
    const StepRow *row = _updateModeOn ? stepRow(_currentStep) : nullptr;
    if (!row || !offersAgain(*row) || _drainingOffers)
        return;
    // A refused byte is no offer; the step's deadline still bounds the offers either way.
    if (write_command(row->command, 1))
        ++_offers;
    _offerTimer.start(_timing.*row->offerAgain);
}

// The answer came this long after the first offer, and may have been that offer's: each answer
// still to come may be as slow, so the line must stay quiet that long and an offer's pause more,
// within the step's deadline.
void SerialUpdater::drainOffers(const StepRow &row)
{
    _offerTimer.stop();
    if (!_drainingOffers) {
        const std::chrono::milliseconds answeredAfter(_sinceFirstOffer.elapsed());
        _drainGap = qMin(answeredAfter + _timing.*row.offerAgain, (_timing.*row.deadline) / 2);
    }
    _drainingOffers = true;
    while (_readData.startsWith(row.answer))
        _readData.remove(0, 1);
    if (!_readData.isEmpty()) {
        _drainingOffers = false;
        failStep(UpdateResult::Reason::WrongAnswer, tr(row.wrongAnswerText));
        return;
    }
    _drainTimer.start(_drainGap);
}

void SerialUpdater::drainedOffers()
{
    const StepRow *row = _updateModeOn ? stepRow(_currentStep) : nullptr;
    if (!_drainingOffers || !row)
        return;
    _drainingOffers = false;
    advance(*row);
}

void SerialUpdater::stopOffers()
{
    _offerTimer.stop();
    _drainTimer.stop();
    _offers = 0;
    _drainingOffers = false;
}
