#pragma once

// One InstrumentSession against simulated instruments behind a link of the test's own, at short
// timings where the pace is not the point: unpaced instruments with a short erase, the engine at
// the prompt pace with a short answer deadline, and a short wait for the restarted instrument.
#include "session/coursetexts.h"
#include "session/instrumentsession.h"
#include "sim/fault.h"
#include "sim/simulator.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Outcome)

class SessionOnInstrument
{
public:
    // How long the restarted instrument is given to report its version again.
    static constexpr std::chrono::milliseconds kComeback { 3000 };

    // The receive tick of the window's pace, shortened so that a whole image goes over in
    // seconds; the pace of the engine still decides when bytes are judged.
    static constexpr std::chrono::milliseconds kShortTick { 50 };

    explicit SessionOnInstrument(rq4x0sim::Options options = {}, int firmwareIndex = 0,
                                 SerialUpdater::Pacing pacing = SerialUpdater::Pacing::Prompt)
    {
        startInstrument(options);
        SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
        timing.responseDeadline = 1500ms;
        // The instruments erase in 50 ms; an erase that gets no answer ends in seconds.
        timing.eraseDeadline = 5000ms;
        if (pacing == SerialUpdater::Pacing::Tick)
            timing.receiveTick = kShortTick;
        session = std::make_unique<InstrumentSession>(linkPath(), 0, firmwareIndex, timing);
        session->setPacing(pacing);
        session->setVerification(true, kComeback);
        SerialPortIO::OpenTiming open;
        open.attempts = 3;
        open.retryInterval = 100ms;
        open.absentPortWait = 500ms;
        session->setOpenTimingForTesting(open);
        QObject::connect(session.get(), &InstrumentSession::happened, session.get(),
                         [this](const SessionEvent &event) { events.append(event); });
    }
    ~SessionOnInstrument() { session.reset(); }
    SessionOnInstrument(const SessionOnInstrument &) = delete;
    SessionOnInstrument &operator=(const SessionOnInstrument &) = delete;

    // Another instrument behind the same link, as if a different one were plugged in at the
    // port: the one before goes away.
    rq4x0sim::Simulator *startInstrument(rq4x0sim::Options options)
    {
        if (!instruments.empty())
            instruments.back()->stop();
        options.linkPath = linkPath();
        options.paced = false;
        options.eraseTimeMs = 50;
        instruments.push_back(std::make_unique<rq4x0sim::Simulator>(options));
        QString problem;
        if (!instruments.back()->start(&problem)) {
            qWarning() << "simulator:" << problem;
            return nullptr;
        }
        return instruments.back().get();
    }
    rq4x0sim::Simulator *sim() const { return instruments.back().get(); }
    QString linkPath() const { return dir.filePath(QStringLiteral("ttyRQ")); }

    // Faults in the simulator's command-line form, several separated by ';'.
    bool inject(const QString &faults) const
    {
        for (const QString &text : faults.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            QString problem;
            const std::optional<rq4x0sim::Fault> parsed = rq4x0sim::parseFault(text, &problem);
            if (!parsed || !sim()->injectFault(*parsed)) {
                qWarning() << "fault" << text << problem;
                return false;
            }
        }
        return true;
    }

    // Connects and waits until the session is Ready (true) or has ended.
    bool connectAndIdentify() const
    {
        session->connectAndIdentify();
        return waitFor(
                       [this] {
                           return session->phase() == InstrumentSession::Phase::Ready
                                   || session->isFinished();
                       },
                       15000)
                && session->phase() == InstrumentSession::Phase::Ready;
    }
    bool finished(int timeoutMs = 60000) const
    {
        return waitFor([this] { return session->isFinished(); }, timeoutMs);
    }
    // As the QTRY_ macros wait: QTest::qWaitFor() sleeps between single passes of the event
    // loop, which holds back a port's exchange to a few notifications at a time.
    template<typename Predicate> static bool waitFor(Predicate predicate, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!predicate()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    QStringList texts(SessionEvent::Kind kind) const
    {
        QStringList all;
        for (const SessionEvent &event : events)
            if (event.kind == kind)
                all << event.text;
        return all;
    }
    // Whether the instrument was ever sent the update request.
    bool updateRequestSent() const
    {
        for (const auto &instrument : instruments)
            for (const rq4x0sim::LogEntry &entry : instrument->log())
                if (entry.direction == rq4x0sim::LogEntry::Direction::In
                    && entry.bytes.contains("<PROGRAM>"))
                    return true;
        return false;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<rq4x0sim::Simulator>> instruments;
    std::unique_ptr<InstrumentSession> session;
    QList<SessionEvent> events;
};
