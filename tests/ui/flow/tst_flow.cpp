// The window against a simulated instrument: connecting shows who it is, an update runs to its
// end with the window following it, and the ways it can fail reach the user as dialogs.
#include "app/transferchoice.h"
#include "serial/serialportio.h"
#include "sim/fault.h"
#include "sim/simulator.h"
#include "simulatedinstrument.h"
#include "support/faultcases.h"
#include "updater/cutdownimage.h"
#include "updater/serialupdater.h"
#include "windowharness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;

class FlowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connect_showsTheInstrumentAndStopsPolling_data();
    void connect_showsTheInstrumentAndStopsPolling();
    void connect_portThatNeverOpensIsReported();
    void update_windowFollowsItToTheEnd_data();
    void update_windowFollowsItToTheEnd();
    void portLoss_oneReportAndTheRightState_data();
    void portLoss_oneReportAndTheRightState();
    void portLoss_closedOnceAndItsEndToldOnce();
    void update_silenceAfterGoodStatusIsUnconfirmedRestart();
    void update_endsAsTheFaultTableSays_data();
    void update_endsAsTheFaultTableSays();
    void fastTransfer_choosesThePace_data();
    void fastTransfer_choosesThePace();
    void fastTransfer_rememberedAfterARestart();

private:
    bool startInstrument(const rq4x0sim::Options &options);
    bool connectAndIdentify() { return m_w->connectAndIdentify(); }
    // Update, then Yes in the confirmation.
    bool confirmUpdate() { return m_w->confirmUpdate(); }
    QVariant value(const char *name, const char *property) const
    {
        return m_window->property(QLatin1String(name), property);
    }
    QQuickItem *item(const char *name) const { return m_window->item(QLatin1String(name)); }
    QList<QByteArray> hostQueriesSince(int entry) const;

    std::unique_ptr<WindowOnInstrument> m_w;
    WindowHarness *m_window = nullptr; // m_w's
    rq4x0sim::Simulator *m_sim = nullptr; // m_w's, once started
};

void FlowTest::init()
{
    // Every test starts from the window's defaults; the choice of pace is kept between runs.
    QStandardPaths::setTestModeEnabled(true);
    QSettings().remove(QLatin1String(TransferChoice::kSettingsKey));
    m_w = std::make_unique<WindowOnInstrument>();
    QVERIFY(m_w->dir.isValid());
    m_window = m_w->window.get();
    QVERIFY(m_window->isLoaded());
    QVERIFY(m_window->waitExposed());
    // The instrument answers at once and the updater judges what it hears every 20 ms instead of
    // every 500, so a whole image goes through in seconds; the window's own timers keep their
    // times.
    m_window->serialUpdater()->setTimingForTesting({ 20ms, 20ms, 10ms, 5000ms });
}

void FlowTest::cleanup()
{
    const QStringList warnings = m_window ? m_window->warnings() : QStringList();
    m_w.reset();
    QSettings().remove(QLatin1String(TransferChoice::kSettingsKey));
    m_window = nullptr;
    m_sim = nullptr;
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

bool FlowTest::startInstrument(const rq4x0sim::Options &options)
{
    m_sim = m_w->startInstrument(options);
    return m_sim != nullptr;
}

QList<QByteArray> FlowTest::hostQueriesSince(int entry) const
{
    QList<QByteArray> queries;
    const QList<rq4x0sim::LogEntry> log = m_sim->log();
    for (int i = entry; i < log.size(); ++i) {
        if (log.at(i).direction == rq4x0sim::LogEntry::Direction::In)
            queries.append(log.at(i).bytes);
    }
    return queries;
}

void FlowTest::connect_showsTheInstrumentAndStopsPolling_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("serialNumber");

    QTest::newRow("RQ-460") << "RQ460"
                            << "RQ-460"
                            << "46001234";
    QTest::newRow("RQ-410") << "RQ410"
                            << "RQ-410"
                            << "41001234";
}

