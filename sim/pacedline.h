#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

namespace rq4x0sim {

// One direction of a serial line: bytes, pauses and callbacks in order. Paced, bytes leave no
// faster than the line carries them (10 bits a byte: start, 8 data, stop), each byte once it has
// been wholly "transmitted"; unpaced, they leave at once. Pauses are real either way. Everything
// runs from a timer on the owner's event loop; appending never delivers within the call.
class PacedLine : public QObject
{
    Q_OBJECT
public:
    // Takes bytes off the line and returns how many it took; fewer means "try the rest later".
    using Sink = std::function<qsizetype(const QByteArray &bytes, int baud)>;

    explicit PacedLine(Sink sink, QObject *parent = nullptr);

    void setPaced(bool paced);
    bool isPaced() const { return m_paced; }

    // `onStart` runs when the first of these bytes is about to go.
    void appendBytes(const QByteArray &bytes, int baud, std::function<void()> onStart = {});
    void appendPause(int ms);
    void appendCall(std::function<void()> call);
    void clear();
    bool isIdle() const { return m_items.empty(); }
    // The sink can take bytes again (it took fewer than offered): go on now rather than at the
    // next retry.
    void sinkReady();

private:
    struct Item
    {
        enum class Kind { Bytes, Pause, Call };
        Kind kind = Kind::Bytes;
        quint64 id = 0;
        QByteArray bytes;
        int baud = 0;
        qsizetype offset = 0;
        bool started = false;
        int pauseMs = 0;
        qint64 pauseEndNs = -1;
        qint64 appendedNs = 0;
        std::function<void()> callback;
    };

    void append(Item item);
    void pump();
    void wakeIn(qint64 ns);
    bool frontIs(quint64 id) const { return !m_items.empty() && m_items.front().id == id; }

    Sink m_sink;
    std::deque<Item> m_items;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lineFreeNs = 0; // when the line has finished the last byte handed to the sink
    quint64 m_nextId = 1;
    bool m_paced = true;
    bool m_pumping = false;
};

} // namespace rq4x0sim
