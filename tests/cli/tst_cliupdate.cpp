// Whole updates through rq4x0-update: one instrument for each embedded image, one at the window's
// tick pace, shortened to half a minute against an unpaced simulator, and one at the prompt pace
// against a simulator paced at the real line speed (about half a minute), and sixteen of those
// side by side in one run; ctest runs them as separate tests, in parallel.
#include "clirun.h"
#include "updater/protocol.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

class CliUpdate : public QObject
{
    Q_OBJECT

private slots:
    void update_wholeImage_data();
    void update_wholeImage();
    void update_sixteenInstrumentsSideBySide();
};

namespace {

constexpr int kRunTimeoutMs = 400000;
constexpr qint64 kImageSize = 146656;
constexpr int kBlocks = 287; // 286 blocks of 512 bytes and one of 224
// The receive tick of the tick-pace run (ms). A block's round trip through the pseudo-terminal
// takes some 40 ms even from an unpaced instrument, so the prompt pace needs about 12 s for the
// image; at one block a tick of 100 ms the transfer cannot take less than 26 s, which keeps a
// run that ignored the tick pace from passing on a loaded machine too.
constexpr int kShortTickMs = 100;

// At one block a receive tick, the transfer alone cannot be quicker than this (ms); a run that is
// would not be at the window's pacing.
constexpr double transferAtLeastMs(int tickMs)
{
    return kBlocks * tickMs * 0.9;
}

struct Transfer
{
    double firstProgress = -1; // s, "t" of the first progress event
    double lastProgress = -1;
};

// Checks one port's part of a JSON stream: the steps in order, the bytes rising to the whole
// image, and a successful result. Returns the span of its transfer.
Transfer checkPortStream(const QList<QJsonObject> &objects, const QString &port,
                         const QString &label, bool *ok)
{
    *ok = false;
    Transfer transfer;
    QList<int> steps;
    for (const QJsonObject &step : eventsOf(objects, "step", port))
        if (steps.isEmpty() || steps.last() != step.value("step").toInt())
            steps << step.value("step").toInt();
    if (steps != QList<int>({ 1, 2, 3, 4, 5, 6, 7, 8, 0 })) {
        qWarning() << port << "steps" << steps;
        return transfer;
    }
    qint64 previous = 0;
    const QList<QJsonObject> progress = eventsOf(objects, "progress", port);
    for (const QJsonObject &event : progress) {
        const qint64 bytes = event.value("bytes").toInteger();
        if (bytes < previous || event.value("total").toInteger() != kImageSize) {
            qWarning() << port << "progress" << event;
            return transfer;
        }
        previous = bytes;
    }
    if (progress.size() != kBlocks || previous != kImageSize) {
        qWarning() << port << progress.size() << "progress events up to" << previous;
        return transfer;
    }
    transfer.firstProgress = progress.first().value("t").toDouble();
    transfer.lastProgress = progress.last().value("t").toDouble();
    const QList<QJsonObject> results = eventsOf(objects, "result", port);
    if (results.size() != 1 || results.first().value("outcome").toString() != "success"
        || results.first().value("version").toString() != label
        || results.first().value("firmware").toString() != label
        || results.first().value("previousVersion").toString() != QLatin1String("1.0.4")
        || !results.first().value("errors").toArray().isEmpty()) {
        qWarning() << port << "results" << results;
        return transfer;
    }
    *ok = true;
    return transfer;
}

} // namespace

void CliUpdate::update_wholeImage_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("pace");
    // The engine's receive tick and step delay; 0: the program's own, against a simulator paced
    // at the real line speed with the instrument's own erase time.
    QTest::addColumn<int>("tickMs");

    QTest::newRow("1.0.6") << "1.0.6" << true << "tick" << kShortTickMs;
    QTest::newRow("1.0.6S") << "1.0.6S" << false << "prompt" << 0;
}

