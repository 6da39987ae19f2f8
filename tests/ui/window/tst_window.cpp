// The main window as the user meets it: the enabling and content rules in each state, the
// connect and disconnect buttons, the polling of a newly connected instrument, the progress
// labels and the confirmation before an update. The window talks to a pseudo-terminal that the
// test reads, so every byte it sends is seen.
#include "serial/serialportio.h"
#include "support/ptypair.h"
#include "updater/serialupdater.h"
#include "windowharness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSerialPort>
#include <QtTest>

#include <memory>

namespace {

// The query carries no line end, unlike the two polled queries below. Its 5 bytes are read by
// exact count, so a change of text here changes how much connectToPty() takes off the line.
const QByteArray kWho = QByteArrayLiteral("<WHO>");
// The closing newline is part of the query. The polling test compares the whole stream with
// repetitions of these texts, so every byte counts: 28 bytes here, 40 for the serial number, 68
// for the pair.
const QByteArray kVersionQuery = QByteArrayLiteral("<RQ460><VER>?</VER></RQ460>\n");
const QByteArray kSerialQuery = QByteArrayLiteral("<RQ460><SERIALNUM>?</SERIALNUM></RQ460>\n");
const QByteArray kUpdateRequest = QByteArrayLiteral("<RQ460><PROGRAM>TRUE</PROGRAM></RQ460>");
constexpr char kSyncCommand = 0x0D;

// Reads from the pseudo-terminal until `done` says the bytes are enough, or the time is up.
template<typename Done> QByteArray receiveUntil(const PtyPair &pty, Done done, int timeoutMs)
{
    // Running out of time is not reported: the caller gets whatever came in, perhaps nothing, and
    // has to check the bytes itself.
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    // The condition is tested on all bytes so far and before the clock, so it can match across two
    // reads. A read may also bring bytes beyond the match; these stay in the result.
    while (!done(all) && clock.elapsed() < timeoutMs)
        all += pty.drain(20);
    return all;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so every row
// starts with a new window and a new pseudo-terminal. The tests mostly put the updater into a
// state through its setters and then look at the items by object name.
class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noPortFound_onlyManualPortEnablesOk();
    void discovery_listAppearsOnceTheWindowShows();
    void okOpensTheManualPortWithTheChosenRate();
    void states_data();
    void states();
    void disconnect_clearsTheInstrumentAndStopsPolling();
    void percentLabel_data();
    void percentLabel();
    void polling_repeatsUnansweredQueriesUntilBothKnown();
    void polling_quietButRunningWhileConfirmDialogOpen();
    void confirmDialog_onlyYesStartsTheUpdate_data();
    void confirmDialog_onlyYesStartsTheUpdate();
    void stepLabel_countsOutOfEightIncludingCanceling();
    void fastTransferMark_onlyWhileAFastUpdateRuns_data();
    void fastTransferMark_onlyWhileAFastUpdateRuns();

private:
    // Connects through Manual Port to the test's pseudo-terminal and drops the identity query.
    bool connectToPty();
    // Connected, with the serial number and version known: the Update button can be used.
    bool makeReady();
    QQuickItem *item(const char *name) const { return m_window->item(QLatin1String(name)); }
    // The result stays a QVariant, so the caller picks the conversion. This way properties that
    // QML items declare, such as a timer's "running", need no C++ type.
    QVariant value(const char *name, const char *property) const
    {
        return m_window->property(QLatin1String(name), property);
    }

    // Both are empty between tests: init() fills them and cleanup() empties them, the window
    // first.
    std::unique_ptr<WindowHarness> m_window;
    std::unique_ptr<PtyPair> m_pty;
};

void WindowTest::init()
{
    m_window = std::make_unique<WindowHarness>();
    QVERIFY(m_window->isLoaded());
    QVERIFY(m_window->waitExposed());
    // Qt Quick gives an item active focus only in an active window, and the Return and Escape rows
    // of the confirmation test send real key events.
    m_window->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window->window()));
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->isValid());
}

