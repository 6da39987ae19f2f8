#pragma once

#include "updater/serialupdater.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <chrono>
#include <optional>

// How far the image has gone over, how fast, and how long the rest will take: the arithmetic of
// the progress line, from the image's size, the bytes whose echo matched and the time since the
// first block went out.
class TransferProgress
{
public:
    void setImageSize(qint64 bytes) { _imageSize = bytes; }
    qint64 imageSize() const { return _imageSize; }
    // The first block went out: the rate counts from here, not from its echo.
    void startClock();
    bool clockStarted() const { return _clock.isValid(); }
    void setBytesVerified(qint64 bytes) { _bytesVerified = bytes; }
    qint64 bytesVerified() const { return _bytesVerified; }

    double fraction() const;
    // Over the transfer so far; 0 until a block came back.
    double bytesPerSecond() const { return bytesPerSecondAfter(elapsedMs()); }
    std::optional<double> secondsLeft() const { return secondsLeftAfter(elapsedMs()); }
    // secondsLeft(), or before the first echo the rest of the image at `secondsPerBlock`.
    double estimatedSecondsLeft(double secondsPerBlock) const;

    // The same figures as if `elapsedMs` had passed since the first block.
    double bytesPerSecondAfter(qint64 elapsedMs) const;
    std::optional<double> secondsLeftAfter(qint64 elapsedMs) const;

    // One block a receive tick at the window's pace, or a block and its echo at the bootloader's
    // line speed at the prompt pace.
    static double secondsPerBlock(SerialUpdater::Pacing pacing,
                                  std::chrono::milliseconds receiveTick);

private:
    qint64 elapsedMs() const { return _clock.isValid() ? _clock.elapsed() : -1; }

    qint64 _imageSize = 0;
    qint64 _bytesVerified = 0;
    QElapsedTimer _clock;
};
