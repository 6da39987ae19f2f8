#pragma once

#include <QByteArray>
#include <QByteArrayView>

// What the bootloader's answers mean, as plain functions of the bytes received so far: the update
// sequence asks them and acts; tests and the fuzz driver feed them any bytes.
namespace Judgement {

enum class Ack {
    Pending, // nothing yet
    Good, // the first byte is the acknowledgement; what follows it is not part of it
    Wrong, // the first byte is something else
};

Ack judgeAck(char expected, QByteArrayView received);

enum class Echo {
    Pending, // a correct beginning of the echo, or the whole echo of the block that completes the
             // image with its status byte still to come
    Verified, // exactly the block (and, after the block that completes the image, the success
              // status byte)
    Differs, // a byte of the echo is not the block's byte at that place
    TooLong, // more bytes than the echo (and its status byte) can have
    BadStatus, // the whole echo, followed by a status byte that reports a failure
};

// `sent`: the block last sent. `completesImage`: whether it is the image's last block, whose
// echo the status byte follows.
Echo judgeEcho(QByteArrayView sent, QByteArrayView received, bool completesImage);

// Whether a Pending echo still lacks bytes of the block itself (as opposed to only the status
// byte, which is awaited like an acknowledgement).
inline bool echoIsShort(QByteArrayView sent, QByteArrayView received)
{
    return received.size() < sent.size();
}

} // namespace Judgement