void FlowTest::connect_showsTheInstrumentAndStopsPolling()
{
    QFETCH(QString, model);
    QFETCH(QString, title);
    QFETCH(QString, serialNumber);

    rq4x0sim::Options options;
    options.model = model;
    options.installedVersion = QStringLiteral("1.0.4");
    QVERIFY(startInstrument(options));
    QVERIFY(connectAndIdentify());

    QCOMPARE(value("connectionStatus", "text").toString(), m_window->serialIO()->selectedPort());
    QCOMPARE(value("headerTitle", "text").toString(), title);
    QCOMPARE(value("headerSerialNumber", "text").toString(), serialNumber);
    QCOMPARE(value("typeValue", "text").toString(), title);
    QCOMPARE(value("serialNumberValue", "text").toString(), serialNumber);
    QCOMPARE(value("installedVersionValue", "text").toString(), QStringLiteral("1.0.4"));
    QVERIFY(item("instrumentInfoCol")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!value("appTimer", "running").toBool(), 5000);
    const QList<QByteArray> asked = hostQueriesSince(0);
    QVERIFY(!asked.isEmpty());
    QCOMPARE(asked.constFirst(), QByteArray("<WHO>"));
    const int heard = m_sim->log().size();
    QTest::qWait(1500);
    QCOMPARE(hostQueriesSince(heard), QList<QByteArray>());
}

void FlowTest::connect_portThatNeverOpensIsReported()
{
    m_window->connectManually(m_w->dir.filePath(QStringLiteral("ttyNothing")));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(QStringLiteral("errorMsgDialog")), 10000);
    const QString shown = value("errorMsgText", "text").toString();
    QVERIFY2(shown.startsWith(QStringLiteral("ERROR: Failed to connect to instrument!\n")),
             qPrintable(shown));
    QVERIFY(!m_window->serialIO()->connected());
    QCOMPARE(value("connectionStatus", "text").toString(), QStringLiteral("Not connected"));
    QVERIFY(item("connectButton")->isVisible());
}

void FlowTest::update_windowFollowsItToTheEnd_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("image");

    QTest::newRow("1.0.6") << 0 << "1.0.6"
                           << ":/binary/rq460.bin";
    QTest::newRow("1.0.6S") << 1 << "1.0.6S"
                            << ":/binary/rq460S.bin";
}

