/*
 * Turns verified bytes and elapsed time into a rate and a remaining time. Until both are above
 * zero there is no rate, and the estimate falls back on a fixed time per block.
 */
#include "session/transferprogress.h"

#include "serial/serialportio.h"
#include "updater/protocol.h"

namespace {
constexpr double kBitsPerByte = 10.0; // start, 8 data, stop
} // namespace

void TransferProgress::startClock()
{
    // Later calls keep the first start, so the rate spans the whole transfer.
    if (!_clock.isValid())
        _clock.start();
}

double TransferProgress::fraction() const
{
    return _imageSize > 0 ? double(_bytesVerified) / double(_imageSize) : 0.0;
}

double TransferProgress::bytesPerSecondAfter(qint64 elapsedMs) const
{
    // Also covers the -1 that stands for a clock not yet started.
    if (elapsedMs <= 0 || _bytesVerified <= 0)
        return 0.0;
    return double(_bytesVerified) * 1000.0 / double(elapsedMs);
}

std::optional<double> TransferProgress::secondsLeftAfter(qint64 elapsedMs) const
{
    const double rate = bytesPerSecondAfter(elapsedMs);
    if (rate <= 0.0)
        return std::nullopt;
    return double(_imageSize - _bytesVerified) / rate;
}

double TransferProgress::estimatedSecondsLeft(double secondsPerBlock) const
{
    if (const auto left = secondsLeft())
        return *left;
    // Rounded up: a last partial block takes a full block's time.
    const qint64 blocks =
            (_imageSize - _bytesVerified + Protocol::kBlockSize - 1) / Protocol::kBlockSize;
    return double(blocks) * secondsPerBlock;
}

double TransferProgress::secondsPerBlock(SerialUpdater::Pacing pacing,
                                         std::chrono::milliseconds receiveTick)
{
    // Twice, because the echo is counted after the block, not alongside it.
    if (pacing == SerialUpdater::Pacing::Prompt)
        return 2.0 * double(Protocol::kBlockSize) * kBitsPerByte
                / double(SerialPortIO::kBootloaderBaud);
    return double(receiveTick.count()) / 1000.0;
}