void WindowTest::cleanup()
{
    // The warnings are copied out while the window exists, but judged last: QVERIFY2 returns on
    // failure, and by then both objects are already gone, so nothing leaks into the next test. Any
    // warning fails a test whose own checks all passed.
    const QStringList warnings = m_window ? m_window->warnings() : QStringList();
    m_window.reset();
    m_pty.reset();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

// Reports failure as a bool because a QVERIFY in a helper would leave just the helper, not the
// test. Callers therefore wrap the call in QVERIFY.
bool WindowTest::connectToPty()
{
    m_window->connectManually(m_pty->slavePath());
    if (!QTest::qWaitFor([this] { return m_window->serialIO()->connected(); }, 5000))
        return false;
    // Taking the identity query off the line here means that the next bytes a test reads are those
    // of the polling or of the update.
    return m_pty->receive(kWho.size()) == kWho;
}

// No instrument answers on the pseudo-terminal, so the values its replies would bring are set
// straight on the updater. Success is judged by the Update button itself, which needs the
// connection and both values.
bool WindowTest::makeReady()
{
    if (!connectToPty())
        return false;
    SerialUpdater *updater = m_window->serialUpdater();
    updater->setTitle(QStringLiteral("rq460"));
    updater->setTavrixSerialNum(QStringLiteral("46001234"));
    updater->setEmbver(QStringLiteral("1.0.4"));
    return item("updateButton")->isEnabled();
}

void WindowTest::noPortFound_onlyManualPortEnablesOk()
{
    // This test looks at the real port list rather than a substituted one, so its expectations
    // hold just on a machine where the scan finds nothing.
    if (!m_window->serialIO()->portNames().isEmpty())
        QSKIP("this machine has instrument ports to list");

    // The placeholder text is itself an entry: the combo counts 1 although the backend's list is
    // empty. That is why the combo has to be disabled, or the placeholder could be chosen.
    QQuickItem *ports = item("serialPortCombo");
    QCOMPARE(ports->property("count").toInt(), 1);
    QCOMPARE(ports->property("currentText").toString(), QStringLiteral("No RQ-460/410's found"));
    QVERIFY(!ports->isEnabled());
    QVERIFY(item("connectButton")->isVisible());
    QVERIFY(!item("connectButton")->isEnabled());
    QCOMPARE(value("portNameEntry", "text").toString(), QStringLiteral("COM1"));
    QVERIFY(!item("portNameEntry")->isEnabled());

    m_window->click("manualPortCheckbox");
    QVERIFY(value("manualPortCheckbox", "checked").toBool());
    QVERIFY(item("connectButton")->isEnabled());
    QVERIFY(item("portNameEntry")->isEnabled());
    QVERIFY(!ports->isEnabled());

    // Unticking must take back what ticking allowed. OK and the name field follow the checkbox in
    // both directions, while the port list stays disabled throughout.
    m_window->click("manualPortCheckbox");
    QVERIFY(!item("connectButton")->isEnabled());
    QVERIFY(!item("portNameEntry")->isEnabled());
}

// The scan of the system's ports waits for the window's first frame: the window shows at once,
// and its one instrument is listed and chosen a moment later.
void WindowTest::discovery_listAppearsOnceTheWindowShows()
{
    // The window from init() has already been exposed, so it is past the moment under test. It
    // goes first, and a new one is created once the substituted port list is in place.
    m_window.reset();
    SerialPortIO::setPortsForTesting(QList<PortDescription> {
            { QStringLiteral("ttyACM7"), QStringLiteral("RQ-460 USB"), 0x2e4c, 0x0460 } });
    // The substituted list is static and would outlast this window. The guard puts the real scan
    // back even when a failed check returns early.
    auto restore = qScopeGuard([] { SerialPortIO::setPortsForTesting(std::nullopt); });
    m_window = std::make_unique<WindowHarness>();
    QVERIFY(m_window->isLoaded());
    // This has to come before waitExposed(): it shows that loading the window alone does not scan,
    // and after the first frame the list may already be filled.
    QVERIFY(m_window->serialIO()->portNames().isEmpty());

    QVERIFY(m_window->waitExposed());
    QTRY_COMPARE(m_window->serialIO()->portNames(),
                 QStringList { QStringLiteral("0 - ttyACM7 RQ-460") });
    QCOMPARE(m_window->serialIO()->selectedPortIndex(), 0);
    QTRY_COMPARE(value("serialPortCombo", "currentText").toString(),
                 QStringLiteral("0 - ttyACM7 RQ-460"));
    QVERIFY(item("connectButton")->isEnabled());
}

void WindowTest::okOpensTheManualPortWithTheChosenRate()
{
    // Index 0 is 9600, the speed the step label test sees with the combo untouched, and index 1 is
    // 38400, checked on the open port below.
    QVERIFY(m_window->setProperty(QStringLiteral("baudRateCombo"), "currentIndex", 1));
    // The choice reaches the backend only with OK.
    QCOMPARE(m_window->serialIO()->baudRateIndex(), 0);

    m_window->connectManually(m_pty->slavePath());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->serialIO()->connected(), 5000);

    SerialPortIO *io = m_window->serialIO();
    QVERIFY(io->manualEnabled());
    QCOMPARE(io->manualPortName(), m_pty->slavePath());
    QCOMPARE(io->baudRateIndex(), 1);
    QCOMPARE(io->serialport()->baudRate(), 38400);
    QCOMPARE(value("connectionStatus", "text").toString(), io->selectedPort());
    QVERIFY(!io->selectedPort().isEmpty());
    // The identity query goes out when the port opens, before the poll's first tick.
    QCOMPARE(m_pty->receive(kWho.size()), kWho);
    // An immediate second read finds nothing, so opening the port sends the identity query once
    // and no polled query along with it.
    QCOMPARE(m_pty->drain(0), QByteArray());
}

