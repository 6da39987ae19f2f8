// How long a whole update takes against the simulator at real line timing, at both pacings of
// the engine, each next to its own floor:
// - tick (the window's pace): one receive tick for each of the 287 blocks and the five
//   acknowledged commands, plus the fixed delays between confirmation and the first command;
// - prompt (the command-line updater's pace): the line time of every byte both ways at 115200
//   baud (10 bits a byte), plus the simulator's erase time and the same fixed delays.
//
//   rq4x0-bench-update [--image 0|1] [--pace tick|prompt|both]
#include "serial/serialportio.h"
#include "session/coursetexts.h"
#include "session/updatecourse.h"
#include "sim/simulator.h"
#include "updater/serialupdater.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The reopened port is announced this late.
const auto kBootloaderSignalDelay = SerialPortIO::OpenTiming().bootloaderSignalDelay;
constexpr int kAcknowledgedCommands = 5; // sync, erase, length, data, restart
constexpr double kBitsPerByte = 10.0; // start, 8 data, stop

struct Run
{
    double seconds = 0.0;
    bool imageComplete = false;
};

// One whole update at `pacing` through the window's course, timed from the confirmation to the
// end of the update.
std::optional<Run> timeUpdate(int index, SerialUpdater::Pacing pacing)
{
    QTemporaryDir dir;
    rq4x0sim::Options options;
    options.linkPath = dir.filePath(QStringLiteral("ttyRQ460"));
    rq4x0sim::Simulator sim(options);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return std::nullopt;
    }
    SerialPortIO io;
    io.setManualEnabled(true);
    io.setManualPortName(sim.portPath());
    SerialUpdater updater;
    updater.setBinaryFileIndex(index);
    updater.setPacing(pacing);
    UpdateCourse course(io, updater);

    QEventLoop loop;
    QElapsedTimer clock;
    bool completed = false;
    QObject::connect(&io, &SerialPortIO::showMessage, &loop, [&](const QString &text) {
        std::fprintf(stderr, "port: %s\n", qPrintable(text));
        loop.quit();
    });
    QObject::connect(
            &updater, &SerialUpdater::updateFinished, &loop, [&](const UpdateResult &result) {
                completed = result.succeeded();
                if (!completed)
                    std::fprintf(stderr, "update failed: %s\n", qPrintable(updater.errorMessage()));
                loop.quit();
            });
    QObject::connect(&updater, &SerialUpdater::updateRefused, &loop, [&](const UpdateResult &r) {
        std::fprintf(stderr, "update refused: %s\n", qPrintable(r.error));
        loop.quit();
    });
    QObject::connect(&updater, &SerialUpdater::instrumentStateChanged, &loop, [&] {
        if (clock.isValid() || !updater.identified())
            return;
        clock.start();
        course.confirm(UpdateCourse::Preparation::Update);
    });
    io.openPort();
    loop.exec();
    if (!completed)
        return std::nullopt;
    const qint64 size = QFile(SerialUpdater::_binaryFilesURL.at(index)).size();
    return Run { double(clock.elapsed()) / 1000.0, sim.receivedImage().size() == size };
}

double fixedDelays()
{
    return double(SerialUpdater::defaultTiming().stepDelay.count()
                  + WindowCourse::kConfirmDelay.count() + kBootloaderSignalDelay.count())
            / 1000.0;
}

double tickFloor(qint64 blocks)
{
    const double tick = double(SerialUpdater::defaultTiming().receiveTick.count()) / 1000.0;
    return double(blocks + kAcknowledgedCommands) * tick + fixedDelays();
}

// Every byte of the bootloader exchange, both ways, at the bootloader's line speed.
double lineFloor(qint64 size)
{
    const qint64 lengthText = QByteArray("DATA:" + QByteArray::number(size) + ":").size();
    const qint64 hostBytes = 4 + lengthText + size + 1; // sync, erase, length, data; image; restart
    const qint64 instrumentBytes = 4 + size + 1 + 1; // four acks; echo; status; restart ack
    const double line =
            double(hostBytes + instrumentBytes) * kBitsPerByte / double(rq4x0sim::kBootloaderBaud);
    const double erase = double(rq4x0sim::Options().eraseTimeMs) / 1000.0;
    return line + erase + fixedDelays();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Times a whole firmware update against the instrument simulator."));
    parser.addHelpOption();
    QCommandLineOption imageOption(QStringLiteral("image"),
                                   QStringLiteral("Firmware image index (0 or 1)."),
                                   QStringLiteral("index"), QStringLiteral("0"));
    QCommandLineOption paceOption(QStringLiteral("pace"),
                                  QStringLiteral("tick, prompt or both (default)."),
                                  QStringLiteral("pace"), QStringLiteral("both"));
    parser.addOptions({ imageOption, paceOption });
    parser.process(app);
    const int index = parser.value(imageOption).toInt();
    const QString pace = parser.value(paceOption);
    if (index < 0 || index >= SerialUpdater::_binaryFiles.size()
        || (pace != QLatin1String("tick") && pace != QLatin1String("prompt")
            && pace != QLatin1String("both"))) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }

    const qint64 size = QFile(SerialUpdater::_binaryFilesURL.at(index)).size();
    const qint64 blocks = (size + 511) / 512;
    std::printf("image %s: %lld bytes in %lld blocks\n",
                qPrintable(SerialUpdater::_binaryFiles.at(index)), static_cast<long long>(size),
                static_cast<long long>(blocks));

    bool allComplete = true;
    const auto report = [&](const char *name, SerialUpdater::Pacing pacing, double floor,
                            const char *floorName) {
        const std::optional<Run> run = timeUpdate(index, pacing);
        if (!run) {
            allComplete = false;
            return;
        }
        allComplete = allComplete && run->imageComplete;
        std::printf("%-6s update took %6.1f s; %s floor %6.1f s; ratio %.3f; image %s\n", name,
                    run->seconds, floorName, floor, run->seconds / floor,
                    run->imageComplete ? "complete" : "INCOMPLETE");
        std::fflush(stdout);
    };
    if (pace != QLatin1String("prompt"))
        report("tick", SerialUpdater::Pacing::Tick, tickFloor(blocks), "tick");
    if (pace != QLatin1String("tick"))
        report("prompt", SerialUpdater::Pacing::Prompt, lineFloor(size), "line");
    return allComplete ? 0 : 1;
}
