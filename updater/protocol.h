#pragma once

#include "serial/instrumentmodels.h"

#include <QByteArray>
#include <QString>

#include <chrono>

// The instrument's two protocols as bytes and texts, named once.
namespace Protocol {

using namespace std::chrono_literals;

// Bootloader commands (host -> bootloader) and the acknowledgement each one gets back.
constexpr char SyncCommand = 0x0D; // answered by SyncAck
constexpr char SyncAck = char(0xAA); // bootloader -> host: line speed recognised
constexpr char EraseCommand = 0x02; // answered by EraseAck once the flash is blank
constexpr char EraseAck = 0x02;
constexpr char LengthCommand = 0x03; // followed at once by kLengthFrame; answered by LengthAck
constexpr char LengthAck = 0x03;
constexpr char DataCommand = 0x04; // answered by DataAck; then the image goes out block by block
constexpr char DataAck = 0x04;
constexpr char RestartCommand = 0x06; // answered by RestartAck, then the new firmware starts
constexpr char RestartAck = 0x06;
constexpr char TransferOk = 0x00; // bootloader -> host: status byte after the last block's echo
constexpr char NoAck = 0x00; // what is "expected" in steps that await no acknowledgement
// host -> bootloader right after LengthCommand, in the same write: the image's size in bytes as
// decimal digits (%1), with no terminator.
constexpr char kLengthFrame[] = "DATA:%1:";

// Attempts for each command byte the port refuses; each refusal is followed by a pause of
// kCommandRetrySleep before the next attempt (or, after the last, the verdict).
constexpr int kCommandAttempts = 10;
// The bootloader echoes the image back block by block; the last block is shorter.
constexpr qint64 kBlockSize = 512;

// Receive pacing: received bytes are judged every kReceiveTick, and every delayed step of the
// update (update request to bootloader entry, retry of a failed step, failure notice) waits
// kStepDelay.
constexpr std::chrono::milliseconds kReceiveTick = 500ms;
constexpr std::chrono::milliseconds kStepDelay = 500ms;
constexpr std::chrono::milliseconds kCommandRetrySleep = 1000ms;
constexpr std::chrono::milliseconds kRestartFailureSleep = 1000ms;
// A bootloader may not be listening yet when the sync first goes out: a busy firmware starts it
// a while after the update request, and what came before is lost. At the prompt pace the sync is
// offered again this often until it is answered, within the step's deadline (at most
// kResponseDeadline / kSyncOfferInterval syncs); the acknowledgements of the syncs offered more
// than once are let go until the line has been quiet this long, so that none is taken for the
// erase's.
constexpr std::chrono::milliseconds kSyncOfferInterval = 250ms;
// An update step that has heard nothing from the instrument for this long gives up.
constexpr std::chrono::milliseconds kResponseDeadline = 10000ms;
// A firmware answers the identification query within a second or two. A connection on which
// nothing at all has answered for this long has no firmware listening at its line speed: the
// instrument is off, set to the other speed, or waiting in its bootloader after a failed update.
constexpr std::chrono::milliseconds kSilenceBound = 5000ms;
// A bootloader answers the sync within milliseconds; one that has said nothing for this long
// after a sync is not between commands (recovery then looks further).
constexpr std::chrono::milliseconds kBootloaderAnswerWait = 1000ms;
// Recovery gives up bringing a bootloader out of an unfinished transfer after this many sync
// bytes: more than any image the instrument holds.
constexpr qint64 kMaxResyncBytes = 1024 * 1024;
// A block's echo that stops short is judged once the line has been quiet this long. A USB serial
// adapter hands received bytes on in bursts up to 16 ms apart, and a busy bootloader may pause
// within an echo; neither must fail a good block. At the receive tick an echo in two parts up to a
// tick apart is judged whole, so judging as soon as bytes come must wait at least as long: the
// faster pace may never be the less tolerant one. A complete echo is still judged at once.
constexpr std::chrono::milliseconds kEchoQuietGap = kReceiveTick;
// The erase acknowledgement comes once the whole flash is blank, which can take many seconds on
// a flash of this size; an erase cancelled half-way leaves the instrument in its bootloader with
// nothing to start, so it is given far longer than any other step.
constexpr std::chrono::milliseconds kEraseDeadline = 90000ms;

// XML replies are cut out of the byte stream between these markers. The instrument writes its
// root element in lower case; the frame ends at the '>' that closes the end marker's tag.
inline const QByteArray kFrameStart = QByteArrayLiteral("<rq4");
inline const QByteArray kFrameEnd = QByteArrayLiteral("</rq4");

// In query mode, bytes that never form a reply are dropped beyond this many at a tick, and the
// buffer never holds more than kMaxReceivedBytes between two ticks: no instrument sends that
// much in a tick.
constexpr int kMaxUnframedBytes = 64 * 1024;
constexpr int kMaxReceivedBytes = 2 * kMaxUnframedBytes;
// In update mode no answer is longer than a block's echo, its status byte and a block of sync
// acknowledgements; what goes beyond has failed anyway, and only its beginning is judged.
constexpr qsizetype kMaxUpdateAnswerBytes = 4 * kBlockSize;

// The models' root elements, as the model table has them.
inline const QString kRq410Root = InstrumentModels::kRq410.root;
inline const QString kRq460Root = InstrumentModels::kRq460.root;

} // namespace Protocol