void FlowTest::update_windowFollowsItToTheEnd()
{
    QFETCH(int, index);
    QFETCH(QString, label);
    QFETCH(QString, image);

    QVERIFY(startInstrument({}));
    QVERIFY(m_window->setProperty(QStringLiteral("binaryFileCombo"), "currentIndex", index));
    QVERIFY(connectAndIdentify());
    QTRY_VERIFY_WITH_TIMEOUT(!value("appTimer", "running").toBool(), 5000);

    // While the update runs, the percentage label is the bar's value in whole percent, and the
    // step label counts the steps out of 8.
    SerialUpdater *updater = m_window->serialUpdater();
    QStringList percentShown;
    QStringList mismatches;
    QObject::connect(updater, &SerialUpdater::percentChanged, item("pBarPercent"), [&] {
        if (!updater->updateModeOn())
            return;
        const QString shown = value("pBarPercent", "text").toString();
        const QString expected = QString::number(std::lround(updater->percent().toDouble() * 100))
                + QLatin1Char('%');
        if (shown != expected)
            mismatches.append(shown + QLatin1String(" for ") + updater->percent());
        percentShown.append(shown);
    });
    QStringList stepsShown;
    QObject::connect(updater, &SerialUpdater::currentStepChanged, item("pBarStep"), [&] {
        if (item("pBarStep")->isVisible())
            stepsShown.append(value("pBarStep", "text").toString());
    });

    QVERIFY(confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(updater->updateModeOn(), 3000);
    QVERIFY(item("pBarWarningMessage")->isVisible());
    QVERIFY(!item("updateButton")->isEnabled());
    QVERIFY(!item("disconnectButton")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(QStringLiteral("updateDoneDialog")), 60000);
    const int afterRestart = m_sim->log().size();

    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1String(", "))));
    // Every block moves the bar by a third of a percent, so each whole percent is shown.
    QVERIFY(percentShown.contains(QStringLiteral("40%")));
    QVERIFY(percentShown.contains(QStringLiteral("100%")));
    QCOMPARE(stepsShown.mid(0, 7),
             QStringList({ QStringLiteral("Step 1 of 8"), QStringLiteral("Step 2 of 8"),
                           QStringLiteral("Step 3 of 8"), QStringLiteral("Step 4 of 8"),
                           QStringLiteral("Step 5 of 8"), QStringLiteral("Step 6 of 8"),
                           QStringLiteral("Step 7 of 8") }));
    QVERIFY(stepsShown.contains(QStringLiteral("Step 8 of 8")));
    QVERIFY(!stepsShown.contains(QStringLiteral("Step 9 of 8")));

    QFile file(image);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(m_sim->receivedImage(), file.readAll());
    QCOMPARE(m_sim->installedVersion(), label);

    QCOMPARE(value("updateDoneText", "text").toString(),
             QStringLiteral("Instrument sucessfully updated to version ") + label
                     + QStringLiteral("!"));
    QCOMPARE(value("installedVersionValue", "text").toString(), label);
    QVERIFY(value("pBarMessage", "text").toString().endsWith(QLatin1String(": Update completed!")));
    QVERIFY(!updater->updateModeOn());
    QCOMPARE(value("pBarPercent", "text").toString(), QStringLiteral("   %"));
    QVERIFY(!item("pBarStep")->isVisible());
    QVERIFY(!item("pBarWarningMessage")->isVisible());
    QVERIFY(!m_window->isOpen(QStringLiteral("errorMsgDialog")));
    QVERIFY(!m_window->isOpen(QStringLiteral("updateFailedDialog")));

    // The window stays connected and learns the new version without asking the instrument.
    QVERIFY(m_window->serialIO()->connected());
    QVERIFY(item("updateButton")->isEnabled());
    QVERIFY(item("disconnectButton")->isEnabled());
    QTest::qWait(2500);
    QCOMPARE(hostQueriesSince(afterRestart), QList<QByteArray>());
}

namespace {
enum class LossAt { BootloaderEntry, MidTransfer, Idle };
}
Q_DECLARE_METATYPE(LossAt)

// A line that hangs up: the instrument restarting into its bootloader is no error at all; lost
// during the transfer, the update fails at once with one report; lost while idle, the window is
// back to not connected with one report. Either way the port falls quiet afterwards.
void FlowTest::portLoss_oneReportAndTheRightState_data()
{
    QTest::addColumn<LossAt>("at");
    QTest::newRow("re-enumerates at bootloader entry") << LossAt::BootloaderEntry;
    QTest::newRow("lost mid-transfer") << LossAt::MidTransfer;
    QTest::newRow("lost while idle") << LossAt::Idle;
}

