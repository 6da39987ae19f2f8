#include "updater/framing.h"

#include "updater/protocol.h"

namespace Framing {

Frame nextFrame(const QByteArray &buffer, qsizetype from)
{
    const qsizetype start = buffer.indexOf(Protocol::kFrameStart, from);
    if (start < 0)
        return {};
    const qsizetype end = buffer.indexOf(Protocol::kFrameEnd, start);
    if (end < 0)
        return {};
    // The frame ends at the '>' that closes the end tag, whatever its length; until that has come,
    // there is no frame yet.
    const qsizetype close = buffer.indexOf('>', end + Protocol::kFrameEnd.size());
    if (close < 0)
        return {};
    return { start, close + 1 };
}

bool dropLeadingReplies(QByteArray &buffer)
{
    while (buffer.startsWith(Protocol::kFrameStart.left(1))) {
        const qsizetype known = qMin(buffer.size(), Protocol::kFrameStart.size());
        if (!Protocol::kFrameStart.startsWith(buffer.left(known)))
            return true; // not the beginning of a reply: the bootloader's own byte
        const Frame frame = nextFrame(buffer);
        if (!frame.isValid() || frame.start != 0)
            return false;
        buffer.remove(0, frame.stop);
    }
    return true;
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

void Tally::count(const QByteArray &line)
{
    for (auto &[text, times] : _counts) {
        if (text == line) {
            ++times;
            return;
        }
    }
    _counts.append({ line, 1 });
}

QByteArray Tally::summary() const
{
    if (_counts.size() == 1 && _counts.constFirst().second == 1)
        return _counts.constFirst().first;
    QByteArrayList parts;
    for (const auto &[text, times] : _counts)
        parts << text + " (" + QByteArray::number(times) + (times == 1 ? " reply)" : " replies)");
    return parts.join(", ");
}

} // namespace Framing