void WindowTest::states_data()
{
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QString>("serialNum");
    QTest::addColumn<QString>("embver");
    QTest::addColumn<bool>("updating");
    QTest::addColumn<bool>("infoEnabled");

    QTest::newRow("not connected") << false << ""
                                   << "" << false << false;
    // Values without a connection must not enable anything: the instrument column needs the
    // connection, the serial number and the version together.
    QTest::newRow("not connected, values left") << false << "46001234"
                                                << "1.0.4" << false << false;
    QTest::newRow("identifying") << true << ""
                                 << "" << false << false;
    QTest::newRow("serial number only") << true << "46001234"
                                        << "" << false << false;
    QTest::newRow("version only") << true << ""
                                  << "1.0.4" << false << false;
    QTest::newRow("ready") << true << "46001234"
                           << "1.0.4" << false << true;
    // The one row where the column and the Update button differ: the column stays enabled during
    // an update while the button is disabled.
    QTest::newRow("updating") << true << "46001234"
                              << "1.0.4" << true << true;
}

void WindowTest::states()
{
    QFETCH(bool, connect);
    QFETCH(QString, serialNum);
    QFETCH(QString, embver);
    QFETCH(bool, updating);
    QFETCH(bool, infoEnabled);

    if (connect)
        QVERIFY(connectToPty());
    // The state is imposed through setters and no update runs: setUpdateModeOn() here just makes
    // the window look as it does during one.
    SerialUpdater *updater = m_window->serialUpdater();
    updater->setTitle(QStringLiteral("rq460"));
    updater->setTavrixSerialNum(serialNum);
    updater->setEmbver(embver);
    updater->setUpdateModeOn(updating);

    QCOMPARE(value("connectionStatus", "text").toString(),
             connect ? m_window->serialIO()->selectedPort() : QStringLiteral("Not connected"));
    QCOMPARE(item("connectButton")->isVisible(), !connect);
    QCOMPARE(item("disconnectButton")->isVisible(), connect);
    // Enabled and visible are separate rules. In the rows without a connection the button is
    // hidden yet still counts as enabled, since only a running update disables it.
    QCOMPARE(item("disconnectButton")->isEnabled(), !updating);
    QCOMPARE(item("baudRateCombo")->isEnabled(), !connect);
    QCOMPARE(item("binaryFileCombo")->isEnabled(), !connect);
    QCOMPARE(item("manualPortCheckbox")->isEnabled(), true);
    // Even the "ready" row expects a running timer: both values were set a moment ago, and the
    // timer notices this at a later tick, as the polling test shows.
    QCOMPARE(m_window->property(QStringLiteral("appTimer"), "running").toBool(), connect);

    QCOMPARE(item("instrumentInfoCol")->isEnabled(), infoEnabled);
    // In the "updating" row infoEnabled is true and updating is true, so this gives false and the
    // expected opacity is 0.3; in "ready" it gives true and 1.0.
    const bool updateEnabled = infoEnabled && !updating;
    QQuickItem *update = item("updateButton");
    QCOMPARE(update->isEnabled(), updateEnabled);
    // A disabled styled button fades to 30 %, also when only its column is disabled.
    auto *background = update->property("background").value<QQuickItem *>();
    QVERIFY(background);
    QCOMPARE(background->opacity(), updateEnabled ? 1.0 : 0.3);

    // The type is blank without a connection, whereas the header below names the model in every
    // row. The firmware version and the header's version likewise do not depend on the state.
    QCOMPARE(value("typeValue", "text").toString(), connect ? QStringLiteral("RQ-460") : QString());
    QCOMPARE(value("headerTitle", "text").toString(), QStringLiteral("RQ-460"));
    QCOMPARE(value("serialNumberValue", "text").toString(), serialNum);
    QCOMPARE(value("headerSerialNumber", "text").toString(), serialNum);
    QCOMPARE(value("installedVersionValue", "text").toString(), embver);
    QCOMPARE(value("firmwareVersionValue", "text").toString(), QStringLiteral("1.0.6"));
    QCOMPARE(value("headerVersion", "text").toString(), QStringLiteral("(1.0.6/S)"));

    QCOMPARE(item("pBarStep")->isVisible(), updating);
    QCOMPARE(item("pBarWarningMessage")->isVisible(), updating);
    QCOMPARE(value("pBarWarningMessage", "text").toString(),
             QStringLiteral("Do not quit application while update is running!"));
    QCOMPARE(item("pBarPercent")->property("enabled").toBool(), updating);
}

