#pragma once

#include "sim/step.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace rq4x0sim {

// The bootloader's wire bytes.
constexpr char SyncCommand = 0x0D; // host -> bootloader; answered by SyncAck
constexpr char SyncAck = char(0xAA); // bootloader -> host
constexpr char EraseCommand = 0x02; // host -> bootloader; EraseAck once the flash is erased
constexpr char EraseAck = 0x02; // bootloader -> host
constexpr char LengthCommand = 0x03; // host -> bootloader, then "DATA:n:"; answered by LengthAck
constexpr char LengthAck = 0x03; // bootloader -> host
constexpr char DataCommand = 0x04; // host -> bootloader; DataAck, then it takes the n image bytes
constexpr char DataAck = 0x04; // bootloader -> host
constexpr char RestartCommand = 0x06; // host -> bootloader; RestartAck, then the firmware starts
constexpr char RestartAck = 0x06; // bootloader -> host
constexpr char StatusOk = 0x00; // bootloader -> host, after the echo of the last block

constexpr qsizetype kBlockSize = 512; // bytes per echoed block; the last block may be shorter
constexpr qint64 kFlashSize = 4 * 1024 * 1024; // bytes; a longer image is refused
constexpr qsizetype kMaxLengthDigits = 10;

// The bootloader's side of the byte protocol as a plain state machine: bytes in, in whatever
// pieces the line delivers them, events out. It answers nothing before a sync, takes the length
// text after 0x03, and after 0x04 treats the next n bytes as the image, echoing every block once
// it holds all of it.
class BootloaderProtocol
{
public:
    struct Event
    {
        enum class Type {
            Answer, // send `bytes` for `step` (and `block`), after `delayMs`
            Ignored, // bytes that meant nothing here; `bytes` and `note` say which and why
            ImageComplete, // the whole image arrived; `bytes` holds it
            Restart, // the host asked for the restart (its Answer came just before)
        };
        Type type = Type::Answer;
        Step step = Step::Sync;
        int block = 0;
        QByteArray bytes;
        int delayMs = 0;
        QString note;
    };

    // Where the exchange stands between two bytes.
    enum class State {
        AwaitingCommand, // the next byte is a command (before a sync, only the sync counts)
        ReadingLength, // after 0x03: bytes that fit continue the length text; another ends it
        ReceivingData, // after 0x04: the next bytes are image, until the announced length
    };

    explicit BootloaderProtocol(int eraseTimeMs = 0) : m_eraseTimeMs(eraseTimeMs) { }

    QList<Event> feed(const QByteArray &bytes);
    // Back to the state after power-up: not synced, no length, no image under way.
    void reset();

    bool isSynced() const { return m_synced; }
    qint64 expectedLength() const { return m_expectedLength; }
    qint64 imageBytesReceived() const { return m_image.size(); }
    State state() const { return m_state; }
    // Where the exchange stands, for the log: "block 17 holds 200 of 512 bytes; ...".
    QString describe() const;

private:
    // In ReceivingData: the bytes of the block being filled that have come so far.
    qsizetype currentBlockBytes() const;
    void takeCommand(char byte, QList<Event> *events);
    void takeLengthByte(char byte, QList<Event> *events);
    qsizetype takeImageBytes(const QByteArray &bytes, qsizetype from, QList<Event> *events);

    int m_eraseTimeMs = 0;
    State m_state = State::AwaitingCommand;
    bool m_synced = false;
    QByteArray m_lengthText;
    qint64 m_expectedLength = 0;
    QByteArray m_image;
    qsizetype m_blockStart = 0;
};

} // namespace rq4x0sim
