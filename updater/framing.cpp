#include "updater/framing.h"

#include "updater/protocol.h"

namespace Framing {

Frame nextFrame(const QByteArray &buffer)
{
    const qsizetype start = buffer.indexOf(Protocol::kFrameStart);
    const qsizetype end = buffer.indexOf(Protocol::kFrameEnd, start < 0 ? 0 : start);
    if (start < 0 || end < 0)
        return {};
    return { start, end + Protocol::kClosingTagLength };
}

QByteArray boundUnframed(const QByteArray &buffer, qsizetype limit)
{
    if (buffer.size() <= limit)
        return buffer;
    const qsizetype start = buffer.lastIndexOf(Protocol::kFrameStart);
    if (start >= 0 && buffer.size() - start <= limit)
        return buffer.mid(start);
    // A start marker may be split across two reads: keep what could be its first bytes.
    return buffer.right(Protocol::kFrameStart.size() - 1);
}

} // namespace Framing