void WindowTest::disconnect_clearsTheInstrumentAndStopsPolling()
{
    QVERIFY(makeReady());
    SerialUpdater *updater = m_window->serialUpdater();
    QVERIFY(updater->tavrixConnected());

    // The checks that follow do not wait, so the disconnect has to finish within the click.
    m_window->click("disconnectButton");

    QVERIFY(!m_window->serialIO()->connected());
    QVERIFY(!updater->tavrixConnected());
    QCOMPARE(updater->tavrixSerialNum(), QString());
    QCOMPARE(updater->embver(), QString());
    QCOMPARE(value("connectionStatus", "text").toString(), QStringLiteral("Not connected"));
    QCOMPARE(value("typeValue", "text").toString(), QString());
    QCOMPARE(value("serialNumberValue", "text").toString(), QString());
    QCOMPARE(value("installedVersionValue", "text").toString(), QString());
    QVERIFY(!value("appTimer", "running").toBool());
    // Clearing the values alone would make the poll ask for both again, since it queries whatever
    // is unknown. The timer must therefore be stopped as well, and the silence checked at the end
    // depends on it.
    QVERIFY(value("appTimer", "stopPolling").toBool());
    QVERIFY(item("connectButton")->isVisible());
    QVERIFY(!item("disconnectButton")->isVisible());
    QVERIFY(item("baudRateCombo")->isEnabled());
    QVERIFY(item("binaryFileCombo")->isEnabled());
    QVERIFY(!item("instrumentInfoCol")->isEnabled());
    // Nothing more goes out on the line.
    QTest::qWait(1500);
    QCOMPARE(m_pty->drain(0), QByteArray());
}

void WindowTest::percentLabel_data()
{
    QTest::addColumn<bool>("updating");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("position");

    // The updater holds the share done as text from 0 to 1. The label rounds it to whole percent,
    // 45.67 to 46, while the bar keeps the unrounded 0.4567.
    QTest::newRow("updating, rounded") << true << "0.4567"
                                       << "46%" << 0.4567;
    QTest::newRow("updating, start") << true << "0.0"
                                     << "0%" << 0.0;
    QTest::newRow("updating, rounded down") << true << "0.123"
                                            << "12%" << 0.123;
    QTest::newRow("updating, done") << true << "1"
                                    << "100%" << 1.0;
    // Outside an update the digits give way to three spaces before the percent sign, but the bar
    // still follows the value.
    QTest::newRow("not updating") << false << "0.4567"
                                  << "   %" << 0.4567;
}

