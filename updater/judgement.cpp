/*
 * Judges from the bytes alone, keeping no state, so a caller can ask again with the whole buffer
 * as it grows.
 */
#include "updater/judgement.h"

#include "updater/protocol.h"

namespace Judgement {

Ack judgeAck(char expected, QByteArrayView received)
{
    if (received.isEmpty())
        return Ack::Pending;
    return received.front() == expected ? Ack::Good : Ack::Wrong;
}

Echo judgeEcho(QByteArrayView sent, QByteArrayView received, bool completesImage)
{
    // Contents come before length: a wrong byte gives Differs even in an echo that is short or too
    // long.
    const qsizetype echoed = qMin(sent.size(), received.size());
    if (received.first(echoed) != sent.first(echoed))
        return Echo::Differs;
    if (received.size() < sent.size())
        return Echo::Pending;
    if (!completesImage)
        return received.size() == sent.size() ? Echo::Verified : Echo::TooLong;
    if (received.size() == sent.size())
        return Echo::Pending;
    // For a final block of 100 bytes, 101 received are judged by the last one; 102 are too many.
    if (received.size() > sent.size() + 1)
        return Echo::TooLong;
    return received.back() == Protocol::TransferOk ? Echo::Verified : Echo::BadStatus;
}

} // namespace Judgement
