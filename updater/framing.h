#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// Plain functions over the receive buffer, so they can be fed tables without a port.
namespace Framing {

// Where the next complete reply starts and where it stops (one past the '>' of its closing tag).
// Empty when no reply is framed, also while its closing tag is still arriving.
struct Frame
{
    qsizetype start = -1;
    qsizetype stop = -1;
    bool isValid() const { return start >= 0; }
};
// Looks from `from` on, so that a scan can walk the buffer once instead of cutting it per reply.
Frame nextFrame(const QByteArray &buffer, qsizetype from = 0);

// A firmware's late reply can still arrive after the port was reopened for the bootloader; it is
// text, framed like any reply, and no bootloader answer. Drops such replies from the front of
// `buffer`; false while one has begun there and its end has not come yet (nothing to judge).
bool dropLeadingReplies(QByteArray &buffer);

// Bounds a query-mode buffer: beyond `limit` bytes the oldest go, keeping a reply that has begun
// ("<rq4...") when it fits, or else the few bytes that could be the beginning of one.
QByteArray boundUnframed(const QByteArray &buffer, qsizetype limit);

// What the replies of one scan had to report, counted per line, so that a burst of bad replies
// gives one line rather than one per reply.
class Tally
{
public:
    void count(const QByteArray &line);
    bool isEmpty() const { return _counts.isEmpty(); }
    // A line seen once stands as it is; otherwise each line, in the order first seen, with how
    // many replies gave it: "QXmlStreamReader::NotWellFormedError (4369 replies)".
    QByteArray summary() const;
    void clear() { _counts.clear(); }

private:
    QList<std::pair<QByteArray, qsizetype>> _counts;
};

} // namespace Framing