void WindowTest::percentLabel()
{
    QFETCH(bool, updating);
    QFETCH(QString, percent);
    QFETCH(QString, label);
    QFETCH(double, position);

    SerialUpdater *updater = m_window->serialUpdater();
    updater->setUpdateModeOn(updating);
    updater->setPercent(percent);

    QCOMPARE(value("pBarPercent", "text").toString(), label);
    QCOMPARE(value("pbar", "value").toDouble(), position);
    // The visual position equals the value just as long as the bar runs from 0 to 1 and is not
    // mirrored.
    QCOMPARE(value("pbar", "visualPosition").toDouble(), position);
}

void WindowTest::polling_repeatsUnansweredQueriesUntilBothKnown()
{
    QVERIFY(connectToPty());
    SerialUpdater *updater = m_window->serialUpdater();

    // Nobody answers: each tick asks for the version, then for the serial number. (A slow
    // machine may let a third tick through before the bytes are read.)
    const QByteArray pair = kVersionQuery + kSerialQuery;
    QByteArray sent = receiveUntil(
            *m_pty, [&](const QByteArray &all) { return all.size() >= 2 * pair.size(); }, 6000);
    // The division drops a remainder, so the comparison demands whole pairs. Three ticks give 204
    // bytes, 204 / 68 = 3, and match; 150 bytes give 2 repetitions, 136 bytes, and fail.
    QVERIFY2(sent.size() >= 2 * pair.size() && sent == pair.repeated(sent.size() / pair.size()),
             sent.constData());

    // The serial number arrives: only the version is asked for from then on, once a tick.
    updater->setTavrixSerialNum(QStringLiteral("46001234"));
    // Two version queries in a row cannot occur while the serial number is still asked for in
    // between, so this ending shows that the change has taken effect.
    sent = receiveUntil(
            *m_pty,
            [&](const QByteArray &all) { return all.endsWith(kVersionQuery + kVersionQuery); },
            6000);
    // A tick may have gone out between the last read and the new serial number.
    if (sent.startsWith(pair))
        sent.remove(0, pair.size());
    // The size is checked too because an empty result would equal zero repetitions and pass.
    QVERIFY2(sent.size() >= 2 * kVersionQuery.size()
                     && sent == kVersionQuery.repeated(sent.size() / kVersionQuery.size()),
             sent.constData());
    QVERIFY(value("appTimer", "running").toBool());

    // Both known: the timer stops within two ticks and the line falls silent.
    updater->setEmbver(QStringLiteral("1.0.4"));
    QTRY_VERIFY_WITH_TIMEOUT(!value("appTimer", "running").toBool(), 5000);
    // The ticks before the stop may have left queries unread; they are discarded so that the
    // silence is measured from the stop.
    m_pty->drain(0);
    QTest::qWait(1500);
    QCOMPARE(m_pty->drain(0), QByteArray());
}

void WindowTest::polling_quietButRunningWhileConfirmDialogOpen()
{
    QVERIFY(connectToPty());
    // Waiting for a query first proves that the poll is alive, so the silence later can be put
    // down to the dialog.
    QVERIFY(!receiveUntil(
                     *m_pty, [](const QByteArray &all) { return all.contains(kVersionQuery); },
                     5000)
                     .isEmpty());

    // The dialog is opened directly because the Update button is still disabled: neither the
    // serial number nor the version is known here.
    QVERIFY(QMetaObject::invokeMethod(m_window->object(QStringLiteral("dialog")), "open"));
    QTRY_VERIFY(m_window->isOpen(QStringLiteral("dialog")));
    m_pty->drain(0);
    QTest::qWait(2500);
    QCOMPARE(m_pty->drain(0), QByteArray());
    // The timer keeps running and its ticks send nothing, so polling resumes by itself once the
    // dialog closes.
    QVERIFY(value("appTimer", "running").toBool());

    m_window->click(item("confirmCancelButton"));
    QTRY_VERIFY(!m_window->isOpen(QStringLiteral("dialog")));
    const QByteArray resumed = receiveUntil(
            *m_pty, [](const QByteArray &all) { return all.contains(kVersionQuery); }, 5000);
    // The first tick after closing starts with the version again, and no query held back from the
    // time of the dialog comes before it.
    QVERIFY(resumed.startsWith(kVersionQuery));
}

