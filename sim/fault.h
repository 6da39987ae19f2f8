#pragma once

#include "sim/step.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace rq4x0sim {

// One misbehaviour of the instrument, aimed at a step (and for Data at a block). A fault changes
// only what goes on the wire: the instrument still does what it was asked (a lost erase
// acknowledgement still erased). Two exceptions: NoAnswer at Program makes the firmware ignore
// the update request, and Vanish resets the instrument as a dropped USB device would.
struct Fault
{
    enum class Kind {
        NoAnswer, // nothing is sent
        WrongAck, // `bytes` instead of the answer; default: the answer with its first byte inverted
        ExtraByte, // `bytes` after the answer; default 0x55
        Late, // the answer starts `param` ms late (default 1000)
        EchoShort, // the answer one byte short (for the status step: no status byte)
        EchoCorrupt, // the byte at index `param` (default 0, taken modulo the length) inverted
        EchoSplit, // the answer in two halves, the second `param` ms after the first (default 50)
        ErrorReply, // firmware only: "<rq460><error>`bytes`</error></rq460>" instead of the reply
        UpperCaseRoot, // firmware only: the reply with its root element in upper case
        Garbage, // unframed garbage (`bytes`, or a default run) instead of the answer
        Vanish, // the port vanishes instead of answering; back after `param` ms (default 1000),
                // never if negative
        ReplyFlood, // `param` bytes (default 10 MB) of short replies that do not parse, each in
                    // the model's envelope, instead of the answer
        NoiseFlood, // `param` bytes (default 10 MB) without a single '<', instead of the answer
    };

    static constexpr int kAnyBlock = -1;

    Fault() = default;
    Fault(Kind kind, Step step, int block = kAnyBlock) : kind(kind), step(step), block(block) { }

    Kind kind = Kind::NoAnswer;
    Step step = Step::Sync;
    int block = kAnyBlock; // for Step::Data: the block (0-based) it hits, or every block
    std::optional<int> param; // milliseconds or byte index, as the kind says
    QByteArray bytes; // bytes or text, as the kind says
    int times = 1; // how many answers it spoils before it is spent; 0 or less: no limit
};

constexpr int kDefaultLateMs = 1000;
constexpr int kDefaultSplitGapMs = 50;
constexpr int kDefaultVanishMs = 1000;
constexpr char kDefaultExtraByte = 0x55;
inline const QByteArray kDefaultGarbage = QByteArrayLiteral("\xFF\xFE#?!~garbage~!?#\r\n");
inline const QByteArray kDefaultErrorText = QByteArrayLiteral("COMMAND FAILED");
constexpr int kDefaultFloodBytes = 10 * 1000 * 1000;
constexpr int kMaxFloodBytes = 100 * 1000 * 1000;
inline const QByteArray kFloodNoise = QByteArrayLiteral("#?!~noise~!?#\r\n");
// One reply of a reply flood: framed like any reply, and its tags do not match.
QByteArray floodReply(const QByteArray &replyRoot); // "<rq460><x></rq460>"

QString kindName(Fault::Kind kind); // "no-answer", "echo-split", ...
std::optional<Fault::Kind> kindFromName(const QString &name);
QStringList kindNames(); // every kind's name, in the order of Fault::Kind

// Why the fault cannot hit its step (an error reply from the bootloader, an echo fault on the
// update request, ...), or an empty string.
QString faultProblem(const Fault &fault);

// The command-line form, KIND@STEP[:BLOCK][=VALUE][*TIMES]:
//   no-answer@sync   wrong-ack@status=0x01   echo-short@data:3   echo-split@data:0=80
//   late@status=700  error-reply@version=BUSY  no-answer@version*3  vanish@data:10=2000
//   reply-flood@who=10000000  noise-flood@version
// VALUE is milliseconds (late, echo-split, vanish), a byte index (echo-corrupt), a byte in
// decimal or hex bytes "0x..." (wrong-ack, extra-byte), text or hex bytes (garbage,
// error-reply), or a number of bytes (reply-flood, noise-flood). Returns nothing and explains in
// `error` when the text is not a usable fault.
std::optional<Fault> parseFault(const QString &text, QString *error = nullptr);
QString faultToString(const Fault &fault);

bool faultHits(const Fault &fault, Step step, int block);

// The answer as it goes on the wire once the faults that hit it are applied: pieces of bytes,
// each after a pause. `replyRoot` is the root element name the firmware writes ("rq460").
struct ShapedAnswer
{
    struct Piece
    {
        int pauseMs = 0; // before the piece
        QByteArray bytes;
    };
    bool silent = false; // nothing goes out (no answer, or the port vanishes)
    bool vanish = false;
    int vanishBackMs = kDefaultVanishMs;
    bool ignoreRequest = false; // the request itself is dropped (no-answer at program)
    QList<Piece> pieces;
};
ShapedAnswer shapeAnswer(Step step, const QByteArray &answer, const QList<Fault> &hits,
                         const QByteArray &replyRoot);

} // namespace rq4x0sim
