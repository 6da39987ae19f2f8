/*
 * Reads fault descriptions in the KIND@STEP form, writes them back, and applies faults to a
 * simulated answer. parseFault() cuts the text into parts, reads the kind first because it decides
 * how the value is read, and lets faultProblem() check the combination last. The kKinds table
 * links names, kinds and value types in both directions, so faultToString() and parseFault()
 * agree. When a step comes up, faultHits() tells whether a fault concerns it, and shapeAnswer()
 * turns the plain answer and the faults that hit into timed pieces or silence.
 */
#include "sim/fault.h"

#include <array>
#include <limits>
#include <utility>

namespace rq4x0sim {

namespace {

// What a kind's VALUE means: it picks the reader in readValue() and the limits in faultProblem().
// Byte and Text values end up in Fault::bytes, the numeric ones in Fault::param.
enum class ValueType { None, Milliseconds, SignedMilliseconds, Index, Byte, Text, Size };

// Each kind of fault: its name on the command line and what its VALUE is.
struct KindRow
{
    Fault::Kind kind;
    const char *name;
    ValueType value;
};

// The size is written out: a new row needs a higher number, and too few rows would leave a zeroed
// one without a name. A kind with no row shows as "?" and cannot be read from text.
constexpr std::array<KindRow, 13> kKinds { {
        { Fault::Kind::NoAnswer, "no-answer", ValueType::None },
        { Fault::Kind::WrongAck, "wrong-ack", ValueType::Byte },
        { Fault::Kind::ExtraByte, "extra-byte", ValueType::Byte },
        { Fault::Kind::Late, "late", ValueType::Milliseconds },
        { Fault::Kind::EchoShort, "echo-short", ValueType::None },
        { Fault::Kind::EchoCorrupt, "echo-corrupt", ValueType::Index },
        { Fault::Kind::EchoSplit, "echo-split", ValueType::Milliseconds },
        { Fault::Kind::ErrorReply, "error-reply", ValueType::Text },
        { Fault::Kind::UpperCaseRoot, "upper-root", ValueType::None },
        { Fault::Kind::Garbage, "garbage", ValueType::Text },
        { Fault::Kind::Vanish, "vanish", ValueType::SignedMilliseconds },
        { Fault::Kind::ReplyFlood, "reply-flood", ValueType::Size },
        { Fault::Kind::NoiseFlood, "noise-flood", ValueType::Size },
} };

ValueType valueTypeOf(Fault::Kind kind)
{
    for (const KindRow &row : kKinds) {
        if (row.kind == kind)
            return row.value;
    }
    return ValueType::None;
}

bool isXmlReplyStep(Step step)
{
    return step == Step::Who || step == Step::Version || step == Step::SerialNumber
            || step == Step::Root;
}

// Only ASCII digits count: other scripts' digits are letters to the command line.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

enum class NumberProblem { None, NotANumber, TooLarge };

// A decimal number of ASCII digits, with a leading '-' where `allowNegative`; no sign otherwise,
// no spaces, and nothing beyond what an int holds.
NumberProblem parseNumber(QStringView text, bool allowNegative, int *number)
{
    const bool negative = allowNegative && text.startsWith(QLatin1Char('-'));
    const QStringView digits = negative ? text.mid(1) : text;
    if (digits.isEmpty())
        return NumberProblem::NotANumber;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (!isAsciiDigit(c))
            return NumberProblem::NotANumber;
        value = value * 10 + (c.unicode() - '0');
        // Checked after each digit, so value stays far inside a qint64 however long the text is.
        // The limit applies before the sign, which makes -2147483647 the lowest number taken.
        if (value > std::numeric_limits<int>::max())
            return NumberProblem::TooLarge;
    }
    *number = int(negative ? -value : value);
    return NumberProblem::None;
}

QString numberRange(bool allowNegative)
{
    return allowNegative ? QStringLiteral("from -%1 to %1").arg(std::numeric_limits<int>::max())
                         : QStringLiteral("from 0 to %1").arg(std::numeric_limits<int>::max());
}

bool parseHexBytes(const QString &text, QByteArray *bytes)
{
    // The caller has seen the "0x" that is cut off here. Digits are checked one by one because
    // fromHex() skips characters it cannot use; 0xA and a bare 0x are refused.
    const QString digits = text.mid(2);
    if (digits.isEmpty() || digits.size() % 2 != 0)
        return false;
    for (const QChar c : digits) {
        if (!isAsciiHexDigit(c))
            return false;
    }
    *bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

// Text that reads back as itself: visible ASCII without the separator of TIMES, and not taken
// for hex bytes.
bool writesAsText(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.startsWith("0x"))
        return false;
    for (const char c : bytes) {
        // A byte from 0x80 up fails either way: it is negative where char is signed and above 0x7E
        // where it is not. The space is out too, and a '*' could be taken for the start of TIMES.
        if (c < 0x21 || c > 0x7E || c == '*')
            return false;
    }
    return true;
}

int saturatedSum(int a, int b)
{
    const qint64 sum = qint64(a) + b;
    const qint64 lowest = std::numeric_limits<int>::min();
    const qint64 highest = std::numeric_limits<int>::max();
    return int(qBound(lowest, sum, highest));
}

} // namespace