void WindowTest::confirmDialog_onlyYesStartsTheUpdate_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("starts");

    QTest::newRow("Yes") << "Yes" << true;
    QTest::newRow("Return") << "Return" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("Escape") << "Escape" << false;
    QTest::newRow("press outside") << "outside" << false;
}

void WindowTest::confirmDialog_onlyYesStartsTheUpdate()
{
    QFETCH(QString, action);
    QFETCH(bool, starts);

    QVERIFY(makeReady());
    m_window->click("updateButton");
    QTRY_VERIFY(m_window->isOpen(QStringLiteral("dialog")));
    QCOMPARE(value("confirmText", "text").toString(),
             QStringLiteral("Do you want to update to version 1.0.6?"));
    // With both values known the poll has nothing to ask, so after this read any byte on the line
    // comes from the answer to the dialog.
    m_pty->drain(0);

    if (action == QLatin1String("Yes"))
        m_window->click(item("confirmYesButton"));
    else if (action == QLatin1String("Cancel"))
        m_window->click(item("confirmCancelButton"));
    else if (action == QLatin1String("Return"))
        QTest::keyClick(m_window->window(), Qt::Key_Return);
    else if (action == QLatin1String("Escape"))
        QTest::keyClick(m_window->window(), Qt::Key_Escape);
    else
        QTest::mouseClick(m_window->window(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 700));

    QTRY_VERIFY(!m_window->isOpen(QStringLiteral("dialog")));
    // The update begins half a second after the answer, never at once.
    QCOMPARE(m_pty->drain(0), QByteArray());
    // The timer tells the answers apart before any byte is sent: it runs after Yes or Return and
    // stays idle after the three ways of declining.
    QCOMPARE(value("startUpdateTimer", "running").toBool(), starts);
    QVERIFY(!m_window->serialUpdater()->updateModeOn());

    if (starts) {
        const QByteArray sent = m_pty->receive(kUpdateRequest.size(), 3000);
        QCOMPARE(sent, kUpdateRequest);
        QVERIFY(m_window->serialUpdater()->updateModeOn());
        QVERIFY(!item("updateButton")->isEnabled());
        QVERIFY(!item("disconnectButton")->isEnabled());
    } else {
        // Three times the half-second delay, so an update started by mistake would have shown
        // itself on the line, in the message or in the button.
        QTest::qWait(1500);
        QCOMPARE(m_pty->drain(0), QByteArray());
        QCOMPARE(m_window->serialUpdater()->message(), QString());
        QVERIFY(item("updateButton")->isEnabled());
    }
}