void FlowTest::portLoss_oneReportAndTheRightState()
{
    QFETCH(LossAt, at);
    const FaultCase lostMidTransfer = faultCase("lost mid-transfer");
    const QString lostText = FaultTexts::portLost();

    rq4x0sim::Options options;
    if (at == LossAt::BootloaderEntry)
        options.reenumerateDelayMs = 500;
    QVERIFY(startInstrument(options));
    if (at == LossAt::MidTransfer) {
        const std::optional<rq4x0sim::Fault> vanish = rq4x0sim::parseFault(lostMidTransfer.fault);
        QVERIFY(vanish && m_sim->injectFault(*vanish));
    }
    QVERIFY(connectAndIdentify());

    SerialUpdater *updater = m_window->serialUpdater();
    QStringList errorsShown;
    QObject::connect(updater, &SerialUpdater::errorMessageChanged, item("pBarMessage"),
                     [&] { errorsShown << updater->errorMessage(); });
    QElapsedTimer sinceLoss;
    QObject::connect(m_sim, &rq4x0sim::Simulator::portVanished, item("pBarMessage"), [&] {
        if (!sinceLoss.isValid())
            sinceLoss.start();
    });
    qint64 updateEndedAfterLoss = -1;
    QObject::connect(updater, &SerialUpdater::updateModeOnChanged, item("pBarMessage"), [&] {
        if (!updater->updateModeOn() && sinceLoss.isValid())
            updateEndedAfterLoss = sinceLoss.elapsed();
    });

    if (at == LossAt::Idle) {
        QTRY_VERIFY_WITH_TIMEOUT(!value("appTimer", "running").toBool(), 5000);
        m_sim->vanishPort(-1);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(QStringLiteral("errorMsgDialog")), 5000);
        QTRY_VERIFY(!m_window->serialIO()->connected());
        QCOMPARE(value("connectionStatus", "text").toString(), QStringLiteral("Not connected"));
        QVERIFY(item("connectButton")->isVisible());
        QVERIFY(!item("disconnectButton")->isVisible());
        QVERIFY(!item("updateButton")->isEnabled());
    } else {
        QVERIFY(confirmUpdate());
        const QString endDialog = at == LossAt::BootloaderEntry
                ? QStringLiteral("updateDoneDialog")
                : QStringLiteral("updateFailedDialog");
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(endDialog), 60000);
        QVERIFY(sinceLoss.isValid());
    }

    // Quiet from here on: no report again, and no port that keeps calling out.
    QSignalSpy portErrors(m_window->serialIO()->serialport(), &QSerialPort::errorOccurred);
    const QStringList shownAtEnd = errorsShown;
    QTest::qWait(2000);
    QCOMPARE(errorsShown, shownAtEnd);
    QVERIFY2(portErrors.count() < 5, qPrintable(QString::number(portErrors.count())));

    switch (at) {
    case LossAt::BootloaderEntry:
        QCOMPARE(errorsShown, QStringList());
        QVERIFY(!m_window->isOpen(QStringLiteral("errorMsgDialog")));
        QVERIFY(!m_window->isOpen(QStringLiteral("updateFailedDialog")));
        QCOMPARE(m_sim->installedVersion(), QStringLiteral("1.0.6"));
        break;
    case LossAt::MidTransfer:
        QCOMPARE(errorsShown, QStringList { lostText });
        QVERIFY2(updateEndedAfterLoss >= 0 && updateEndedAfterLoss < 1000,
                 qPrintable(QString::number(updateEndedAfterLoss)));
        QVERIFY(m_window->isOpen(QStringLiteral("errorMsgDialog")));
        QCOMPARE(value("errorMsgText", "text").toString(), QStringLiteral("ERROR: ") + lostText);
        QVERIFY(!m_window->isOpen(QStringLiteral("updateDoneDialog")));
        QVERIFY(!m_window->serialIO()->connected());
        QVERIFY(item("connectButton")->isVisible());
        // The progress of the update that ended with the connection is gone with it.
        QCOMPARE(value("pBarMessage", "text").toString(), QString());
        break;
    case LossAt::Idle:
        QCOMPARE(errorsShown, QStringList { lostText });
        QCOMPARE(value("errorMsgText", "text").toString(), QStringLiteral("ERROR: ") + lostText);
        break;
    }
}

// The line goes while idle: the port is closed once, whichever object owns the loss, and the end
// of the connection is told once, however many react to it.
void FlowTest::portLoss_closedOnceAndItsEndToldOnce()
{
    QVERIFY(startInstrument({}));
    QVERIFY(connectAndIdentify());
    QTRY_VERIFY_WITH_TIMEOUT(!value("appTimer", "running").toBool(), 5000);
    SerialPortIO *io = m_window->serialIO();
    QSignalSpy closing(io->serialport(), &QIODevice::aboutToClose);
    QSignalSpy connectionChanged(io, &SerialPortIO::serialConnectedChanged);

    m_sim->vanishPort(-1);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(QStringLiteral("errorMsgDialog")), 5000);
    QTRY_COMPARE(value("connectionStatus", "text").toString(), QStringLiteral("Not connected"));
    // A second close or announcement would follow within a few turns of the event loop.
    QTest::qWait(1000);
    QCOMPARE(closing.count(), 1);
    QCOMPARE(connectionChanged.count(), 1);
}

