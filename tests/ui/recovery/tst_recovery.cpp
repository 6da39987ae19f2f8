// The window after something went wrong, against simulated instruments: an update belongs to the
// instrument identified on this connection, a close in the middle of an update asks first, and an
// instrument left in its bootloader is found and brought back from the window.
#include "serial/serialportio.h"
#include "sim/fault.h"
#include "simulatedinstrument.h"
#include "support/faultcases.h"
#include "updater/serialupdater.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

enum class Case {
    LossWithConfirmOpen_ClickWhereYesWas,
    LossWithConfirmOpen_Return,
    LossWhileStartIsTimed,
    CloseAt30_No,
    CloseAt30_Yes,
    StartedInBootloader_Recovered,
    FirmwareLateAfterBound_OfferWithdrawn,
    FirmwareAnswers_RecoveryRefused,
    CorruptEcho_RecoveredFromWindow,
    CorruptEcho_BootloaderKeepsState_RecoveredFromWindow,
    SlowReenumeration_Succeeds,
    BootloaderPortGone_AdviceLeadsToRecovery,
    BootloaderPortBackAfter30s_AdviceNamesRecovery,
};

// The window's shortened silence bound in these tests; the instrument answers at once.
constexpr auto kSilenceBound = 1500ms;
const QString kImage = QStringLiteral(":/binary/rq460.bin");

rq4x0sim::Fault fault(const QString &text)
{
    const std::optional<rq4x0sim::Fault> parsed = rq4x0sim::parseFault(text);
    if (!parsed)
        qFatal("bad fault %s", qPrintable(text));
    return *parsed;
}