void CliUpdate::update_wholeImage()
{
    QFETCH(QString, label);
    QFETCH(bool, json);
    QFETCH(QString, pace);
    QFETCH(int, tickMs);
    SimInstrument instrument(tickMs > 0 ? SimInstrument::quick() : rq4x0sim::Options());
    QVERIFY2(instrument.started, qPrintable(instrument.startError));
    const QString port = instrument.port();

    CliRun cli;
    QStringList arguments { "update", "--port", port, "--firmware", label, "--yes" };
    if (pace == QLatin1String("tick"))
        arguments << "--pace"
                  << "tick";
    if (tickMs > 0)
        arguments << "--pace-for-testing" << QString::number(tickMs);
    if (json)
        arguments << "--json";
    QVERIFY(cli.run(arguments, kRunTimeoutMs));
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(instrument.sim->receivedImage(), embeddedImage(label));
    QCOMPARE(instrument.sim->installedVersion(), label);
    qInfo("%s: %.1f s", qPrintable(label), double(cli.elapsedMs) / 1000.0);

    if (json) {
        QList<QJsonObject> objects;
        QString problem;
        QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
        bool ok = false;
        const Transfer transfer = checkPortStream(objects, port, label, &ok);
        QVERIFY(ok);
        QCOMPARE(objects.last().value("event").toString(), QStringLiteral("result"));
        QCOMPARE(objects.last().value("pace").toString(), pace);
        const int tick = tickMs > 0 ? tickMs : int(Protocol::kReceiveTick.count());
        QVERIFY2((transfer.lastProgress - transfer.firstProgress) * 1000.0
                         >= transferAtLeastMs(tick),
                 qPrintable(QString::number(transfer.lastProgress - transfer.firstProgress)));
        return;
    }

    // Without a terminal: plain lines, the transfer at a modest rate, the table at the end.
    const QStringList progress = cli.outLines().filter(QRegularExpression(
            "^" + QRegularExpression::escape(port) + ": \\d+% \\d+/146656 bytes"));
    QVERIFY2(progress.size() >= 3 && progress.size() <= 60, qPrintable(progress.join('\n')));
    QVERIFY2(progress.last().startsWith(port + ": 100% 146656/146656 bytes"),
             qPrintable(progress.last()));
    for (int step = 1; step <= 8; ++step)
        QVERIFY(cli.outLines().contains(QStringLiteral("%1: step %2 of 8").arg(port).arg(step)));
    QVERIFY2(cli.outLines().last().startsWith(port), cli.out.constData());
    QVERIFY2(cli.outLines().last().contains(" " + label + " "), cli.out.constData());
    QVERIFY(cli.errLines().filter("ERROR").isEmpty());
}

// Sixteen instruments in one process at the prompt pace: their transfers run at the same time,
// so the run takes about as long as one instrument, not sixteen.
void CliUpdate::update_sixteenInstrumentsSideBySide()
{
    constexpr int kInstruments = 16;
    rq4x0sim::Options rq410;
    rq410.model = QStringLiteral("RQ410");
    std::vector<std::unique_ptr<SimInstrument>> instruments;
    QStringList ports;
    QStringList arguments { "update" };
    for (int i = 0; i < kInstruments; ++i) {
        instruments.push_back(std::make_unique<SimInstrument>(i % 2 ? rq410 : rq4x0sim::Options(),
                                                              QStringLiteral("tty%1").arg(i)));
        QVERIFY2(instruments.back()->started, qPrintable(instruments.back()->startError));
        ports << instruments.back()->port();
        arguments << "--port" << ports.last();
    }

    CliRun cli;
    QVERIFY(cli.run(arguments + QStringList { "--firmware", "1.0.6S", "--yes", "--json" },
                    kRunTimeoutMs));
    QCOMPARE(cli.exitCode, 0);
    for (const auto &instrument : instruments)
        QCOMPARE(instrument->sim->receivedImage(), embeddedImage("1.0.6S"));

    QList<QJsonObject> objects;
    QString problem;
    QVERIFY2(cli.parseJson(&objects, &problem), qPrintable(problem));
    // The stream ends in the results, in the order the ports were given.
    QVERIFY(objects.size() > kInstruments);
    for (int i = 0; i < kInstruments; ++i) {
        const QJsonObject result = objects.at(objects.size() - kInstruments + i);
        QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
        QCOMPARE(result.value("port").toString(), ports.at(i));
        QCOMPARE(result.value("pace").toString(), QStringLiteral("prompt"));
    }
    QList<Transfer> transfers;
    for (const QString &port : std::as_const(ports)) {
        bool ok = false;
        transfers << checkPortStream(objects, port, "1.0.6S", &ok);
        QVERIFY2(ok, qPrintable(port));
    }

    // Side by side: the transfers overlap for most of their length.
    double latestStart = 0;
    double earliestEnd = 1e9;
    double shortest = 1e9;
    for (const Transfer &t : std::as_const(transfers)) {
        latestStart = std::max(latestStart, t.firstProgress);
        earliestEnd = std::min(earliestEnd, t.lastProgress);
        shortest = std::min(shortest, t.lastProgress - t.firstProgress);
    }
    const double overlap = earliestEnd - latestStart;
    QVERIFY2(overlap >= 0.8 * shortest,
             qPrintable(QStringLiteral("overlap %1 s of %2 s").arg(overlap).arg(shortest)));
    qInfo("%d instruments: %.1f s in all, transfers overlapping %.1f s", kInstruments,
          cli.elapsedMs / 1000.0, overlap);
}

QTEST_GUILESS_MAIN(CliUpdate)
#include "tst_cliupdate.moc"
