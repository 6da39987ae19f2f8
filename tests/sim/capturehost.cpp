/*
 * Plays the host's half of a recorded exchange on a live port. playHost() walks the events in
 * order, carries out each open, speed change, write and close, and compares each read with the
 * captured bytes. It stops at the first mismatch and returns a text that names the capture line.
 * The port belongs to the caller and is left as the last event had it, so a later call can go on
 * from there.
 */
#include "capturehost.h"

#include <QDeadlineTimer>
#include <QDebug>

using namespace rq4x0sim;

namespace {

constexpr int kLinkWaitMs = 5000; // a port coming back after its captured absence

bool waitForPath(const QString &path)
{
    QDeadlineTimer deadline(kLinkWaitMs);
    while (!pathPresent(path)) {
        if (deadline.hasExpired())
            return false;
        // Waiting through the event loop lets an in-process simulator put its link back meanwhile.
        spin(5);
    }
    return true;
}

} // namespace

QString playHost(const Capture &capture, const QString &linkPath, RawPort &port, int fromEvent,
                 int untilEvent)
{
    const int end = untilEvent < 0 ? int(capture.events.size()) : untilEvent;
    for (int i = fromEvent; i < end; ++i) {
        const CaptureEvent &event = capture.events.at(i);
        const QString where = QStringLiteral("capture line %1: ").arg(event.line);
        switch (event.kind) {
        case CaptureEvent::Kind::Open:
            port.close();
            if (!waitForPath(linkPath))
                return where + QStringLiteral("the link did not come");
            if (!port.open(linkPath, event.baud))
                return where + port.error();
            break;
        case CaptureEvent::Kind::Baud:
            if (!port.setLine(event.baud))
                return where + port.error();
            break;
        case CaptureEvent::Kind::Write:
            if (!port.write(event.bytes))
                return where + port.error();
            break;
        case CaptureEvent::Kind::Read: {
            // Asks for just the captured count, so a surplus byte stays for the next Read event.
            // The wait is 3000 + 2000 = 5000 ms.
            const QByteArray got = port.read(event.bytes.size(), kReplyTimeoutMs + 2000);
            if (got != event.bytes)
                return where
                        + QStringLiteral("answer %1, captured %2")
                                  .arg(hexPreview(got, 16), hexPreview(event.bytes, 16));
            break;
        }
        case CaptureEvent::Kind::Lost:
            if (!port.waitForHangup())
                return where + QStringLiteral("the port did not hang up");
            port.close();
            break;
        case CaptureEvent::Kind::Close:
            port.close();
            break;
        // Kinds that move no bytes here, such as Dtr or Unknown, are passed over.
        default:
            break;
        }
    }
    return {};
}

Capture fixtureCapture(const QString &path)
{
    const CaptureReading reading = readCapture(path);
    if (reading.status != CaptureReading::Status::Complete)
        qWarning() << "fixture" << path << reading.message;
    return reading.capture;
}
