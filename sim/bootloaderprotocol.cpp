/*
 * Turns the host's bytes into events: feed() looks at m_state before each step and hands over
 * either a single byte (commands, length text) or a run of image bytes. The state, the length text
 * and the image outlive the call, so a message may be cut anywhere between two calls and still
 * yields the same events. A length has to be accepted before the data command is, and after the
 * last block the machine awaits commands again.
 */
#include "sim/bootloaderprotocol.h"

namespace rq4x0sim {

namespace {

BootloaderProtocol::Event answer(Step step, char byte, int delayMs = 0)
{
    BootloaderProtocol::Event event;
    event.step = step;
    event.bytes = QByteArray(1, byte);
    event.delayMs = delayMs;
    return event;
}

BootloaderProtocol::Event ignored(const QByteArray &bytes, const QString &note)
{
    BootloaderProtocol::Event event;
    event.type = BootloaderProtocol::Event::Type::Ignored;
    event.bytes = bytes;
    event.note = note;
    return event;
}

QString hexByte(char byte)
{
    return QStringLiteral("0x%1").arg(uchar(byte), 2, 16, QLatin1Char('0'));
}

} // namespace

void BootloaderProtocol::reset()
{
    m_state = State::AwaitingCommand;
    m_synced = false;
    m_lengthText.clear();
    m_expectedLength = 0;
    m_image.clear();
    m_blockStart = 0;
}

qsizetype BootloaderProtocol::currentBlockBytes() const
{
    return m_state == State::ReceivingData ? m_image.size() - m_blockStart : 0;
}

QString BootloaderProtocol::describe() const
{
    switch (m_state) {
    case State::ReceivingData: {
        // The last block is what remains: with 1300 bytes announced, block 2 starts at 1024 and
        // holds 276.
        const qint64 blockSize = qMin<qint64>(kBlockSize, m_expectedLength - m_blockStart);
        return QStringLiteral("block %1 holds %2 of %3 bytes; %4 of %5 image bytes received")
                .arg(m_blockStart / kBlockSize)
                .arg(currentBlockBytes())
                .arg(blockSize)
                .arg(m_image.size())
                .arg(m_expectedLength);
    }
    case State::ReadingLength:
        // Only bytes that fit the text are kept, so it is printable.
        return QStringLiteral("length text \"%1\" so far").arg(QString::fromLatin1(m_lengthText));
    case State::AwaitingCommand:
        break;
    }
    if (!m_synced)
        return QStringLiteral("not synced");
    if (m_expectedLength <= 0)
        return QStringLiteral("synced, awaiting a command");
    // A finished image leaves its length in force, so this text also appears after one, and
    // another data command would take an image of the same length.
    return QStringLiteral("synced, awaiting a command; length %1 announced").arg(m_expectedLength);
}

QList<BootloaderProtocol::Event> BootloaderProtocol::feed(const QByteArray &bytes)
{
    QList<Event> events;
    qsizetype i = 0;
    // Each step uses up at least one byte, since takeImageBytes() is entered with room left in the
    // block; that is what ends the loop. One buffer may hold a command, its text and image bytes.
    while (i < bytes.size()) {
        switch (m_state) {
        case State::ReceivingData:
            i = takeImageBytes(bytes, i, &events);
            break;
        case State::ReadingLength:
            takeLengthByte(bytes.at(i++), &events);
            break;
        case State::AwaitingCommand:
            takeCommand(bytes.at(i++), &events);
            break;
        }
    }
    return events;
}

void BootloaderProtocol::takeCommand(char byte, QList<Event> *events)
{
    if (byte == SyncCommand) {
        m_synced = true;
        events->append(answer(Step::Sync, SyncAck));
        return;
    }
    if (!m_synced) {
        events->append(ignored(QByteArray(1, byte), QStringLiteral("not synced")));
        return;
    }
    switch (byte) {
    case EraseCommand:
        events->append(answer(Step::Erase, EraseAck, m_eraseTimeMs));
        return;
    case LengthCommand:
        m_state = State::ReadingLength;
        m_lengthText.clear();
        return;
    case DataCommand:
        if (m_expectedLength <= 0) {
            events->append(
                    ignored(QByteArray(1, byte), QStringLiteral("data command before a length")));
            return;
        }
        m_state = State::ReceivingData;
        m_image.clear();
        m_blockStart = 0;
        events->append(answer(Step::DataCommand, DataAck));
        return;
    case RestartCommand: {
        events->append(answer(Step::Restart, RestartAck));
        Event restart;
        restart.type = Event::Type::Restart;
        restart.step = Step::Restart;
        events->append(restart);
        return;
    }
    default:
        events->append(ignored(QByteArray(1, byte),
                               QStringLiteral("unknown command %1").arg(hexByte(byte))));
        return;
    }
}

// The size of the text so far tells which byte may follow: positions 0 to 4 take the prefix, then
// come one to ten digits and a closing colon.
void BootloaderProtocol::takeLengthByte(char byte, QList<Event> *events)
{
    static const QByteArray prefix = QByteArrayLiteral("DATA:");
    const qsizetype at = m_lengthText.size();
    bool fits = false;
    if (at < prefix.size())
        fits = byte == prefix.at(at);
    else if (byte >= '0' && byte <= '9')
        fits = at - prefix.size() < kMaxLengthDigits;
    else if (byte == ':')
        fits = at > prefix.size();

    if (!fits) {
        // A broken length text: drop it and read the offending byte as a command.
        const QByteArray text = m_lengthText;
        m_state = State::AwaitingCommand;
        m_lengthText.clear();
        // LengthCommand is put back in front, as the text does not hold it. This event comes ahead
        // of those the offending byte causes; a 0x0D here still syncs.
        events->append(ignored(LengthCommand + text, QStringLiteral("malformed length text")));
        takeCommand(byte, events);
        return;
    }
    m_lengthText += byte;
    if (byte != ':' || at < prefix.size())
        return;

    m_state = State::AwaitingCommand;
    // For "DATA:1024:", mid() leaves "1024:" and chopped() leaves "1024". Ten digits fit a qint64,
    // so the conversion cannot overflow.
    const qint64 length = m_lengthText.mid(prefix.size()).chopped(1).toLongLong();
    if (length <= 0 || length > kFlashSize) {
        events->append(ignored(LengthCommand + m_lengthText,
                               QStringLiteral("length %1 does not fit the flash").arg(length)));
        // Zero makes the next data command be refused, where an earlier length would otherwise
        // still hold.
        m_expectedLength = 0;
        return;
    }
    m_expectedLength = length;
    events->append(answer(Step::Length, LengthAck));
}

// Takes bytes up to the end of the current block at most and returns the index of the first one
// left; feed() calls again for the next block. For 1300 bytes the blocks end at 512, 1024 and
// 1300.
qsizetype BootloaderProtocol::takeImageBytes(const QByteArray &bytes, qsizetype from,
                                             QList<Event> *events)
{
    const qsizetype blockEnd = qMin<qint64>(m_blockStart + kBlockSize, m_expectedLength);
    const qsizetype wanted = blockEnd - m_image.size();
    const qsizetype taken = qMin(wanted, bytes.size() - from);
    m_image += bytes.mid(from, taken);
    if (m_image.size() < blockEnd)
        return from + taken;

    Event echo;
    echo.step = Step::Data;
    echo.block = int(m_blockStart / kBlockSize);
    echo.bytes = m_image.mid(m_blockStart);
    events->append(echo);
    m_blockStart = blockEnd;

    if (m_image.size() == m_expectedLength) {
        // The image is in the flash before the status byte reports on it.
        Event complete;
        complete.type = Event::Type::ImageComplete;
        complete.step = Step::Status;
        complete.bytes = m_image;
        events->append(complete);
        events->append(answer(Step::Status, StatusOk));
        // Bytes behind the image in the same buffer are read as commands again; the sync still
        // holds.
        m_state = State::AwaitingCommand;
    }
    return from + taken;
}

} // namespace rq4x0sim
