// How long a whole update takes against the simulator at real line timing, at both pacings of
// the engine, each next to its own floor:
// - tick (the window's pace): one receive tick for each of the 287 blocks and the five
//   acknowledged commands, plus the fixed delays between confirmation and the first command;
// - prompt (the command-line updater's pace): the line time of every byte both ways at 115200
//   baud (10 bits a byte), plus the simulator's erase time and the same fixed delays.
//
// With --package, instead: updates from the built-in image and from a package of the same bytes
// (as the catalogue keeps one that passed its checks) at the prompt pace, in turn, --rounds times
// each, and the ratio of their medians; an update from a package is to take at most 1.01 times
// as long.
//
// With --capture, instead: updates without and with a capture of the port (every byte each way
// written to a file as it goes, as rq4x0-update --capture does) at the prompt pace, in turn,
// --rounds times each, and the ratio of their medians; capturing is to cost at most 2 %.
//
//   rq4x0-bench-update [--image 0|1] [--pace tick|prompt|both] [--package | --capture]
//                      [--rounds N]
#include "firmware/package.h"
#include "serial/portcapture.h"
#include "serial/serialportio.h"
#include "session/coursetexts.h"
#include "session/updatecourse.h"
#include "sim/simulator.h"
#include "updater/serialupdater.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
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
// `package`: sent instead of the built-in image `index`. `capture`: where the port's exchange is
// written, from before the port is opened.
std::optional<Run> timeUpdate(int index, SerialUpdater::Pacing pacing,
                              const FirmwarePackage *package = nullptr,
                              const QString &capturePath = QString())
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
    PortCapture capture;
    if (!capturePath.isEmpty()) {
        QString problem;
        if (!capture.open(capturePath, { "rq4x0-bench-update", "0", "update", sim.portPath() },
                          &problem)) {
            std::fprintf(stderr, "capture: %s\n", qPrintable(problem));
            return std::nullopt;
        }
        io.setCapture(&capture);
    }
    SerialUpdater updater;
    updater.setBinaryFileIndex(package ? updater.addPackage(*package) : index);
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
    io.setCapture(nullptr);
    if (!completed)
        return std::nullopt;
    return Run { double(clock.elapsed()) / 1000.0,
                 sim.receivedImage() == updater.firmware().imageBytes() };
}

// The built-in image `index` as a package that passed its checks would bring it.
FirmwarePackage packageOf(int index)
{
    QFile file(SerialUpdater::_binaryFilesURL.at(index));
    FirmwarePackage package;
    package.path = QStringLiteral("bench.rq4fw");
    if (file.open(QIODevice::ReadOnly))
        package.image = file.readAll();
    package.manifest.models = { QStringLiteral("RQ-460") };
    package.manifest.version = SerialUpdater::_binaryFiles.at(index);
    package.manifest.image = QStringLiteral("fw.bin");
    package.manifest.size = package.image.size();
    package.manifest.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(package.image, QCryptographicHash::Sha256).toHex());
    package.signerKeyId = QStringLiteral("0000000000000000");
    return package;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

// Built-in and package updates in turn, in one run, so that the machine's load falls on both.
int comparePackage(int index, int rounds)
{
    const FirmwarePackage package = packageOf(index);
    QList<double> builtIn;
    QList<double> fromPackage;
    for (int round = 0; round < rounds; ++round) {
        for (const bool usePackage : { false, true }) {
            const std::optional<Run> run = timeUpdate(index, SerialUpdater::Pacing::Prompt,
                                                      usePackage ? &package : nullptr);
            if (!run || !run->imageComplete) {
                std::fprintf(stderr, "round %d: the update did not complete\n", round + 1);
                return 1;
            }
            (usePackage ? fromPackage : builtIn) << run->seconds;
            std::printf("round %d %-8s update took %6.2f s\n", round + 1,
                        usePackage ? "package" : "built-in", run->seconds);
            std::fflush(stdout);
        }
    }
    const double ratio = median(fromPackage) / median(builtIn);
    std::printf("median built-in %.2f s, package %.2f s; ratio %.4f (at most 1.01: %s)\n",
                median(builtIn), median(fromPackage), ratio, ratio <= 1.01 ? "yes" : "NO");
    return 0;
}

// Updates without and with a capture in turn, in one run, so that the machine's load falls on
// both.
int compareCapture(int index, int rounds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.jsonl"));
    QList<double> plain;
    QList<double> captured;
    qint64 captureBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const bool capturing : { false, true }) {
            const std::optional<Run> run = timeUpdate(index, SerialUpdater::Pacing::Prompt, nullptr,
                                                      capturing ? path : QString());
            if (!run || !run->imageComplete) {
                std::fprintf(stderr, "round %d: the update did not complete\n", round + 1);
                return 1;
            }
            if (capturing)
                captureBytes = QFile(path).size();
            (capturing ? captured : plain) << run->seconds;
            std::printf("round %d %-10s update took %6.2f s\n", round + 1,
                        capturing ? "captured" : "plain", run->seconds);
            std::fflush(stdout);
        }
    }
    const double ratio = median(captured) / median(plain);
    std::printf("median plain %.2f s, captured %.2f s (a capture of %lld bytes); ratio %.4f (at "
                "most 1.02: %s)\n",
                median(plain), median(captured), static_cast<long long>(captureBytes), ratio,
                ratio <= 1.02 ? "yes" : "NO");
    return 0;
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
    QCommandLineOption packageOption(
            QStringLiteral("package"),
            QStringLiteral("Compare updates from the built-in image and from a package of it."));
    QCommandLineOption captureOption(
            QStringLiteral("capture"),
            QStringLiteral("Compare updates without and with a capture of the port."));
    QCommandLineOption roundsOption(
            QStringLiteral("rounds"),
            QStringLiteral("With --package or --capture: updates of each (default 3)."),
            QStringLiteral("n"), QStringLiteral("3"));
    parser.addOptions({ imageOption, paceOption, packageOption, captureOption, roundsOption });
    parser.process(app);
    const int index = parser.value(imageOption).toInt();
    if (parser.isSet(packageOption) && index >= 0 && index < SerialUpdater::_binaryFiles.size())
        return comparePackage(index, std::max(1, parser.value(roundsOption).toInt()));
    if (parser.isSet(captureOption) && index >= 0 && index < SerialUpdater::_binaryFiles.size())
        return compareCapture(index, std::max(1, parser.value(roundsOption).toInt()));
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
