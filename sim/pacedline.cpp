#include "sim/pacedline.h"

#include <QScopeGuard>

#include <algorithm>
#include <limits>

namespace rq4x0sim {

namespace {
constexpr qint64 kNsPerMs = 1'000'000;
constexpr qint64 kBitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr qint64 kPaceTickNs = 2 * kNsPerMs; // bytes due are handed over in batches this far apart
constexpr qint64 kRetryNs = 5 * kNsPerMs; // after the sink took less than offered
// Offered to the sink at most at a time, so that a long run of bytes is not copied again for
// every piece the line takes.
constexpr qsizetype kMaxOffer = 64 * 1024;
} // namespace

PacedLine::PacedLine(Sink sink, QObject *parent) : QObject(parent), m_sink(std::move(sink))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PacedLine::pump);
    m_clock.start();
}

void PacedLine::setPaced(bool paced)
{
    m_paced = paced;
    if (!m_items.empty())
        m_timer.start(0);
}

void PacedLine::appendBytes(const QByteArray &bytes, int baud, std::function<void()> onStart)
{
    if (bytes.isEmpty())
        return;
    Item item;
    item.kind = Item::Kind::Bytes;
    item.bytes = bytes;
    item.baud = baud;
    item.callback = std::move(onStart);
    append(std::move(item));
}

void PacedLine::appendPause(int ms)
{
    if (ms <= 0)
        return;
    Item item;
    item.kind = Item::Kind::Pause;
    item.pauseMs = ms;
    append(std::move(item));
}

void PacedLine::appendCall(std::function<void()> call)
{
    Item item;
    item.kind = Item::Kind::Call;
    item.callback = std::move(call);
    append(std::move(item));
}

void PacedLine::clear()
{
    m_items.clear();
    m_timer.stop();
}

void PacedLine::sinkReady()
{
    if (!m_items.empty() && !m_pumping)
        m_timer.start(0);
}

void PacedLine::append(Item item)
{
    item.id = m_nextId++;
    item.appendedNs = m_clock.nsecsElapsed();
    m_items.push_back(std::move(item));
    // A running timer means the front of the queue is waiting; the new item waits behind it.
    if (!m_timer.isActive() && !m_pumping)
        m_timer.start(0);
}

void PacedLine::wakeIn(qint64 ns)
{
    // A pause may be as long as an int of milliseconds; the timer takes no more.
    const qint64 ms = (ns + kNsPerMs - 1) / kNsPerMs;
    m_timer.start(int(std::clamp<qint64>(ms, 1, std::numeric_limits<int>::max())));
}

void PacedLine::pump()
{
    if (m_pumping)
        return;
    m_pumping = true;
    const auto done = qScopeGuard([this] { m_pumping = false; });

    // Callbacks may append to the queue or clear it; after each one the front is looked up again.
    while (!m_items.empty()) {
        const qint64 now = m_clock.nsecsElapsed();
        Item &item = m_items.front();
        const quint64 id = item.id;

        if (item.kind == Item::Kind::Call) {
            auto call = std::move(item.callback);
            m_items.pop_front();
            if (call)
                call();
            continue;
        }

        // An item starts when the line is free and the item is there, not when the timer comes.
        const qint64 startNs = std::max(m_lineFreeNs, item.appendedNs);

        if (item.kind == Item::Kind::Pause) {
            if (item.pauseEndNs < 0)
                item.pauseEndNs = startNs + item.pauseMs * kNsPerMs;
            if (now < item.pauseEndNs) {
                wakeIn(item.pauseEndNs - now);
                return;
            }
            m_lineFreeNs = item.pauseEndNs;
            m_items.pop_front();
            continue;
        }

        if (!item.started) {
            item.started = true;
            m_lineFreeNs = startNs;
            if (item.callback) {
                const auto onStart = item.callback;
                onStart();
                if (!frontIs(id))
                    continue;
            }
        }

        Item &bytes = m_items.front();
        qsizetype count = std::min(bytes.bytes.size() - bytes.offset, kMaxOffer);
        qint64 byteNs = 0;
        if (m_paced && bytes.baud > 0) {
            byteNs = kBitsPerByte * 1'000'000'000 / bytes.baud;
            const qint64 due = (now - m_lineFreeNs) / byteNs;
            count = std::min<qint64>(count, due);
            if (count <= 0) {
                wakeIn(std::max(m_lineFreeNs + byteNs - now, kPaceTickNs));
                return;
            }
        }

        const qsizetype taken =
                std::max<qsizetype>(0, m_sink(bytes.bytes.mid(bytes.offset, count), bytes.baud));
        if (!frontIs(id))
            continue;
        Item &sent = m_items.front();
        sent.offset += taken;
        m_lineFreeNs = byteNs ? m_lineFreeNs + taken * byteNs : now;
        if (sent.offset >= sent.bytes.size()) {
            m_items.pop_front();
            continue;
        }
        wakeIn(taken < count ? kRetryNs : kPaceTickNs);
        return;
    }
}

} // namespace rq4x0sim