// One unit of a reply flood. The x tag stays open, so it is not well-formed XML although its root
// tags match.
QByteArray floodReply(const QByteArray &replyRoot)
{
    return '<' + replyRoot + "><x></" + replyRoot + '>';
}

QString kindName(Fault::Kind kind)
{
    for (const KindRow &row : kKinds) {
        if (row.kind == kind)
            return QString::fromLatin1(row.name);
    }
    return QStringLiteral("?");
}

std::optional<Fault::Kind> kindFromName(const QString &name)
{
    for (const KindRow &row : kKinds) {
        if (name == QLatin1String(row.name))
            return row.kind;
    }
    return std::nullopt;
}

QStringList kindNames()
{
    QStringList names;
    for (const KindRow &row : kKinds)
        names << QString::fromLatin1(row.name);
    return names;
}

// Returns why the fault makes no sense, or an empty string. It looks at the Fault alone, so it
// serves one filled in by code as well as one read from text.
QString faultProblem(const Fault &fault)
{
    const QString where = stepName(fault.step);
    switch (fault.kind) {
    case Fault::Kind::ErrorReply:
    case Fault::Kind::UpperCaseRoot:
        if (!isXmlReplyStep(fault.step))
            return QStringLiteral("%1 needs a firmware reply (who, version, serial, root), not %2")
                    .arg(kindName(fault.kind), where);
        break;
    // These change or time an answer that must exist. Extra-byte, garbage and the floods are let
    // through for the update request, as they bring bytes of their own.
    case Fault::Kind::WrongAck:
    case Fault::Kind::Late:
    case Fault::Kind::EchoShort:
    case Fault::Kind::EchoCorrupt:
    case Fault::Kind::EchoSplit:
        if (fault.step == Step::Program)
            return QStringLiteral("%1 needs an answer; the update request gets none")
                    .arg(kindName(fault.kind));
        break;
    default:
        break;
    }
    if (fault.block != Fault::kAnyBlock && fault.step != Step::Data)
        return QStringLiteral("only the data step has blocks");
    if (fault.block < Fault::kAnyBlock)
        return QStringLiteral("a block number is 0 or more");
    // SignedMilliseconds is missing from the check below because vanish may take a negative value.
    const ValueType type = valueTypeOf(fault.kind);
    if (fault.param
        && (type == ValueType::Milliseconds || type == ValueType::Index || type == ValueType::Size)
        && *fault.param < 0)
        return QStringLiteral("%1 takes a value of 0 or more").arg(kindName(fault.kind));
    // shapeAnswer() builds the whole flood in memory, so its size has a bound.
    if (fault.param && type == ValueType::Size && *fault.param > kMaxFloodBytes)
        return QStringLiteral("%1 sends at most %2 bytes")
                .arg(kindName(fault.kind))
                .arg(kMaxFloodBytes);
    return {};
}

