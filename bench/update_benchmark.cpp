// How long a whole update takes against the simulator at real line timing, next to the floor
// that the program's own pacing sets: one receive tick for each of the 287 blocks and the five
// acknowledged commands, plus the fixed delays between confirmation and the first command.
//
//   rq4x0-bench-update [--image 0|1]
#include "sim/simulator.h"
#include "updater/serialupdater.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr auto kConfirmDelay = 500ms; // the window waits this long after "Yes"
constexpr auto kBootloaderSignalDelay = 100ms; // the reopened port is announced this late
constexpr int kAcknowledgedCommands = 5; // sync, erase, length, data, restart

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
    parser.addOption(imageOption);
    parser.process(app);
    const int index = parser.value(imageOption).toInt();

    QTemporaryDir dir;
    rq4x0sim::Options options;
    options.linkPath = dir.filePath(QStringLiteral("ttyRQ460"));
    rq4x0sim::Simulator sim(options);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }

    QSerialPort port(sim.portPath());
    port.setBaudRate(9600);
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "port: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    SerialUpdater updater;
    updater.setSerial(&port);
    updater.setBinaryFileIndex(index);

    QElapsedTimer clock;
    int result = 1;
    QObject::connect(&updater, &SerialUpdater::updateStarted, &updater, [&] {
        port.close();
        port.setBaudRate(rq4x0sim::kBootloaderBaud);
        port.open(QIODevice::ReadWrite);
        QTimer::singleShot(kBootloaderSignalDelay, &updater, &SerialUpdater::startUpdate);
    });
    QObject::connect(&updater, &SerialUpdater::updateCompleted, &app, [&] {
        result = 0;
        app.quit();
    });
    QObject::connect(&updater, &SerialUpdater::updateFailed, &app, [&] {
        std::fprintf(stderr, "update failed: %s\n", qPrintable(updater.errorMessage()));
        app.quit();
    });
    QObject::connect(&updater, &SerialUpdater::embverChanged, &app, [&] {
        if (clock.isValid())
            return;
        clock.start();
        QTimer::singleShot(kConfirmDelay, &updater, &SerialUpdater::prepareInstrument);
    });
    updater.queryWho();
    updater.queryEmbVer();

    app.exec();
    if (result != 0)
        return result;

    const double seconds = double(clock.elapsed()) / 1000.0;
    const qint64 size = QFile(SerialUpdater::_binaryFilesURL.at(index)).size();
    const qint64 blocks = (size + 511) / 512;
    const double tick = double(SerialUpdater::defaultTiming().receiveTick.count()) / 1000.0;
    const double step = double(SerialUpdater::defaultTiming().stepDelay.count()) / 1000.0;
    const double floor = double(blocks + kAcknowledgedCommands) * tick + step
            + double(kConfirmDelay.count() + kBootloaderSignalDelay.count()) / 1000.0;
    const bool sameImage = sim.receivedImage().size() == size;
    std::printf("image %s: %lld bytes in %lld blocks\n",
                qPrintable(updater.binaryFiles().at(index)), static_cast<long long>(size),
                static_cast<long long>(blocks));
    std::printf("update took %.1f s; pacing floor %.1f s (%lld ticks of %.1f s + %.1f s fixed)\n",
                seconds, floor, static_cast<long long>(blocks + kAcknowledgedCommands), tick,
                floor - double(blocks + kAcknowledgedCommands) * tick);
    std::printf("ratio to floor: %.3f; image stored by the simulator: %s\n", seconds / floor,
                sameImage ? "complete" : "INCOMPLETE");
    return sameImage ? 0 : 1;
}
