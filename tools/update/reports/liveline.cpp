/*
 * Builds one line of text from a set of parts, starting with the fullest layout and giving up
 * detail until the line fits. fitLiveLine() hands a Layout to compose(), which writes the whole
 * line anew from the same LiveLineParts, then compares its length in characters with the width.
 * Nothing is kept between calls.
 */
#include "reports/liveline.h"

#include "reports/reporter.h"

#include <QStringList>

namespace {

const QString kEllipsis = QStringLiteral("...");
constexpr int kShortestMessage = 12; // a message cut shorter than this says nothing
constexpr int kShortestPort = 20; // before the step counter goes, the port is cut to this

struct Layout
{
    bool bytes = true;
    int barWidth = kFullBarWidth; // 0: no bar
    int stepForm = 2; // 2: "Step 6 of 8", 1: "6/8", 0: none
    int shortestPort = -1; // the port may be cut down to this many characters; -1: not at all
};

// The end of a port's name tells it apart from its neighbours ("/dev/serial/by-id/...-if00").
QString elided(const QString &port, int length)
{
    if (port.size() <= length)
        return port;
    // With a length of 20 this gives "..." and the last 17 characters. max() leaves one character
    // of the port even where the ellipsis alone uses up the length.
    return kEllipsis + port.right(std::max(1, length - int(kEllipsis.size())));
}

QString bar(double fraction, int width)
{
    // The bounds keep both fill counts from going negative if the fraction strays outside 0 to 1.
    // Rounding can fill the bar early: 0.98 of 24 is 23.52, so all 24 are filled.
    const int filled = qBound(0, qRound(fraction * width), width);
    return QLatin1Char('[') + QString(filled, QLatin1Char('#'))
            + QString(width - filled, QLatin1Char('.')) + QLatin1Char(']');
}

QString compose(const LiveLineParts &parts, const Layout &layout, const QString &port)
{
    QStringList pieces { port };
    if (parts.step > 0 && layout.stepForm == 2)
        pieces << QStringLiteral("Step %1 of %2").arg(parts.step).arg(Report::kStepCount);
    else if (parts.step > 0 && layout.stepForm == 1)
        pieces << QStringLiteral("%1/%2").arg(parts.step).arg(Report::kStepCount);
    // The number is padded to three characters, so the fields after it do not shift between 7% and
    // 100%.
    QString progress = QStringLiteral("%1%").arg(qRound(parts.fraction * 100.0), 3);
    if (layout.barWidth > 0)
        progress = bar(parts.fraction, layout.barWidth) + progress;
    pieces << progress;
    if (layout.bytes)
        pieces << QStringLiteral("%1/%2 B").arg(parts.bytes).arg(parts.total);
    if (!parts.rate.isEmpty())
        pieces << parts.rate;
    if (!parts.timeLeft.isEmpty())
        pieces << parts.timeLeft;
    return pieces.join(QStringLiteral("  "));
}

} // namespace

QString fitLiveLine(const LiveLineParts &parts, int width)
{
    const QString message = Report::oneLine(parts.message);
    Layout layout;
    QString line = compose(parts, layout, parts.port);
    if (!message.isEmpty()) {
        // The 2 is the gap before the message. With a width of 79 and a line of 60, 17 characters
        // are left: a message of 30 is cut to 14 and "...".
        const int room = width - int(line.size()) - 2;
        if (room >= int(message.size()))
            return line + QStringLiteral("  ") + message;
        if (room >= kShortestMessage)
            return line + QStringLiteral("  ") + message.left(room - kEllipsis.size()) + kEllipsis;
    }
    const Layout shrinking[] = {
        { false, kFullBarWidth, 2, -1 },
        { false, kShortBarWidth, 2, -1 },
        { false, 0, 2, -1 },
        { false, 0, 1, -1 },
        { false, 0, 1, kShortestPort },
        { false, 0, 0, kShortestPort },
        { false, 0, 0, 1 },
    };
    for (const Layout &smaller : shrinking) {
        if (line.size() <= width)
            return line;
        line = compose(parts, smaller, parts.port);
        if (smaller.shortestPort >= 0 && line.size() > width) {
            // The port gives up just the excess: with a port of 45 characters and a line of 90 for
            // a width of 79, it is cut to 45 - 11 = 34.
            const int portLength =
                    std::max(smaller.shortestPort, int(parts.port.size() - (line.size() - width)));
            line = compose(parts, smaller, elided(parts.port, portLength));
        }
    }
    // The last layout is not checked in the loop, so this cut is what guarantees the width. A line
    // that already fits is unchanged.
    return line.left(width);
}
