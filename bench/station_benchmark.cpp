// What a station gets through at real line timing: in-process Station and simulated production
// lines (paced units, the simulator's 1000 ms erase, an operator's pause between units), at 1, 4
// and 16 slots by default, a few units per slot. For each slot count:
// - units per hour, against what the slots would do if every unit took the time of one update
//   (a unit's time in its slot in the 1-slot run, where the list has that one first; otherwise
//   in the run itself) and the operator's pause were all that came between two units;
// - one unit's time in its slot (from its port appearing to its removal) and the bootloader
//   exchange within it (first bootloader byte to the restart acknowledgement);
// - the time from a port appearing to the first query byte;
// - the time outside the bootloader exchange: from the port appearing to the first bootloader
//   byte, plus from the restart acknowledgement to the version read back.
// The times come from each unit's own log (LogEntry::timeUs), whose first entry is written as
// its link appears.
// Each slot count runs twice, side by side in one run: without the history, then with every
// unit's row written to a SQLite file of the run's own (begun and ended, and the check before
// each unit), and the ratio of their units per hour is printed (the goal: 0.99 or more).
//
//   rq4x0-bench-station [--slots 1,4,16] [--units 3] [--plug-pause-ms 1000] [--erase-ms 1000]
//                       [--history off|on|both]
#include "records/unithistory.h"
#include "station/station.h"

#include "sim/line.h"
#include "sim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace rq4x0sim;