QByteArray imageBytes()
{
    QFile file(kImage);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes the host sent that the instrument could not read at its own line speed.
QStringList wrongSpeedBytes(const rq4x0sim::Simulator &sim, qsizetype fromEntry = 0)
{
    QStringList found;
    const QList<rq4x0sim::LogEntry> log = sim.log();
    for (qsizetype i = fromEntry; i < log.size(); ++i) {
        const rq4x0sim::LogEntry &entry = log.at(i);
        if (entry.direction == rq4x0sim::LogEntry::Direction::In
            && entry.note.contains(QLatin1String("host line")))
            found << rq4x0sim::formatLogEntry(entry);
    }
    return found;
}

// Everything the host sent at the bootloader's speed.
QList<QByteArray> bootloaderSpeedBytes(const rq4x0sim::Simulator &sim)
{
    QList<QByteArray> found;
    for (const rq4x0sim::LogEntry &entry : sim.log()) {
        if (entry.direction == rq4x0sim::LogEntry::Direction::In
            && entry.baud == rq4x0sim::kBootloaderBaud)
            found << entry.bytes;
    }
    return found;
}

bool sentUpdateRequest(const rq4x0sim::Simulator &sim)
{
    for (const rq4x0sim::LogEntry &entry : sim.log()) {
        if (entry.direction == rq4x0sim::LogEntry::Direction::In
            && entry.bytes.contains("<PROGRAM>"))
            return true;
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Case)

class RecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void afterTrouble_data();
    void afterTrouble();

private:
    void lossWithConfirmationOpen(Case at);
    void closeMidUpdate(bool answerYes);
    void startedInBootloader();
    void firmwareLateAfterBound();
    void firmwareAnswersRecoveryRefused();
    void corruptEchoThenRecovery(bool bootloaderKeepsState);
    void slowReenumeration();
    void bootloaderPortGone(bool followTheAdvice);

    // Recover, then Recover in the confirmation; true once the recovery is under way.
    bool confirmRecovery();
    bool recoveryOffered() const { return m_w->item("recoveryNotice")->isVisible(); }

    std::unique_ptr<WindowOnInstrument> m_w;
};

void RecoveryTest::initTestCase()
{
    // A test that lets the window close goes on with the next one.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void RecoveryTest::init()
{
    m_w = std::make_unique<WindowOnInstrument>();
    QVERIFY(m_w->window->isLoaded());
    QVERIFY(m_w->window->waitExposed());
    SerialUpdater::Timing timing { 20ms, 20ms, 10ms, 5000ms };
    timing.silenceBound = kSilenceBound;
    m_w->window->serialUpdater()->setTimingForTesting(timing);
}

void RecoveryTest::cleanup()
{
    const QStringList warnings = m_w ? m_w->window->warnings() : QStringList();
    m_w.reset();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void RecoveryTest::afterTrouble_data()
{
    QTest::addColumn<Case>("trouble");
    QTest::newRow("port lost with the confirmation open, click where Yes was")
            << Case::LossWithConfirmOpen_ClickWhereYesWas;
    QTest::newRow("port lost with the confirmation open, Return")
            << Case::LossWithConfirmOpen_Return;
    QTest::newRow("port lost while the start is timed") << Case::LossWhileStartIsTimed;
    QTest::newRow("close at 30 %, No") << Case::CloseAt30_No;
    QTest::newRow("close at 30 %, Yes") << Case::CloseAt30_Yes;
    QTest::newRow("started in its bootloader") << Case::StartedInBootloader_Recovered;
    QTest::newRow("firmware answers after the bound")
            << Case::FirmwareLateAfterBound_OfferWithdrawn;
    QTest::newRow("recovery where a firmware answers") << Case::FirmwareAnswers_RecoveryRefused;
    QTest::newRow("corrupt echo at block 5, then recovery")
            << Case::CorruptEcho_RecoveredFromWindow;
    QTest::newRow("corrupt echo at block 5, then recovery, the bootloader keeping its state")
            << Case::CorruptEcho_BootloaderKeepsState_RecoveredFromWindow;
    QTest::newRow("bootloader port back after 8 s") << Case::SlowReenumeration_Succeeds;
    QTest::newRow("bootloader port never back") << Case::BootloaderPortGone_AdviceLeadsToRecovery;
    QTest::newRow("bootloader port back only after 30 s")
            << Case::BootloaderPortBackAfter30s_AdviceNamesRecovery;
}

void RecoveryTest::afterTrouble()
{
    QFETCH(Case, trouble);
    switch (trouble) {
    case Case::LossWithConfirmOpen_ClickWhereYesWas:
    case Case::LossWithConfirmOpen_Return:
    case Case::LossWhileStartIsTimed:
        lossWithConfirmationOpen(trouble);
        break;
    case Case::CloseAt30_No:
    case Case::CloseAt30_Yes:
        closeMidUpdate(trouble == Case::CloseAt30_Yes);
        break;
    case Case::StartedInBootloader_Recovered:
        startedInBootloader();
        break;
    case Case::FirmwareLateAfterBound_OfferWithdrawn:
        firmwareLateAfterBound();
        break;
    case Case::FirmwareAnswers_RecoveryRefused:
        firmwareAnswersRecoveryRefused();
        break;
    case Case::CorruptEcho_RecoveredFromWindow:
    case Case::CorruptEcho_BootloaderKeepsState_RecoveredFromWindow:
        corruptEchoThenRecovery(trouble
                                == Case::CorruptEcho_BootloaderKeepsState_RecoveredFromWindow);
        break;
    case Case::SlowReenumeration_Succeeds:
        slowReenumeration();
        break;
    case Case::BootloaderPortGone_AdviceLeadsToRecovery:
    case Case::BootloaderPortBackAfter30s_AdviceNamesRecovery:
        bootloaderPortGone(trouble == Case::BootloaderPortGone_AdviceLeadsToRecovery);
        break;
    }
}

bool RecoveryTest::confirmRecovery()
{
    m_w->window->click(QStringLiteral("recoverButton"));
    if (!QTest::qWaitFor([this] { return m_w->value("recoveryDialog", "opened").toBool(); }, 5000))
        return false;
    // It names the port it will write to, also one typed by hand.
    if (!m_w->text("recoveryText").contains(m_w->linkPath())) {
        qWarning() << "the confirmation does not name the port:" << m_w->text("recoveryText");
        return false;
    }
    m_w->window->click(QStringLiteral("recoveryYesButton"));
    return QTest::qWaitFor([this] { return m_w->window->serialUpdater()->updateModeOn(); }, 5000);
}

// The cable is pulled while the user decides; whatever is plugged in at that name before the
// answer (here an RQ-410 waiting in its bootloader) gets nothing, however the answer is given.
void RecoveryTest::lossWithConfirmationOpen(Case at)
{
    rq4x0sim::Simulator *first = m_w->startInstrument({});
    QVERIFY(first);
    QVERIFY(m_w->connectAndIdentify());
    m_w->window->click(QStringLiteral("updateButton"));
    QTRY_VERIFY(m_w->value("dialog", "opened").toBool());
    QQuickItem *yes = m_w->item("confirmYesButton");
    const QPointF yesAt = yes->mapToScene(QPointF(yes->width() / 2, yes->height() / 2));
    if (at == Case::LossWhileStartIsTimed) {
        m_w->window->click(yes);
        QTRY_VERIFY(m_w->value("startUpdateTimer", "running").toBool());
    }

    first->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_w->window->serialIO()->connected(), 3000);
    QTRY_VERIFY(!m_w->isOpen("dialog"));
    QVERIFY(!m_w->value("startUpdateTimer", "running").toBool());

    rq4x0sim::Options inBootloader;
    inBootloader.model = QStringLiteral("RQ410");
    inBootloader.startInBootloader = true;
    rq4x0sim::Simulator *second = m_w->startInstrument(inBootloader);
    QVERIFY(second);
    m_w->window->window()->requestActivate();
    if (at == Case::LossWithConfirmOpen_ClickWhereYesWas)
        QTest::mouseClick(m_w->window->window(), Qt::LeftButton, Qt::NoModifier, yesAt.toPoint());
    else if (at == Case::LossWithConfirmOpen_Return)
        QTest::keyClick(m_w->window->window(), Qt::Key_Return);
    QTest::qWait(2000);

    QCOMPARE(bootloaderSpeedBytes(*second), QList<QByteArray>());
    QCOMPARE(second->imageBytesReceived(), 0);
    QVERIFY(!sentUpdateRequest(*first));
    QVERIFY(!m_w->window->serialUpdater()->updateModeOn());
    QCOMPARE(m_w->text("connectionStatus"), QStringLiteral("Not connected"));
}

// A close request in the middle of the transfer: the window stays and asks. No lets the update
// run to its end; Yes closes, and the instrument gets nothing more.
void RecoveryTest::closeMidUpdate(bool answerYes)
{
    rq4x0sim::Simulator *sim = m_w->startInstrument({});
    QVERIFY(sim);
    QVERIFY(m_w->connectAndIdentify());
    SerialUpdater *updater = m_w->window->serialUpdater();
    QVERIFY(m_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(updater->percent().toDouble() >= 0.3, 30000);

    QQuickWindow *window = m_w->window->window();
    window->close();
    QTRY_VERIFY(m_w->value("closeQuestion", "opened").toBool());
    QVERIFY(window->isVisible());
    QVERIFY(updater->updateModeOn());
    QCOMPARE(m_w->text("closeQuestionText"),
             QStringLiteral("The update is still running. Closing now leaves the instrument in its "
                            "bootloader, and it will not start until its firmware is written "
                            "again. Close anyway?"));

    if (!answerYes) {
        // Return is No, the safe answer.
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(!m_w->isOpen("closeQuestion"));
        QTRY_VERIFY_WITH_TIMEOUT(m_w->isOpen("updateDoneDialog"), 60000);
        QVERIFY(window->isVisible());
        QCOMPARE(sim->receivedImage(), imageBytes());
        QCOMPARE(sim->installedVersion(), QStringLiteral("1.0.6"));
        return;
    }

    m_w->window->click(QStringLiteral("closeQuestionYesButton"));
    QTRY_VERIFY(!window->isVisible());
    const qint64 atClose = sim->imageBytesReceived();
    QTest::qWait(1500);
    // At most the block already on its way when Yes was given.
    QVERIFY2(sim->imageBytesReceived() - atClose <= 512,
             qPrintable(QStringLiteral("%1 -> %2").arg(atClose).arg(sim->imageBytesReceived())));
    QCOMPARE(sim->mode(), rq4x0sim::Simulator::Mode::Bootloader);
    QCOMPARE(sim->installedVersion(), QStringLiteral("1.0.4"));
    QVERIFY(!m_w->window->serialIO()->connected());
}

// An instrument that a failed update left in its bootloader answers nothing: within the bound the
// window says so and offers the way back, which writes the image and shows the version the
// restarted instrument reports.
void RecoveryTest::startedInBootloader()
{
    rq4x0sim::Options options;
    options.startInBootloader = true;
    rq4x0sim::Simulator *sim = m_w->startInstrument(options);
    QVERIFY(sim);
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    m_w->connect();
    QTRY_VERIFY_WITH_TIMEOUT(recoveryOffered(), 5000);
    QVERIFY2(sinceConnect.elapsed() >= kSilenceBound.count() - 100,
             qPrintable(QString::number(sinceConnect.elapsed())));
    QVERIFY(m_w->text("silenceText").contains(QLatin1String("baud rate")));
    QVERIFY(m_w->text("silenceText").contains(QLatin1String("bootloader")));
    QVERIFY(!m_w->item("updateButton")->isEnabled());

    QVERIFY(confirmRecovery());
    QVERIFY(!recoveryOffered());
    QVERIFY(m_w->item("pBarWarningMessage")->isVisible());
    QVERIFY(m_w->item("pbar")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(m_w->isOpen("updateDoneDialog"), 60000);
    QCOMPARE(sim->receivedImage(), imageBytes());
    QVERIFY(!sentUpdateRequest(*sim));

    // The instrument is asked who it is, and shown as it answers.
    QTRY_COMPARE_WITH_TIMEOUT(m_w->text("installedVersionValue"), QStringLiteral("1.0.6"), 10000);
    QCOMPARE(m_w->text("typeValue"), QStringLiteral("RQ-460"));
    QCOMPARE(m_w->text("serialNumberValue"), QStringLiteral("46001234"));
    QTRY_VERIFY(m_w->item("updateButton")->isEnabled());
    QVERIFY(!recoveryOffered());
}

// A firmware that is merely slow is still identified, and the offer goes away with the recovery
// confirmation that was open.
void RecoveryTest::firmwareLateAfterBound()
{
    rq4x0sim::Simulator *sim = m_w->startInstrument({});
    QVERIFY(sim);
    for (const char *step : { "who", "version", "serial" })
        QVERIFY(sim->injectFault(fault(QStringLiteral("late@%1=2500*0").arg(step))));
    m_w->connect();
    QTRY_VERIFY_WITH_TIMEOUT(recoveryOffered(), 5000);
    m_w->window->click(QStringLiteral("recoverButton"));
    QTRY_VERIFY(m_w->value("recoveryDialog", "opened").toBool());

    QTRY_VERIFY_WITH_TIMEOUT(!m_w->isOpen("recoveryDialog"), 5000);
    QVERIFY(!recoveryOffered());
    QTRY_VERIFY_WITH_TIMEOUT(m_w->item("updateButton")->isEnabled(), 10000);
    QCOMPARE(m_w->text("installedVersionValue"), QStringLiteral("1.0.4"));
    QVERIFY(!m_w->window->serialUpdater()->updateModeOn());
    QCOMPARE(bootloaderSpeedBytes(*sim), QList<QByteArray>());
}

// The updater's own check, behind the window's: a recovery asked for where a firmware answered
// sends nothing and says why.
void RecoveryTest::firmwareAnswersRecoveryRefused()
{
    rq4x0sim::Simulator *sim = m_w->startInstrument({});
    QVERIFY(sim);
    QVERIFY(m_w->connectAndIdentify());
    QTest::qWait(int(kSilenceBound.count()) + 500);
    QVERIFY(!recoveryOffered());
    SerialUpdater *updater = m_w->window->serialUpdater();
    QSignalSpy started(updater, &SerialUpdater::updateStarted);
    QVERIFY(QMetaObject::invokeMethod(updater, "prepareRecovery"));
    QTRY_VERIFY(m_w->isOpen("errorMsgDialog"));
    QCOMPARE(m_w->text("errorMsgText"),
             QStringLiteral("ERROR: A firmware answers on this port: the instrument is not in its "
                            "bootloader, so nothing was sent. Use Update for it."));
    QTest::qWait(1000);
    QCOMPARE(started.count(), 0);
    QVERIFY(!updater->updateModeOn());
    QCOMPARE(bootloaderSpeedBytes(*sim), QList<QByteArray>());
    QCOMPARE(sim->mode(), rq4x0sim::Simulator::Mode::Firmware);
}

// A failure after the erase: the notice says where the instrument is, the window offers the
// recovery at once and asks nothing at the firmware's speed, and the way back ends with the
// image written and the instrument running it. A bootloader that keeps its exchange when the
// port is reopened is still waiting for block 6 then.
void RecoveryTest::corruptEchoThenRecovery(bool bootloaderKeepsState)
{
    rq4x0sim::Options options;
    options.bootloaderKeepsState = bootloaderKeepsState;
    rq4x0sim::Simulator *sim = m_w->startInstrument(options);
    QVERIFY(sim);
    const FaultCase corruptEcho = faultCase("echo corrupted in block 5");
    QVERIFY(sim->injectFault(fault(corruptEcho.fault)));
    QVERIFY(m_w->connectAndIdentify());
    QVERIFY(m_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(m_w->isOpen("updateFailedDialog"), 30000);
    const qsizetype failedAt = sim->log().size();
    QVERIFY(m_w->text("updateFailedText").contains(QLatin1String("waiting in its bootloader")));
    QVERIFY(m_w->text("updateFailedText").contains(QLatin1String("Recover")));
    QCOMPARE(m_w->text("updateFailedText"), QStringLiteral("ERROR: ") + corruptEcho.windowNotice);
    QCOMPARE(m_w->text("errorMsgText"), QStringLiteral("ERROR: ") + corruptEcho.windowError);
    QVERIFY(recoveryOffered());
    QVERIFY(m_w->text("silenceText").contains(QLatin1String("erased its firmware")));
    QCOMPARE(m_w->text("installedVersionValue"), QString());
    QVERIFY(!m_w->item("updateButton")->isEnabled());
    QCOMPARE(m_w->window->serialIO()->serialport()->baudRate(), 9600);

    m_w->window->click(QStringLiteral("updateFailedDialog"));
    QTest::keyClick(m_w->window->window(), Qt::Key_Escape);
    QTRY_VERIFY(!m_w->isOpen("updateFailedDialog"));
    QTest::keyClick(m_w->window->window(), Qt::Key_Escape);
    QTRY_VERIFY(!m_w->isOpen("errorMsgDialog"));
    QVERIFY(confirmRecovery());
    QTRY_VERIFY_WITH_TIMEOUT(m_w->isOpen("updateDoneDialog"), 60000);
    QCOMPARE(sim->receivedImage(), imageBytes());
    QTRY_COMPARE_WITH_TIMEOUT(m_w->text("installedVersionValue"), QStringLiteral("1.0.6"), 10000);
    QCOMPARE(sim->installedVersion(), QStringLiteral("1.0.6"));
    QCOMPARE(wrongSpeedBytes(*sim, failedAt), QStringList());
}

// A bootloader port that takes longer than the ten attempts would cover is waited for.
void RecoveryTest::slowReenumeration()
{
    rq4x0sim::Options options;
    options.reenumerateDelayMs = 8000;
    rq4x0sim::Simulator *sim = m_w->startInstrument(options);
    QVERIFY(sim);
    QVERIFY(m_w->connectAndIdentify());
    QVERIFY(m_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(m_w->isOpen("updateDoneDialog"), 60000);
    QVERIFY(!m_w->isOpen("errorMsgDialog"));
    QVERIFY(!m_w->isOpen("updateFailedDialog"));
    QCOMPARE(sim->receivedImage(), imageBytes());
}

// The instrument drops off the bus for its bootloader and does not come back in time, gone for
// good or re-enumerating for 30 s: after the wait (here shortened to 2 s) and the attempts, both
// notices, and one piece of advice, on top: reconnect, OK, Recover. The window is back to not
// connected. Followed, the advice brings the instrument back.
void RecoveryTest::bootloaderPortGone(bool followTheAdvice)
{
    rq4x0sim::Options options;
    if (!followTheAdvice)
        options.reenumerateDelayMs = 30000;
    rq4x0sim::Simulator *sim = m_w->startInstrument(options);
    QVERIFY(sim);
    if (followTheAdvice)
        QVERIFY(sim->injectFault(fault(QStringLiteral("vanish@program=-1"))));
    SerialPortIO::OpenTiming timing;
    timing.absentPortWait = 2000ms;
    m_w->window->serialIO()->setOpenTimingForTesting(timing);
    QVERIFY(m_w->connectAndIdentify());
    QVERIFY(m_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(m_w->window->serialUpdater()->updateModeOn(), 3000);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_w->isOpen("updateFailedDialog"), 20000);
    QVERIFY2(clock.elapsed() >= 2000 + 4000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY(m_w->isOpen("errorMsgDialog"));
    QCOMPARE(m_w->text("errorMsgText"),
             QStringLiteral("ERROR: Failed to open an update port to instrument!"));
    const QString advice = m_w->text("updateFailedText");
    QVERIFY2(advice.startsWith(QLatin1String("ERROR: Instrument failed to update!"))
                     && advice.contains(QLatin1String("Reconnect the instrument"))
                     && advice.contains(QLatin1String("press OK"))
                     && advice.contains(QLatin1String("Recover"))
                     && !advice.contains(QLatin1String("power cycle")),
             qPrintable(advice));
    // The advice is on top: stacked over the other notice, and it has the keyboard.
    QQuickItem *error = m_w->window->popupItem(QStringLiteral("errorMsgDialog"));
    QQuickItem *failed = m_w->window->popupItem(QStringLiteral("updateFailedDialog"));
    QVERIFY(error && failed && error->parentItem() == failed->parentItem());
    const QList<QQuickItem *> stack = error->parentItem()->childItems();
    QVERIFY(stack.indexOf(failed) > stack.indexOf(error));
    // Whatever keeps the bootloader port away, the window says the same as the table's row.
    const FaultCase portNeverOpens = faultCase("bootloader port never opens");
    QCOMPARE(m_w->text("errorMsgText"), QStringLiteral("ERROR: ") + portNeverOpens.windowError);
    QCOMPARE(advice, QStringLiteral("ERROR: ") + portNeverOpens.windowNotice);
    QCOMPARE(m_w->text("pBarMessage"), QStringLiteral("Instrument update port not open..."));
    QVERIFY(!m_w->window->serialUpdater()->updateModeOn());
    QCOMPARE(m_w->window->serialUpdater()->currentStep(), SerialUpdater::NotUpdating);
    QCOMPARE(m_w->text("connectionStatus"), QStringLiteral("Not connected"));
    QVERIFY(m_w->item("connectButton")->isVisible());
    QVERIFY(sim->receivedImage().isEmpty());
    if (!followTheAdvice)
        return;

    // Unplugged and plugged in again, it comes back in its bootloader at the same name.
    sim->stop();
    rq4x0sim::Options replugged;
    replugged.startInBootloader = true;
    rq4x0sim::Simulator *back = m_w->startInstrument(replugged);
    QVERIFY(back);
    QTest::keyClick(m_w->window->window(), Qt::Key_Escape);
    QTRY_VERIFY(!m_w->isOpen("updateFailedDialog"));
    QTest::keyClick(m_w->window->window(), Qt::Key_Escape);
    QTRY_VERIFY(!m_w->isOpen("errorMsgDialog"));
    m_w->window->click(QStringLiteral("connectButton"));
    QTRY_VERIFY_WITH_TIMEOUT(recoveryOffered(), 5000);
    QVERIFY(confirmRecovery());
    QTRY_VERIFY_WITH_TIMEOUT(m_w->isOpen("updateDoneDialog"), 60000);
    QCOMPARE(back->receivedImage(), imageBytes());
}

QTEST_MAIN(RecoveryTest)
#include "tst_recovery.moc"