namespace {

// The parts of KIND@STEP[:BLOCK][=VALUE][*TIMES] as written, not yet read.
struct FaultText
{
    QString kind;
    QString step;
    // Unset when the separator is missing, but set and empty when nothing follows it: "late@who="
    // is refused as not a number, while "garbage@who=" falls back to the default bytes.
    std::optional<QString> block;
    std::optional<QString> value;
    std::optional<QString> times;
};

// TIMES is cut at the last '*' and VALUE at the first '=' before it, so that a text VALUE may
// hold a ':' or an '='.
std::optional<FaultText> splitFault(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    FaultText parts;
    parts.kind = text.left(at);
    QString rest = text.mid(at + 1);
    // From "garbage@root=a:b=c*3" this takes "3", the '=' step takes "a:b=c", and "root" is left
    // as the step. Looking for the ':' first would cut inside the value.
    if (const qsizetype star = rest.lastIndexOf(QLatin1Char('*')); star >= 0) {
        parts.times = rest.mid(star + 1);
        rest.truncate(star);
    }
    if (const qsizetype equals = rest.indexOf(QLatin1Char('=')); equals >= 0) {
        parts.value = rest.mid(equals + 1);
        rest.truncate(equals);
    }
    if (const qsizetype colon = rest.indexOf(QLatin1Char(':')); colon >= 0) {
        parts.block = rest.mid(colon + 1);
        rest.truncate(colon);
    }
    parts.step = rest;
    return parts;
}

QString readTimes(const QString &text, int *times)
{
    switch (parseNumber(text, true, times)) {
    case NumberProblem::None:
        return {};
    case NumberProblem::NotANumber:
        return QStringLiteral("TIMES must be a number");
    case NumberProblem::TooLarge:
        break;
    }
    return QStringLiteral("TIMES must be a number %1").arg(numberRange(true));
}

// Bytes written "0x...": the refusal, or an empty string.
QString readHexBytes(const QString &value, QByteArray *bytes)
{
    return parseHexBytes(value, bytes) ? QString()
                                       : QStringLiteral("VALUE 0x... needs pairs of hex digits");
}

// A byte in decimal, or bytes "0x..." (wrong-ack, extra-byte).
QString readByte(const QString &value, QByteArray *bytes)
{
    if (value.startsWith(QLatin1String("0x")))
        return readHexBytes(value, bytes);
    int byte = 0;
    // No lower bound is needed, as a sign was not allowed. The 0x form above may give several
    // bytes: 0xAA55 gives two.
    if (parseNumber(value, false, &byte) != NumberProblem::None || byte > 255)
        return QStringLiteral("VALUE must be a byte, 0 to 255 or 0x...");
    *bytes = QByteArray(1, char(byte));
    return {};
}

// VALUE as the kind takes it, into `fault`; the refusal, or an empty string.
QString readValue(const QString &value, Fault *fault)
{
    const ValueType type = valueTypeOf(fault->kind);
    switch (type) {
    case ValueType::None:
        return QStringLiteral("%1 takes no value").arg(kindName(fault->kind));
    case ValueType::Milliseconds:
    case ValueType::SignedMilliseconds:
    case ValueType::Index:
    case ValueType::Size: {
        // Negative values are let through here for faultProblem to name the kind.
        int number = 0;
        switch (parseNumber(value, true, &number)) {
        case NumberProblem::None:
            fault->param = number;
            return {};
        case NumberProblem::NotANumber:
            return QStringLiteral("VALUE must be a number");
        case NumberProblem::TooLarge:
            break;
        }
        // The range names negative numbers for SignedMilliseconds alone, though a sign was read
        // for all four types: "-5" for late passes here and is refused by faultProblem().
        return QStringLiteral("VALUE must be a number %1")
                .arg(numberRange(type == ValueType::SignedMilliseconds));
    }
    case ValueType::Byte:
        return readByte(value, &fault->bytes);
    case ValueType::Text:
        if (value.startsWith(QLatin1String("0x")))
            return readHexBytes(value, &fault->bytes);
        fault->bytes = value.toUtf8();
        return {};
    }
    return {};
}

} // namespace