namespace {

constexpr int kImageIndex = 0; // 1.0.6
constexpr char kRestartAck = 0x06; // bootloader -> host; the restart command's acknowledgement
constexpr int kRunDeadlineMs = 30 * 60 * 1000; // a run that takes this long has stalled

// The station's output is not the point here.
class SilentReporter : public StationReporter
{
public:
    void slotChanged(const SlotView &, const StationCounts &, double) override { }
    void sessionEvent(const SlotView &, const InstrumentSession &, const SessionEvent &) override {
    }
    void unitEnded(const SlotView &, const QJsonObject &) override { }
    void note(const QString &) override { }
    void finish(const StationCounts &, const QList<UnitEnding> &) override { }
};

// One unit's moments in its own log, in microseconds since it was made; unset where the log does
// not have them (a unit that was not updated).
struct UnitTimes
{
    qint64 appearedUs = 0; // its first entry: the link is there
    std::optional<qint64> firstQueryUs; // the host's first byte
    std::optional<qint64> firstBootloaderByteUs; // the host's first byte at the bootloader's speed
    std::optional<qint64> restartAckUs;
    std::optional<qint64> versionReadBackUs; // the first version reply after the restart
    qint64 pulledUs = 0; // its last entry: stopped
};

UnitTimes timesOf(const QList<LogEntry> &log)
{
    UnitTimes times;
    if (log.isEmpty())
        return times;
    times.appearedUs = log.constFirst().timeUs;
    times.pulledUs = log.constLast().timeUs;
    for (const LogEntry &entry : log) {
        const bool in = entry.direction == LogEntry::Direction::In;
        const bool out = entry.direction == LogEntry::Direction::Out;
        if (in && !times.firstQueryUs)
            times.firstQueryUs = entry.timeUs;
        if (in && entry.baud == kBootloaderBaud && !times.firstBootloaderByteUs)
            times.firstBootloaderByteUs = entry.timeUs;
        if (out && entry.baud == kBootloaderBaud && entry.bytes == QByteArray(1, kRestartAck))
            times.restartAckUs = entry.timeUs;
        if (out && times.restartAckUs && !times.versionReadBackUs && entry.bytes.contains("<ver>"))
            times.versionReadBackUs = entry.timeUs;
    }
    return times;
}

struct Spread
{
    double mean = 0.0;
    double least = 0.0;
    double most = 0.0;
};

Spread spreadOf(const std::vector<double> &values)
{
    Spread spread;
    if (values.empty())
        return spread;
    double sum = 0.0;
    for (double value : values)
        sum += value;
    spread.mean = sum / double(values.size());
    spread.least = *std::min_element(values.begin(), values.end());
    spread.most = *std::max_element(values.begin(), values.end());
    return spread;
}

void printSpread(const char *what, const std::vector<double> &values, const char *unit)
{
    const Spread spread = spreadOf(values);
    std::printf("  %-48s %8.3f %s (%.3f to %.3f)\n", what, spread.mean, unit, spread.least,
                spread.most);
}

struct Settings
{
    int units = 3;
    int plugPauseMs = 1000;
    int eraseMs = Options().eraseTimeMs;
};

// A station over `slotCount` lines of `settings.units` units each, until the last unit is pulled;
// false when it stalled or a unit did not pass.
// The time one unit took in its slot when there was one slot, once measured.
std::optional<double> aloneSeconds;

// Units per hour, or none when the run stalled or a unit did not pass. `history`: where each
// unit's row is kept; none: no history.
std::optional<double> runStationOver(int slotCount, const Settings &settings, UnitHistory *history)
{
    QTemporaryDir dir;
    QStringList slotPaths;
    std::vector<std::unique_ptr<Line>> lines;
    std::vector<UnitTimes> units;
    QElapsedTimer clock;
    qint64 firstAppearedMs = -1;
    qint64 lastPulledMs = -1;
    for (int i = 0; i < slotCount; ++i) {
        LineOptions options;
        options.unit.linkPath = dir.filePath(QStringLiteral("slot%1").arg(i + 1));
        options.unit.serialNumber = QString::number(46100000 + i * 1000);
        options.unit.eraseTimeMs = settings.eraseMs;
        options.units = settings.units;
        options.plugPauseMs = settings.plugPauseMs;
        slotPaths << options.unit.linkPath;
        auto line = std::make_unique<Line>(options);
        Line *raw = line.get();
        // Each unit's log as it goes, from its link appearing to its removal.
        auto unitLog = std::make_shared<QList<LogEntry>>();
        QObject::connect(raw, &Line::unitPlugged, raw, [unitLog, &clock, &firstAppearedMs] {
            unitLog->clear();
            if (firstAppearedMs < 0)
                firstAppearedMs = clock.elapsed();
        });
        QObject::connect(raw, &Line::logged, raw,
                         [unitLog](int, const LogEntry &entry) { unitLog->append(entry); });
        QObject::connect(raw, &Line::unitPulled, raw, [unitLog, &units, &clock, &lastPulledMs] {
            units.push_back(timesOf(*unitLog));
            lastPulledMs = clock.elapsed();
        });
        lines.push_back(std::move(line));
    }

    StationOptions options;
    options.firmwareIndex = kImageIndex;
    options.slotPaths = slotPaths;
    options.history = history;
    SilentReporter reporter;
    Station station(options, reporter);
    clock.start();
    station.start();
    for (auto &line : lines) {
        QString error;
        if (!line->start(&error)) {
            std::fprintf(stderr, "line: %s\n", qPrintable(error));
            return std::nullopt;
        }
    }

    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (std::all_of(lines.begin(), lines.end(),
                        [](const auto &line) { return line->isFinished(); }))
            loop.quit();
    });
    look.start(100);
    QTimer::singleShot(kRunDeadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    station.stopArming(QString());
    while (!station.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    const int expected = slotCount * settings.units;
    const StationCounts counts = station.counts();
    std::printf("%d slot%s, history %s, %d units (%d a slot): passed %d, failed %d, skipped %d\n",
                slotCount, slotCount == 1 ? "" : "s", history ? "on" : "off", expected,
                settings.units, counts.passed, counts.failed, counts.skipped);

    std::vector<double> inSlot;
    std::vector<double> exchange;
    std::vector<double> toFirstQuery;
    std::vector<double> beforeExchange;
    std::vector<double> afterExchange;
    std::vector<double> outside;
    for (const UnitTimes &unit : units) {
        inSlot.push_back(double(unit.pulledUs - unit.appearedUs) / 1e6);
        if (unit.firstQueryUs)
            toFirstQuery.push_back(double(*unit.firstQueryUs - unit.appearedUs) / 1e3);
        if (!unit.firstBootloaderByteUs || !unit.restartAckUs || !unit.versionReadBackUs)
            continue;
        const double before = double(*unit.firstBootloaderByteUs - unit.appearedUs) / 1e6;
        const double after = double(*unit.versionReadBackUs - *unit.restartAckUs) / 1e6;
        exchange.push_back(double(*unit.restartAckUs - *unit.firstBootloaderByteUs) / 1e6);
        beforeExchange.push_back(before);
        afterExchange.push_back(after);
        outside.push_back(before + after);
    }
    // A slot's units come one after another with the operator's pause between them, so at its
    // best a slot takes `units` times one update plus the pauses between; one update as it took
    // where it had the station to itself, or where that was not measured, as it took here.
    const double inSlotMean = spreadOf(inSlot).mean;
    const double oneUpdate = aloneSeconds.value_or(inSlotMean);
    const double spanSeconds = double(lastPulledMs - firstAppearedMs) / 1000.0;
    const double perHour = spanSeconds > 0 ? double(units.size()) * 3600.0 / spanSeconds : 0.0;
    const double slotAtBest = double(settings.units) * oneUpdate
            + double(settings.units - 1) * double(settings.plugPauseMs) / 1000.0;
    const double ceiling = slotAtBest > 0 ? double(expected) * 3600.0 / slotAtBest : 0.0;
    std::printf("  %-48s %8.0f units/h (%.1f s from the first plug to the last removal)\n",
                "units per hour", perHour, spanSeconds);
    std::printf("  %-48s %8.0f units/h (one update %.1f s, %s); ratio %.3f\n",
                "at the time of one update", ceiling, oneUpdate,
                aloneSeconds ? "as with 1 slot" : "as here", ceiling > 0 ? perHour / ceiling : 0.0);
    if (slotCount == 1 && !aloneSeconds && !history)
        aloneSeconds = inSlotMean;
    printSpread("time in slot (appeared to removed)", inSlot, "s");
    printSpread("bootloader exchange (first byte to restart ack)", exchange, "s");
    printSpread("port appeared to first query byte", toFirstQuery, "ms");
    printSpread("appeared to first bootloader byte", beforeExchange, "s");
    printSpread("restart ack to version read back", afterExchange, "s");
    printSpread("outside the exchange (the two above)", outside, "s");
    std::fflush(stdout);
    if (history && history->recordsLost())
        std::printf("  some records were not kept\n");
    if (counts.passed != expected || int(units.size()) != expected)
        return std::nullopt;
    return perHour;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rq4x0-update"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Times a production station against simulated lines at real line timing."));
    parser.addHelpOption();
    QCommandLineOption slotsOption(QStringLiteral("slots"),
                                   QStringLiteral("Slot counts to run, comma-separated "
                                                  "(default 1,4,16)."),
                                   QStringLiteral("list"), QStringLiteral("1,4,16"));
    QCommandLineOption unitsOption(QStringLiteral("units"),
                                   QStringLiteral("Units a slot (default 3)."), QStringLiteral("n"),
                                   QStringLiteral("3"));
    QCommandLineOption pauseOption(QStringLiteral("plug-pause-ms"),
                                   QStringLiteral("The operator's pause between two units of a "
                                                  "slot (default 1000)."),
                                   QStringLiteral("ms"), QStringLiteral("1000"));
    QCommandLineOption eraseOption(QStringLiteral("erase-ms"),
                                   QStringLiteral("The simulated erase time (default 1000)."),
                                   QStringLiteral("ms"), QString::number(Options().eraseTimeMs));
    QCommandLineOption historyOption(QStringLiteral("history"),
                                     QStringLiteral("Run without the history (off), with it (on), "
                                                    "or both side by side (default both)."),
                                     QStringLiteral("off|on|both"), QStringLiteral("both"));
    parser.addOptions({ slotsOption, unitsOption, pauseOption, eraseOption, historyOption });
    parser.process(app);

    Settings settings;
    bool ok = true;
    bool each = false;
    settings.units = parser.value(unitsOption).toInt(&each);
    ok = ok && each && settings.units > 0;
    settings.plugPauseMs = parser.value(pauseOption).toInt(&each);
    ok = ok && each && settings.plugPauseMs >= 0;
    settings.eraseMs = parser.value(eraseOption).toInt(&each);
    ok = ok && each && settings.eraseMs >= 0;
    QList<int> slotCounts;
    for (const QString &text : parser.value(slotsOption).split(QLatin1Char(','))) {
        const int slotCount = text.toInt(&each);
        ok = ok && each && slotCount > 0;
        slotCounts << slotCount;
    }
    const QString historyChoice = parser.value(historyOption);
    ok = ok
            && (historyChoice == QLatin1String("off") || historyChoice == QLatin1String("on")
                || historyChoice == QLatin1String("both"));
    if (!ok) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }
    const bool withoutHistory = historyChoice != QLatin1String("on");
    const bool withHistory = historyChoice != QLatin1String("off");
    QTemporaryDir historyDir;
    UnitHistory history(
            recordingContext(QStringLiteral("station"), QStringLiteral("bench"), QString()));
    if (withHistory) {
        QString error;
        if (!history.open(historyDir.filePath(QStringLiteral("history.sqlite")), &error)) {
            std::fprintf(stderr, "history: %s\n", qPrintable(error));
            return 1;
        }
    }

    std::printf("image 1.0.6 at the default pace; paced units, %d ms erase, %d ms between units\n",
                settings.eraseMs, settings.plugPauseMs);
    std::fflush(stdout);
    bool allPassed = true;
    QList<QPair<int, QPair<double, double>>> ratios;
    for (int slotCount : std::as_const(slotCounts)) {
        std::optional<double> off;
        std::optional<double> on;
        if (withoutHistory) {
            off = runStationOver(slotCount, settings, nullptr);
            allPassed = allPassed && off;
        }
        if (withHistory) {
            on = runStationOver(slotCount, settings, &history);
            allPassed = allPassed && on;
        }
        if (off && on)
            ratios.append({ slotCount, { *off, *on } });
    }
    if (!ratios.isEmpty())
        std::printf("history on against off (goal 0.99 or more):\n");
    for (const auto &[slotCount, perHour] : std::as_const(ratios))
        std::printf("  %2d slot%s  off %6.0f units/h  on %6.0f units/h  ratio %.3f\n", slotCount,
                    slotCount == 1 ? " " : "s", perHour.first, perHour.second,
                    perHour.first > 0 ? perHour.second / perHour.first : 0.0);
    return allPassed ? 0 : 1;
}
