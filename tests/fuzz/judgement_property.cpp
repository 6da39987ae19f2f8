// One input, any bytes: a block, what came back for it, and whether it completes the image. The
// judgement may wait or refuse, but it may never call an echo verified that is not exactly the
// block (followed, for the image's last block, by the success status byte), nor take a wrong
// first byte for an acknowledgement.
#include "updater/judgement.h"
#include "updater/protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void falseSuccess(const char *what)
{
    std::fprintf(stderr, "false success: %s\n", what);
    std::abort();
}

} // namespace

// Input layout: [flags][block length, 2 bytes][block][received...]; flags bit 0: completes image,
// the rest of the flags byte: the acknowledgement expected.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool completesImage = (data[0] & 1) != 0;
    const char expectedAck = char(data[0] >> 1);
    const size_t blockLength = qMin<size_t>((size_t(data[1]) << 8 | data[2]) % 513, size - 3);
    const QByteArrayView sent(reinterpret_cast<const char *>(data) + 3, qsizetype(blockLength));
    const QByteArrayView received(reinterpret_cast<const char *>(data) + 3 + blockLength,
                                  qsizetype(size - 3 - blockLength));

    const Judgement::Echo echo = Judgement::judgeEcho(sent, received, completesImage);
    const QByteArray good = completesImage
            ? sent.toByteArray() + QByteArray(1, Protocol::TransferOk)
            : sent.toByteArray();
    if (echo == Judgement::Echo::Verified && received != good)
        falseSuccess("an echo verified that is not the block");
    if (echo != Judgement::Echo::Verified && received == good)
        falseSuccess("the exact echo refused");
    if (echo == Judgement::Echo::Pending && !good.startsWith(received))
        falseSuccess("waiting on an echo that can no longer be right");

    const Judgement::Ack ack = Judgement::judgeAck(expectedAck, received);
    if (ack == Judgement::Ack::Good && (received.isEmpty() || received.front() != expectedAck))
        falseSuccess("a wrong byte taken as the acknowledgement");
    if (ack == Judgement::Ack::Pending && !received.isEmpty())
        falseSuccess("an acknowledgement left unjudged");
    return 0;
}