// The bootloader answers the sync command with a wrong byte: the update cancels, and the step
// label follows every step, Canceling included, as a count out of 8.
void WindowTest::stepLabel_countsOutOfEightIncludingCanceling()
{
    QVERIFY(makeReady());
    QQuickItem *stepLabel = item("pBarStep");
    QStringList shown;
    // Steps can follow each other too fast to be seen by waiting, so the label's text is recorded
    // at each change. Changes while the label is hidden are left out.
    QObject::connect(m_window->serialUpdater(), &SerialUpdater::currentStepChanged, stepLabel, [&] {
        if (stepLabel->isVisible())
            shown.append(stepLabel->property("text").toString());
    });

    m_window->click("updateButton");
    QTRY_VERIFY(m_window->isOpen(QStringLiteral("dialog")));
    m_window->click(item("confirmYesButton"));
    QCOMPARE(m_pty->receive(kUpdateRequest.size(), 3000), kUpdateRequest);
    QCOMPARE(value("pBarStep", "text").toString(), QStringLiteral("Step 1 of 8"));

    // The port is reopened for the bootloader and the sync command follows.
    QCOMPARE(m_pty->receive(1, 5000), QByteArray(1, kSyncCommand));
    QCOMPARE(value("pBarMessage", "text").toString(), QStringLiteral("Syncing baud rate..."));
    m_pty->send(QByteArray(1, char(0x55)));

    QTRY_VERIFY_WITH_TIMEOUT(m_window->isOpen(QStringLiteral("updateFailedDialog")), 5000);
    // Canceling is step 9, and the label prints it against the fixed 8. The closing "Step 0 of 8"
    // is recorded because the step returns to 0 before update mode goes off and hides the label.
    QCOMPARE(shown,
             QStringList({ QStringLiteral("Step 1 of 8"), QStringLiteral("Step 2 of 8"),
                           QStringLiteral("Step 9 of 8"), QStringLiteral("Step 0 of 8") }));
    QVERIFY(m_window->isOpen(QStringLiteral("errorMsgDialog")));
    QCOMPARE(value("errorMsgText", "text").toString(),
             QStringLiteral("ERROR: Failed to sync instrument!"));
    QVERIFY(!m_window->serialUpdater()->updateModeOn());
    QVERIFY(!item("pBarStep")->isVisible());
    QVERIFY(item("disconnectButton")->isEnabled());
    // A failure before the erase leaves the firmware in place, wherever the instrument is now: the
    // window stays connected, back at the user's line speed, and asks it anew who it is; Update
    // waits for the answer.
    QVERIFY(m_window->serialIO()->connected());
    QCOMPARE(m_window->serialIO()->serialport()->baudRate(), 9600);
    QVERIFY(!item("updateButton")->isEnabled());
    // The identity query goes out again as it does on a first connection.
    QCOMPARE(m_pty->receive(kWho.size(), 3000), kWho);
}

void WindowTest::fastTransferMark_onlyWhileAFastUpdateRuns_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("updating");

    // The four rows cover both conditions in full; the mark shows in this one alone.
    QTest::newRow("fast, updating") << true << true;
    QTest::newRow("fast, not updating") << true << false;
    QTest::newRow("not fast, updating") << false << true;
    QTest::newRow("not fast, not updating") << false << false;
}

// Beside the step, at the bar's end, in the step's colour; never over the step or the percentage.
void WindowTest::fastTransferMark_onlyWhileAFastUpdateRuns()
{
    QFETCH(bool, fast);
    QFETCH(bool, updating);

    QVERIFY(m_window->setProperty(QStringLiteral("transferChoice"), "fast", fast));
    // The guard runs on leaving the test, before cleanup() destroys the window it uses.
    auto restore = qScopeGuard(
            [this] { m_window->setProperty(QStringLiteral("transferChoice"), "fast", false); });
    SerialUpdater *updater = m_window->serialUpdater();
    updater->setUpdateModeOn(updating);
    // No engine is running to announce a step, so the signal is emitted by hand and whatever
    // follows the step is worked out again for the imposed state.
    emit updater->currentStepChanged();

    QQuickItem *mark = item("fastTransferMark");
    QVERIFY(mark);
    QCOMPARE(mark->isVisible(), fast && updating);
    QCOMPARE(value("fastTransferMark", "text").toString(), QStringLiteral("Fast transfer"));
    QCOMPARE(value("fastTransferMark", "color").value<QColor>(),
             value("pBarStep", "color").value<QColor>());
    // The items may have different parents, so their rectangles are compared in scene coordinates.
    // Origin plus size is exact as long as no item is scaled or rotated.
    const auto sceneRect = [](QQuickItem *of) {
        return QRectF(of->mapToScene(QPointF()), QSizeF(of->width(), of->height()));
    };
    const QRectF at = sceneRect(mark);
    // An empty rectangle intersects nothing, so without this check a mark of no width would pass
    // the two overlap checks below. The layout is checked in the hidden rows as well.
    QVERIFY(mark->width() > 0);
    QVERIFY(!at.intersects(sceneRect(item("pBarStep"))));
    QVERIFY(!at.intersects(sceneRect(item("pBarPercent"))));
    QVERIFY(QRectF(0, 0, m_window->window()->width(), m_window->window()->height()).contains(at));
    QCOMPARE(at.center().y(), sceneRect(item("pBarStep")).center().y());
}

// The window needs a GUI application, which this macro creates. The moc file is included because
// the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
