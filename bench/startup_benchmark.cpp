// How long the updater's window takes from exec to its first frame, next to a Material window of
// the same size holding stock controls of the same kinds, started the same way, in one run: the
// two programs take turns, so that whatever else the machine does weighs on both alike. The
// yardstick has the controls, so that the ratio is what the updater adds to them, not what the
// controls of its style cost.
//
//   rq4x0-bench-startup [--runs N] [--before PATH]
//
// --before takes turns with another build of the updater too, so that a change is measured
// against what it changes, in the same run.
//
// Each program is started with RQ4X0_QUIT_AT_FIRST_FRAME set, prints "first frame" as soon as
// its window's first frame is swapped (before the updater reads the port list), and ends. The
// platform is the environment's (QT_QPA_PLATFORM, or a display).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

std::optional<double> secondsToFirstFrame(const QString &program)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RQ4X0_QUIT_AT_FIRST_FRAME"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    QByteArray output;
    while (!output.contains("first frame\n")) {
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "%s showed no frame\n", qPrintable(program));
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        output += process.readAllStandardOutput();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    process.waitForFinished(10000);
    return seconds;
}

struct Figures
{
    double min = 0, median = 0, max = 0;
};

Figures figuresOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { values.front(), median, values.back() };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Times the updater's start-up against a window of stock controls."));
    parser.addHelpOption();
    QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Runs of each (default 15)."),
                            QStringLiteral("N"), QStringLiteral("15"));
    parser.addOption(runs);
    QCommandLineOption before(
            QStringLiteral("before"),
            QStringLiteral("Another build of the updater, timed in the same turns."),
            QStringLiteral("PATH"));
    parser.addOption(before);
    parser.process(app);
    const int count = std::max(1, parser.value(runs).toInt());
    const QString other = parser.value(before);

    const QString updater = QStringLiteral(RQ4X0_UPDATER_PATH);
    const QString stock = QStringLiteral(RQ4X0_STOCK_WINDOW_PATH);
    // One start of each first, not counted: the libraries come into the page cache.
    QStringList programs { stock, updater };
    if (!other.isEmpty())
        programs << other;
    for (const QString &program : std::as_const(programs))
        secondsToFirstFrame(program);
    std::vector<std::vector<double>> times(size_t(programs.size()));
    for (int i = 0; i < count; ++i) {
        for (qsizetype p = 0; p < programs.size(); ++p) {
            const auto seconds = secondsToFirstFrame(programs.at(p));
            if (!seconds)
                return 1;
            times[size_t(p)].push_back(*seconds);
        }
    }
    const char *names[] = { "stock window", "updater", "before" };
    const Figures yardstick = figuresOf(times[0]);
    std::printf("exec to first frame, %d runs each, taking turns (min / median / max):\n", count);
    for (qsizetype p = 0; p < programs.size(); ++p) {
        const Figures f = figuresOf(times[size_t(p)]);
        std::printf("  %-13s %.3f / %.3f / %.3f s   %.3fx the stock window\n", names[p], f.min,
                    f.median, f.max, f.median / yardstick.median);
    }
    // Each round's ratio to the stock window's start in the same round: a drift of the machine's
    // speed over the run weighs on both starts of a round alike.
    std::printf("each round against the stock window's start in it (min / median / max):\n");
    for (qsizetype p = 1; p < programs.size(); ++p) {
        std::vector<double> ratios;
        for (int i = 0; i < count; ++i)
            ratios.push_back(times[size_t(p)][size_t(i)] / times[0][size_t(i)]);
        const Figures r = figuresOf(ratios);
        std::printf("  %-13s %.3f / %.3f / %.3f\n", names[p], r.min, r.median, r.max);
    }
    return 0;
}