// Every block was echoed and the status byte said success, then nothing: the image is in, and
// the window says that the restart was not confirmed.
void FlowTest::update_silenceAfterGoodStatusIsUnconfirmedRestart()
{
    QVERIFY(startInstrument({}));
    const FaultCase unacknowledged = faultCase("restart not acknowledged");
    const std::optional<rq4x0sim::Fault> silent = rq4x0sim::parseFault(unacknowledged.fault);
    QVERIFY(silent && m_sim->injectFault(*silent));
    QVERIFY(connectAndIdentify());
    QStringList errorsShown;
    SerialUpdater *updater = m_window->serialUpdater();
    QObject::connect(updater, &SerialUpdater::errorMessageChanged, item("pBarMessage"),
                     [&] { errorsShown << updater->errorMessage(); });

    QVERIFY(confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(QStringLiteral("updateFailedDialog")), 60000);
    QCOMPARE(errorsShown, unacknowledged.engineTexts);
    QCOMPARE(value("errorMsgText", "text").toString(),
             QStringLiteral("ERROR: ") + unacknowledged.windowError);
    QFile file(QStringLiteral(":/binary/rq460.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(m_sim->receivedImage(), file.readAll());
}

// Each way an update can meet trouble, as the session's tests meet it too: the engine's texts in
// the error dialog as it says them, the notice at the end, and the instrument where the window
// says it is.
void FlowTest::update_endsAsTheFaultTableSays_data()
{
    QTest::addColumn<FaultCase>("row");
    for (const FaultCase &row : faultCases())
        QTest::newRow(row.tag) << row;
}

void FlowTest::update_endsAsTheFaultTableSays()
{
    QFETCH(FaultCase, row);
    rq4x0sim::Options options;
    options.reenumerateDelayMs = row.reenumerateMs;
    QVERIFY(startInstrument(options));
    for (const QString &text : row.fault.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString problem;
        const std::optional<rq4x0sim::Fault> parsed = rq4x0sim::parseFault(text, &problem);
        QVERIFY2(parsed, qPrintable(problem));
        QVERIFY(m_sim->injectFault(*parsed));
    }
    // A bootloader port that stays away is waited for 2 s here instead of the window's whole wait.
    SerialPortIO::OpenTiming open;
    open.absentPortWait = 2000ms;
    m_window->serialIO()->setOpenTimingForTesting(open);
    QVERIFY(connectAndIdentify());
    SerialUpdater *updater = m_window->serialUpdater();
    QStringList errorsShown;
    QObject::connect(updater, &SerialUpdater::errorMessageChanged, item("pBarMessage"),
                     [&] { errorsShown << updater->errorMessage(); });

    QVERIFY(confirmUpdate());
    const bool fails = !row.windowNotice.isEmpty();
    const QString endDialog =
            fails ? QStringLiteral("updateFailedDialog") : QStringLiteral("updateDoneDialog");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(endDialog), 60000);
    // Whatever would still be said comes within a few turns of the event loop.
    QTest::qWait(500);

    QCOMPARE(errorsShown, row.engineTexts);
    QCOMPARE(m_window->isOpen(QStringLiteral("updateDoneDialog")), !fails);
    QCOMPARE(m_window->isOpen(QStringLiteral("updateFailedDialog")), fails);
    if (fails) {
        QCOMPARE(value("updateFailedText", "text").toString(),
                 QStringLiteral("ERROR: ") + row.windowNotice);
    }
    QCOMPARE(m_window->isOpen(QStringLiteral("errorMsgDialog")), !row.windowError.isEmpty());
    if (!row.windowError.isEmpty())
        QCOMPARE(value("errorMsgText", "text").toString(),
                 QStringLiteral("ERROR: ") + row.windowError);
    QVERIFY(!updater->updateModeOn());
    QCOMPARE(m_sim->mode() == rq4x0sim::Simulator::Mode::Bootloader, row.inBootloader);
}

// The confirmation offers the faster pace, off unless chosen. At the real receive tick, each block
// of a tick-paced update waits for the tick (500 ms) before it is judged and the next one sent;
// chosen, the next block follows its echo at once. A short image shows it in a few blocks.
void FlowTest::fastTransfer_choosesThePace_data()
{
    QTest::addColumn<bool>("fast");
    QTest::newRow("off, the default") << false;
    QTest::newRow("fast transfer") << true;
}

void FlowTest::fastTransfer_choosesThePace()
{
    QFETCH(bool, fast);
    SerialUpdater *updater = m_window->serialUpdater();
    updater->setTimingForTesting(SerialUpdater::defaultTiming());
    QVERIFY(sendImageInstead(*updater, m_w->dir.path(), cutDownImage()));
    QVERIFY(startInstrument({}));
    QVERIFY(connectAndIdentify());

    m_window->click(QStringLiteral("updateButton"));
    QTRY_VERIFY(m_window->isOpen(QStringLiteral("dialog")));
    QVERIFY(item("fastTransferCheck")->isVisible());
    QCOMPARE(value("fastTransferCheck", "checked").toBool(), false);
    QVERIFY(value("fastTransferNote", "text").toString().contains(QLatin1String("30 s")));
    if (fast)
        m_window->click(QStringLiteral("fastTransferCheck"));
    QCOMPARE(value("fastTransferCheck", "checked").toBool(), fast);
    QCOMPARE(updater->pacing(), fast ? SerialUpdater::Pacing::Prompt : SerialUpdater::Pacing::Tick);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> blockTimes;
    QObject::connect(updater, &SerialUpdater::percentChanged, item("pBarPercent"), [&] {
        if (updater->updateModeOn() && updater->percent() != QLatin1String("0.0"))
            blockTimes << clock.elapsed();
    });
    m_window->click(QStringLiteral("confirmYesButton"));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(QStringLiteral("updateDoneDialog")), 30000);
    QCOMPARE(m_sim->receivedImage(), cutDownImage());
    QCOMPARE(blockTimes.size(), 3);
    qint64 quickest = blockTimes.at(1) - blockTimes.at(0);
    quickest = std::min(quickest, blockTimes.at(2) - blockTimes.at(1));
    // A tick is never shorter than itself; the echo of an unpaced instrument comes in
    // milliseconds, so even a loaded machine leaves a wide margin below the tick.
    if (fast)
        QVERIFY2(quickest < 300, qPrintable(QString::number(quickest)));
    else
        QVERIFY2(quickest >= 450, qPrintable(QString::number(quickest)));
}