std::optional<Fault> parseFault(const QString &text, QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<Fault> {
        if (error)
            *error = QStringLiteral("fault \"%1\": %2").arg(text, why);
        return std::nullopt;
    };

    const std::optional<FaultText> parts = splitFault(text);
    if (!parts)
        return fail(QStringLiteral("expected KIND@STEP[:BLOCK][=VALUE][*TIMES]"));
    Fault fault;
    const auto kind = kindFromName(parts->kind);
    if (!kind)
        return fail(QStringLiteral("unknown kind \"%1\"").arg(parts->kind));
    fault.kind = *kind;
    if (parts->times) {
        if (const QString why = readTimes(*parts->times, &fault.times); !why.isEmpty())
            return fail(why);
    }
    if (parts->block && parseNumber(*parts->block, false, &fault.block) != NumberProblem::None)
        return fail(QStringLiteral("BLOCK must be a number %1").arg(numberRange(false)));
    const auto step = stepFromName(parts->step);
    if (!step)
        return fail(QStringLiteral("unknown step \"%1\"").arg(parts->step));
    fault.step = *step;
    if (parts->value) {
        if (const QString why = readValue(*parts->value, &fault); !why.isEmpty())
            return fail(why);
    }
    // Last, because it compares kind, step, block and value with each other.
    const QString problem = faultProblem(fault);
    if (!problem.isEmpty())
        return fail(problem);
    return fault;
}

QString faultToString(const Fault &fault)
{
    QString text = kindName(fault.kind) + QLatin1Char('@') + stepName(fault.step);
    if (fault.block != Fault::kAnyBlock)
        text += QLatin1Char(':') + QString::number(fault.block);
    // Only the value the kind takes is written, in a form that reads back as the same bytes.
    switch (valueTypeOf(fault.kind)) {
    case ValueType::None:
        break;
    case ValueType::Milliseconds:
    case ValueType::SignedMilliseconds:
    case ValueType::Index:
    case ValueType::Size:
        // An unset value stays unwritten, so the default applies again after reading back.
        if (fault.param)
            text += QLatin1Char('=') + QString::number(*fault.param);
        break;
    case ValueType::Byte:
    case ValueType::Text:
        if (fault.bytes.isEmpty())
            break;
        // Byte values are written as hex even if they came in decimal: 170 becomes 0xaa. Text that
        // would not read back goes the same way, so "a b" becomes 0x612062.
        text += QLatin1Char('=')
                + (valueTypeOf(fault.kind) == ValueType::Text && writesAsText(fault.bytes)
                           ? QString::fromLatin1(fault.bytes)
                           : QStringLiteral("0x") + QString::fromLatin1(fault.bytes.toHex()));
        break;
    }
    if (fault.times != 1)
        text += QLatin1Char('*') + QString::number(fault.times);
    return text;
}

bool faultHits(const Fault &fault, Step step, int block)
{
    if (fault.step != step)
        return false;
    // Blocks count for the data step alone. The fault's times are not looked at, so counting the
    // hits is up to the caller.
    return step != Step::Data || fault.block == Fault::kAnyBlock || fault.block == block;
}

