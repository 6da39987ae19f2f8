/*
 * Splits a byte stream into requests and builds the XML replies. Each takeRequest() call looks
 * only at the front of the buffer and returns a kind with the number of bytes it covers; it does
 * not change the buffer itself. Junk with a count of 0 means that more bytes are needed before
 * anything can be decided.
 */
#include "sim/queryprotocol.h"

namespace rq4x0sim {

namespace {

constexpr qsizetype kMaxTagSize = 16; // characters between the angle brackets

bool isElementName(const QByteArray &name)
{
    if (name.isEmpty() || name.size() > kMaxTagSize)
        return false;
    for (const char c : name) {
        const bool letterOrDigit =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '_')
            return false;
    }
    return true;
}

TakenRequest junk(qsizetype count)
{
    return { Request::Junk, count };
}

} // namespace

// Noise before a tag is reported separately: "ab" ahead of a WHO tag gives Junk 2, and the tag is
// recognised once those bytes are gone.
TakenRequest takeRequest(const QByteArray &buffer, const QByteArray &ownRoot)
{
    if (buffer.isEmpty())
        return junk(0);
    if (buffer.at(0) != '<') {
        const qsizetype next = buffer.indexOf('<');
        return junk(next < 0 ? buffer.size() : next);
    }

    const qsizetype close = buffer.indexOf('>', 1);
    const qsizetype nextOpen = buffer.indexOf('<', 1);
    if (nextOpen >= 0 && (close < 0 || nextOpen < close))
        return junk(nextOpen); // a "<" that never became a tag
    // An unfinished tag may wait for more bytes, but only up to the size limit; past it the whole
    // buffer is dropped.
    if (close < 0)
        return junk(buffer.size() > kMaxRequestSize ? buffer.size() : 0);

    const QByteArray tag = buffer.mid(1, close - 1);
    if (tag == "WHO")
        return { Request::Who, close + 1 };
    // A stray closing tag ends here too, as the slash is not a name character.
    if (!isElementName(tag))
        return junk(close + 1);

    // Only an instrument envelope opens a request; any other tag alone is noise.
    if (!tag.toUpper().startsWith("RQ"))
        return junk(close + 1);

    const QByteArray closing = "</" + tag + '>';
    const qsizetype end = buffer.indexOf(closing, close + 1);
    const qsizetype lineEnd = buffer.indexOf('\n', close + 1);
    if (end < 0 || (lineEnd >= 0 && lineEnd < end)) {
        // The firmware gives up on a line that ended without closing its envelope.
        if (lineEnd >= 0)
            return junk(lineEnd + 1);
        return junk(buffer.size() > kMaxRequestSize ? buffer.size() : 0);
    }

    // With root RQ1 around a lone question mark, end is 6 and the closing tag 6 long, giving 12,
    // or 13 with the newline. A newline arriving later comes out as Junk 1.
    qsizetype consumed = end + closing.size();
    if (consumed < buffer.size() && buffer.at(consumed) == '\n')
        ++consumed;
    if (tag != ownRoot)
        return { Request::ForeignEnvelope, consumed };

    // Compared byte for byte, so even an added space makes the request Unknown.
    const QByteArray inner = buffer.mid(close + 1, end - close - 1);
    if (inner == "?")
        return { Request::Root, consumed };
    if (inner == "<VER>?</VER>")
        return { Request::Version, consumed };
    if (inner == "<SERIALNUM>?</SERIALNUM>")
        return { Request::SerialNumber, consumed };
    if (inner == "<PROGRAM>TRUE</PROGRAM>")
        return { Request::Program, consumed };
    return { Request::Unknown, consumed };
}

QByteArray xmlReply(const QByteArray &root, const QByteArray &element, const QByteArray &text)
{
    return '<' + root + "><" + element + '>' + text + "</" + element + "></" + root + '>';
}

} // namespace rq4x0sim
