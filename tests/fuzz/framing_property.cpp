// One input, any bytes, as the receive buffer of a line in query mode. Whatever arrives, the
// frames found are in order, inside the buffer, each from a start marker to a '>' after an end
// marker; a reply split over two reads is framed as it would be in one; and the bounds and the
// dropping of late replies only ever keep the buffer's end.
#include "updater/framing.h"
#include "updater/protocol.h"

#include <QByteArrayList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

QList<Framing::Frame> walk(const QByteArray &buffer)
{
    QList<Framing::Frame> frames;
    qsizetype from = 0;
    for (Framing::Frame frame = Framing::nextFrame(buffer); frame.isValid();
         frame = Framing::nextFrame(buffer, from)) {
        if (frame.start < from || frame.stop <= frame.start || frame.stop > buffer.size())
            broken("a frame outside the buffer or before the last one's end");
        const QByteArray bytes = buffer.mid(frame.start, frame.stop - frame.start);
        if (!bytes.startsWith(Protocol::kFrameStart) || !bytes.endsWith('>')
            || bytes.indexOf(Protocol::kFrameEnd) < 0)
            broken("a frame that is no reply");
        frames.append(frame);
        from = frame.stop;
    }
    return frames;
}

} // namespace

// Input layout: [split][limit][buffer...]: the buffer arrives in two reads split at `split`
// (scaled to its length), and is bounded to `limit` * 4 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray buffer(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    const qsizetype split = buffer.size() * data[0] / 255;
    const qsizetype limit = qsizetype(data[1]) * 4;

    const QList<Framing::Frame> frames = walk(buffer);
    // What the first read alone frames is what the whole frames first: a reply complete in the
    // first read ends where it would have ended anyway.
    const QList<Framing::Frame> early = walk(buffer.left(split));
    if (early.size() > frames.size())
        broken("more frames from part of the bytes than from all");
    for (qsizetype i = 0; i < early.size(); ++i) {
        if (early.at(i).start != frames.at(i).start || early.at(i).stop != frames.at(i).stop)
            broken("a reply framed differently when it came in two reads");
    }

    const QByteArray bounded = Framing::boundUnframed(buffer, limit);
    if (!buffer.endsWith(bounded))
        broken("the bound kept bytes other than the buffer's end");
    if (buffer.size() <= limit && bounded != buffer)
        broken("a buffer within the bound was cut");
    if (buffer.size() > limit
        && bounded.size() > qMax<qsizetype>(limit, Protocol::kFrameStart.size() - 1))
        broken("the bound kept more than its limit");

    QByteArray dropped = buffer;
    const bool judged = Framing::dropLeadingReplies(dropped);
    if (!buffer.endsWith(dropped))
        broken("dropping replies kept bytes other than the buffer's end");
    const Framing::Frame first = Framing::nextFrame(dropped);
    if (judged && first.isValid() && first.start == 0)
        broken("a whole reply left at the front");
    if (!judged && !dropped.startsWith(Protocol::kFrameStart.left(1)))
        broken("waiting on bytes that begin no reply");

    Framing::Tally tally;
    for (const Framing::Frame &frame : frames)
        tally.count(buffer.mid(frame.start, qMin<qsizetype>(frame.stop - frame.start, 8)));
    if (tally.isEmpty() != frames.isEmpty())
        broken("a tally that lost its lines");
    return 0;
}

QByteArrayList fuzzSeeds()
{
    return {
        QByteArray("\x80\x40") + "<rq460><ver>1.0.6</ver></rq460>",
        QByteArray("\x40\x10")
                + "noise\r\n<rq460><ver>2.0</ver></rq460><rq460><serialnum>46001"
                  "</serialnum></rq460><rq460><ver>3",
        QByteArray("\xf0\x01") + "<rq410><ver>1</ver></rq41><rq4<rq460></rq460 >",
        QByteArray("\x10\xff") + QByteArray(300, 'x') + "<rq4",
    };
}