// Faults apply in the fixed order of the kinds below, not in the order of `hits`; several of one
// kind apply in list order.
ShapedAnswer shapeAnswer(Step step, const QByteArray &answer, const QList<Fault> &hits,
                         const QByteArray &replyRoot)
{
    ShapedAnswer out;
    auto each = [&hits](Fault::Kind kind, const auto &apply) {
        for (const Fault &fault : hits) {
            if (fault.kind == kind)
                apply(fault);
        }
    };

    each(Fault::Kind::Vanish, [&](const Fault &fault) {
        out.silent = out.vanish = true;
        out.vanishBackMs = fault.param.value_or(kDefaultVanishMs);
    });
    each(Fault::Kind::NoAnswer, [&](const Fault &) {
        out.silent = true;
        // The update request has no answer to hold back, so no-answer there means that the request
        // itself is ignored.
        out.ignoreRequest = step == Step::Program;
    });
    // Silence wins: no other kind has an effect beside vanish or no-answer.
    if (out.silent)
        return out;

    // What replaces the answer comes first, then what changes it, then when it goes out.
    QByteArray bytes = answer;
    each(Fault::Kind::ErrorReply, [&](const Fault &fault) {
        const QByteArray text = fault.bytes.isEmpty() ? kDefaultErrorText : fault.bytes;
        bytes = '<' + replyRoot + "><error>" + text + "</error></" + replyRoot + '>';
    });
    each(Fault::Kind::WrongAck, [&](const Fault &fault) {
        // Without a value the first byte is inverted, which differs from the right one whatever it
        // was: 0xAA becomes 0x55.
        if (!fault.bytes.isEmpty())
            bytes = fault.bytes;
        else if (!bytes.isEmpty())
            bytes[0] = char(bytes.at(0) ^ 0xFF);
    });
    each(Fault::Kind::Garbage, [&](const Fault &fault) {
        bytes = fault.bytes.isEmpty() ? kDefaultGarbage : fault.bytes;
    });
    const auto flood = [&](const QByteArray &piece, const Fault &fault) {
        const qsizetype size = fault.param.value_or(kDefaultFloodBytes);
        // One copy more than fits, then cut to size: a piece of 12 bytes and a size of 30 give 3
        // copies, 36 bytes, cut to 30. The piece must not be empty, as its size is the divisor.
        bytes = piece.repeated(size / piece.size() + 1).left(size);
    };
    each(Fault::Kind::ReplyFlood, [&](const Fault &fault) { flood(floodReply(replyRoot), fault); });
    each(Fault::Kind::NoiseFlood, [&](const Fault &fault) { flood(kFloodNoise, fault); });
    each(Fault::Kind::UpperCaseRoot, [&](const Fault &) {
        // Runs after the floods, so the tags of a reply flood change too. An opening tag with
        // attributes does not match.
        const QByteArray upper = replyRoot.toUpper();
        bytes.replace('<' + replyRoot + '>', '<' + upper + '>');
        bytes.replace("</" + replyRoot + '>', "</" + upper + '>');
    });
    each(Fault::Kind::EchoShort, [&](const Fault &) { bytes.chop(1); });
    each(Fault::Kind::EchoCorrupt, [&](const Fault &fault) {
        if (!bytes.isEmpty()) {
            // The index wraps, so it hits a shorter block too: 600 gives 88 in 512 bytes and 48 in
            // 276. It relies on faultProblem() refusing negative values, which could give a
            // negative index.
            const qsizetype index = fault.param.value_or(0) % bytes.size();
            bytes[index] = char(bytes.at(index) ^ 0xFF);
        }
    });
    // After the echo faults, so that the added byte is neither cut off nor corrupted.
    each(Fault::Kind::ExtraByte, [&](const Fault &fault) {
        bytes += fault.bytes.isEmpty() ? QByteArray(1, kDefaultExtraByte) : fault.bytes;
    });

    int lateMs = 0;
    int splitGapMs = -1;
    // Several late faults add up, as far as an int goes.
    each(Fault::Kind::Late, [&](const Fault &fault) {
        lateMs = saturatedSum(lateMs, fault.param.value_or(kDefaultLateMs));
    });
    each(Fault::Kind::EchoSplit,
         [&](const Fault &fault) { splitGapMs = fault.param.value_or(kDefaultSplitGapMs); });

    if (bytes.isEmpty())
        return out;
    // Both halves must hold at least one byte. Five bytes go out as two and three; the late delay
    // sits on the first piece, the gap on the second.
    if (splitGapMs >= 0 && bytes.size() >= 2) {
        const qsizetype half = bytes.size() / 2;
        out.pieces = { { lateMs, bytes.left(half) }, { splitGapMs, bytes.mid(half) } };
    } else {
        out.pieces = { { lateMs, bytes } };
    }
    return out;
}

} // namespace rq4x0sim
