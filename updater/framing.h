#pragma once

#include <QByteArray>

// Plain functions over the receive buffer, so they can be fed tables without a port.
namespace Framing {

// Where the next complete reply starts and where it stops (one past its last byte); stop may lie
// beyond the buffer when the closing tag is still arriving. Empty when no reply is framed.
struct Frame
{
    qsizetype start = -1;
    qsizetype stop = -1;
    bool isValid() const { return start >= 0; }
};
Frame nextFrame(const QByteArray &buffer);

// Bounds a query-mode buffer that holds no complete reply: beyond `limit` bytes the oldest go,
// keeping a reply that has begun ("<rq4...") when it fits, or else the few bytes that could be
// the beginning of one.
QByteArray boundUnframed(const QByteArray &buffer, qsizetype limit);

} // namespace Framing