void FlowTest::fastTransfer_rememberedAfterARestart()
{
    QCOMPARE(m_window->serialUpdater()->pacing(), SerialUpdater::Pacing::Tick);
    QVERIFY(m_window->setProperty(QStringLiteral("transferChoice"), "fast", true));
    QCOMPARE(m_window->serialUpdater()->pacing(), SerialUpdater::Pacing::Prompt);

    // The window closes and is started again.
    m_w = std::make_unique<WindowOnInstrument>();
    m_window = m_w->window.get();
    QVERIFY(m_window->isLoaded());
    QCOMPARE(value("transferChoice", "fast").toBool(), true);
    QCOMPARE(m_window->serialUpdater()->pacing(), SerialUpdater::Pacing::Prompt);
    QVERIFY(startInstrument({}));
    QVERIFY(connectAndIdentify());
    m_window->click(QStringLiteral("updateButton"));
    QTRY_VERIFY(m_window->isOpen(QStringLiteral("dialog")));
    QCOMPARE(value("fastTransferCheck", "checked").toBool(), true);

    // Unchosen, it stays off after the next start too.
    m_window->click(QStringLiteral("fastTransferCheck"));
    QCOMPARE(m_window->serialUpdater()->pacing(), SerialUpdater::Pacing::Tick);
    m_w = std::make_unique<WindowOnInstrument>();
    m_window = m_w->window.get();
    QCOMPARE(value("transferChoice", "fast").toBool(), false);
    QCOMPARE(m_window->serialUpdater()->pacing(), SerialUpdater::Pacing::Tick);
}

QTEST_MAIN(FlowTest)
#include "tst_flow.moc"
