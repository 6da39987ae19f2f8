// A person's firmware update through the program's real window, against the instrument
// simulator on a pseudo-terminal at real line timing: Manual Port, the port typed in, OK, Update,
// Return in the confirm dialog, and what the window then shows. One whole image goes at the
// program's own pacing (about two and a half minutes); where that pacing is not the point, the
// engine judges what it hears at a short tick, and the window's own timers keep their times.
// ctest runs each case as its own test.
#include "sim/simulator.h"
#include "support/unsafetext.h"
#include "updater/serialupdater.h"
#include "windowuser.h"

#include <QFile>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(rq4x0sim::Options)
Q_DECLARE_METATYPE(rq4x0sim::Fault)

namespace {

// Generous: at 500 ms a block the 287 blocks of an image take about 145 s on a quiet machine.
constexpr int kWholeUpdateMs = 300000;
// The identity query and the first polling ticks, at 9600 baud.
constexpr int kIdentifyMs = 20000;
// Ten attempts to reopen the port 500 ms apart, and the signal after them.
constexpr int kBootloaderGivesUpMs = 30000;
// The engine's receive tick and step delay where its own 500 ms are not the point (ms).
constexpr int kShortTickMs = 20;

const QString kInstalledBefore = QStringLiteral("1.0.4");
const QString kUpdatePortFailed = QStringLiteral("Failed to open an update port to instrument!");
const QString kReconnectAndRecover = QStringLiteral(
        "Instrument failed to update!\n\nReconnect the instrument (unplug it and plug it in "
        "again), press OK, and use Recover to write its firmware.");
const QString kInBootloaderNotice = QStringLiteral(
        "Instrument failed to update!\n\nIts firmware was erased: the instrument is waiting in "
        "its bootloader and will not start until firmware is written again. Close this notice and "
        "press Recover to write it again.");

// Whether `expected` appears in `seen` in this order, other entries allowed in between.
bool inOrder(const QStringList &seen, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &text : seen) {
        if (at < expected.size() && text == expected.at(at))
            ++at;
    }
    return at == expected.size();
}

QString shown(const QStringList &texts)
{
    return QLatin1String("seen: \"") + texts.join(QLatin1String("\", \"")) + QLatin1Char('"');
}

} // namespace

class EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void update_installsChosenImage_data();
    void update_installsChosenImage();
    void bootloaderPortMissing_bothNoticesWindowUsable_data();
    void bootloaderPortMissing_bothNoticesWindowUsable();
    void echoDiffers_updateFailsWithoutSuccess();
    void instrumentText_shownSafely_data();
    void instrumentText_shownSafely();

private:
    void startInstrument(rq4x0sim::Options options, const QList<rq4x0sim::Fault> &faults = {});
    void typePortAndConnect();
    void connectThroughWindow();
    // Both of the above, stopping at the first failure.
    void connectToInstrument(rq4x0sim::Options options, const QList<rq4x0sim::Fault> &faults);
    void confirmUpdate(const QString &label);
    void closeDialog(const QString &dialogName);
    void disconnectEmptiesHeader();
    void shortenEngineTick(int tickMs);

    QTemporaryDir m_dir;
    std::unique_ptr<rq4x0sim::Simulator> m_sim;
    std::unique_ptr<WindowUser> m_user;
};

void EndToEnd::init()
{
    QVERIFY(m_dir.isValid());
    m_user = std::make_unique<WindowUser>();
    QVERIFY(m_user->window());
    QVERIFY(m_user->waitActive());
}

void EndToEnd::cleanup()
{
    m_user.reset();
    m_sim.reset();
}

void EndToEnd::startInstrument(rq4x0sim::Options options, const QList<rq4x0sim::Fault> &faults)
{
    // A link per test: ctest runs these side by side.
    options.linkPath = m_dir.filePath(QStringLiteral("ttyRQ460"));
    m_sim = std::make_unique<rq4x0sim::Simulator>(options);
    for (const rq4x0sim::Fault &fault : faults)
        QVERIFY2(m_sim->injectFault(fault), qPrintable(rq4x0sim::faultToString(fault)));
    QString error;
    QVERIFY2(m_sim->start(&error), qPrintable(error));
}

// Manual Port, the simulator's path typed over "COM1", OK.
void EndToEnd::typePortAndConnect()
{
    QCOMPARE(m_user->text(QStringLiteral("connectionStatus")), QStringLiteral("Not connected"));
    QVERIFY(!m_user->isEnabled(QStringLiteral("portNameEntry")));
    QVERIFY(m_user->click(QStringLiteral("manualPortCheckbox")));
    QTRY_VERIFY(m_user->object(QStringLiteral("manualPortCheckbox"))->property("checked").toBool());
    QVERIFY(m_user->isEnabled(QStringLiteral("portNameEntry")));
    QCOMPARE(m_user->text(QStringLiteral("portNameEntry")), QStringLiteral("COM1"));
    QVERIFY(m_user->typeInto(QStringLiteral("portNameEntry"), m_sim->portPath()));
    QVERIFY(m_user->isEnabled(QStringLiteral("connectButton")));
    QVERIFY(m_user->click(QStringLiteral("connectButton")));
}

// The port typed in and connected; then the instrument's identity as the window shows it.
void EndToEnd::connectThroughWindow()
{
    typePortAndConnect();
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(m_user->text(QStringLiteral("typeValue")), QStringLiteral("RQ-460"),
                              kIdentifyMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_user->text(QStringLiteral("serialNumberValue")),
                              QStringLiteral("46001234"), kIdentifyMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_user->text(QStringLiteral("installedVersionValue")),
                              kInstalledBefore, kIdentifyMs);
    QCOMPARE(m_user->text(QStringLiteral("connectionStatus")), m_sim->portPath());
    QCOMPARE(m_user->text(QStringLiteral("headerTitle")), QStringLiteral("RQ-460"));
    QCOMPARE(m_user->text(QStringLiteral("headerSerialNumber")), QStringLiteral("46001234"));
    QTRY_VERIFY(m_user->isEnabled(QStringLiteral("updateButton")));
}

void EndToEnd::connectToInstrument(rq4x0sim::Options options, const QList<rq4x0sim::Fault> &faults)
{
    startInstrument(std::move(options), faults);
    if (QTest::currentTestFailed())
        return;
    connectThroughWindow();
}

// Update, the question naming the chosen label, Return; the window goes into its update view.
void EndToEnd::confirmUpdate(const QString &label)
{
    QVERIFY(m_user->click(QStringLiteral("updateButton")));
    QTRY_VERIFY(m_user->isOpen(QStringLiteral("dialog")));
    QCOMPARE(m_user->text(QStringLiteral("confirmText")),
             QStringLiteral("Do you want to update to version %1?").arg(label));
    m_user->pressKey(Qt::Key_Return);
    QTRY_VERIFY(!m_user->object(QStringLiteral("dialog"))->property("visible").toBool());
}

void EndToEnd::closeDialog(const QString &dialogName)
{
    QVERIFY(m_user->isOpen(dialogName));
    QVERIFY(m_user->click(m_user->dialogButton(dialogName, QStringLiteral("Close"))));
    QTRY_VERIFY(!m_user->object(dialogName)->property("visible").toBool());
}

void EndToEnd::shortenEngineTick(int tickMs)
{
    SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
    timing.receiveTick = timing.stepDelay = std::chrono::milliseconds(tickMs);
    m_user->updater()->setTimingForTesting(timing);
}

void EndToEnd::disconnectEmptiesHeader()
{
    QVERIFY(m_user->isEnabled(QStringLiteral("disconnectButton")));
    QVERIFY(m_user->click(QStringLiteral("disconnectButton")));
    QTRY_COMPARE(m_user->text(QStringLiteral("connectionStatus")), QStringLiteral("Not connected"));
    QCOMPARE(m_user->text(QStringLiteral("headerTitle")), QString());
    QCOMPARE(m_user->text(QStringLiteral("headerSerialNumber")), QString());
    QCOMPARE(m_user->text(QStringLiteral("typeValue")), QString());
    QCOMPARE(m_user->text(QStringLiteral("installedVersionValue")), QString());
    QVERIFY(m_user->isVisible(QStringLiteral("connectButton")));
    QVERIFY(m_user->isEnabled(QStringLiteral("connectButton")));
}

void EndToEnd::update_installsChosenImage_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<int>("tickMs"); // the engine's; 0: the program's own
    // The first is the one the window offers; the second has to be picked from the list.
    QTest::newRow("1.0.6") << "1.0.6"
                           << ":/binary/rq460.bin" << 0;
    QTest::newRow("1.0.6S") << "1.0.6S"
                            << ":/binary/rq460S.bin" << kShortTickMs;
}

void EndToEnd::update_installsChosenImage()
{
    QFETCH(QString, label);
    QFETCH(QString, imagePath);
    QFETCH(int, tickMs);
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray bytes = image.readAll();
    QCOMPARE(bytes.size(), 146656);
    if (tickMs > 0)
        shortenEngineTick(tickMs);

    startInstrument({});
    if (QTest::currentTestFailed())
        return;
    // The firmware choice is locked once connected.
    if (m_user->text(QStringLiteral("firmwareVersionValue")) != label)
        QVERIFY(m_user->choose(QStringLiteral("binaryFileCombo"), label));
    QCOMPARE(m_user->text(QStringLiteral("firmwareVersionValue")), label);
    connectThroughWindow();
    if (QTest::currentTestFailed())
        return;

    QSignalSpy errorShown(m_user->object(QStringLiteral("errorMsgDialog")), SIGNAL(opened()));
    QSignalSpy failureShown(m_user->object(QStringLiteral("updateFailedDialog")), SIGNAL(opened()));
    TextLog messages(m_user->item(QStringLiteral("pBarMessage")));
    TextLog steps(m_user->item(QStringLiteral("pBarStep")));
    TextLog percentages(m_user->item(QStringLiteral("pBarPercent")));

    confirmUpdate(label);
    if (QTest::currentTestFailed())
        return;
    // The update view: the warning shows and nothing can interrupt the update.
    QTRY_VERIFY_WITH_TIMEOUT(m_user->isVisible(QStringLiteral("pBarWarningMessage")), 10000);
    QVERIFY(!m_user->isEnabled(QStringLiteral("updateButton")));
    QVERIFY(!m_user->isEnabled(QStringLiteral("disconnectButton")));

    QTRY_VERIFY_WITH_TIMEOUT(m_user->isOpen(QStringLiteral("updateDoneDialog")), kWholeUpdateMs);
    QCOMPARE(m_user->text(QStringLiteral("updateDoneText")),
             QStringLiteral("Instrument sucessfully updated to version %1!").arg(label));
    QCOMPARE(errorShown.count(), 0);
    QCOMPARE(failureShown.count(), 0);

    // What reached the instrument's flash is the image chosen, and the window now names it.
    QCOMPARE(m_sim->receivedImage().size(), bytes.size());
    QVERIFY(m_sim->receivedImage() == bytes);
    QCOMPARE(m_user->text(QStringLiteral("installedVersionValue")), label);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->installedVersion(), label, 10000);

    // What the person watched on the way.
    const QStringList stepsInOrder { "Step 1 of 8", "Step 2 of 8", "Step 3 of 8",
                                     "Step 4 of 8", "Step 5 of 8", "Step 6 of 8",
                                     "Step 7 of 8", "Step 8 of 8", "Step 0 of 8" };
    QVERIFY2(inOrder(steps.texts(), stepsInOrder), qPrintable(shown(steps.texts())));
    const QStringList messagesInOrder { "Preparing for update...",
                                        "Starting bootloader...",
                                        "Instrument ready...",
                                        "Sent 0 out of 146656 bytes. ",
                                        "Sent 73216 out of 146656 bytes. ",
                                        "Sent 146432 out of 146656 bytes. ",
                                        "Files transfer complete...",
                                        "Finishing update and restarting instrument..." };
    QVERIFY2(inOrder(messages.texts(), messagesInOrder), qPrintable(shown(messages.texts())));
    QVERIFY2(m_user->text(QStringLiteral("pBarMessage"))
                     .endsWith(QLatin1String(": Update completed!")),
             qPrintable(m_user->text(QStringLiteral("pBarMessage"))));
    QVERIFY2(inOrder(percentages.texts(), { "0%", "50%", "100%", "   %" }),
             qPrintable(shown(percentages.texts())));

    // Update mode is over: the view is the connected one again.
    QVERIFY(!m_user->isVisible(QStringLiteral("pBarWarningMessage")));
    QVERIFY(m_user->isEnabled(QStringLiteral("updateButton")));
    closeDialog(QStringLiteral("updateDoneDialog"));
    if (QTest::currentTestFailed())
        return;
    disconnectEmptiesHeader();
}

void EndToEnd::bootloaderPortMissing_bothNoticesWindowUsable_data()
{
    QTest::addColumn<rq4x0sim::Options>("options");
    QTest::addColumn<QList<rq4x0sim::Fault>>("faults");

    // The instrument drops off the bus to restart into its bootloader and comes back only long
    // after the program's ten attempts to reopen it.
    rq4x0sim::Options slow;
    slow.reenumerateDelayMs = 60000;
    QTest::newRow("returnsTooLate") << slow << QList<rq4x0sim::Fault> {};

    rq4x0sim::Fault gone;
    gone.kind = rq4x0sim::Fault::Kind::Vanish;
    gone.step = rq4x0sim::Step::Program;
    gone.param = -1;
    QTest::newRow("goneAtRequest") << rq4x0sim::Options {} << QList<rq4x0sim::Fault> { gone };
}

void EndToEnd::bootloaderPortMissing_bothNoticesWindowUsable()
{
    QFETCH(rq4x0sim::Options, options);
    QFETCH(QList<rq4x0sim::Fault>, faults);
    connectToInstrument(options, faults);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy successShown(m_user->object(QStringLiteral("updateDoneDialog")), SIGNAL(opened()));

    confirmUpdate(QStringLiteral("1.0.6"));
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_user->isOpen(QStringLiteral("updateFailedDialog")),
                             kBootloaderGivesUpMs);
    QTRY_VERIFY(m_user->isOpen(QStringLiteral("errorMsgDialog")));
    QCOMPARE(m_user->text(QStringLiteral("errorMsgText")),
             QStringLiteral("ERROR: ") + kUpdatePortFailed);
    QCOMPARE(m_user->text(QStringLiteral("updateFailedText")),
             QStringLiteral("ERROR: ") + kReconnectAndRecover);
    QCOMPARE(m_user->text(QStringLiteral("pBarMessage")),
             QStringLiteral("Instrument update port not open..."));
    QCOMPARE(successShown.count(), 0);

    // Update mode is off and the port is closed: the window is back to not connected, and OK
    // connects again once the instrument is back.
    QVERIFY(!m_user->isVisible(QStringLiteral("pBarWarningMessage")));
    QVERIFY(!m_user->isEnabled(QStringLiteral("updateButton")));
    QCOMPARE(m_user->text(QStringLiteral("connectionStatus")), QStringLiteral("Not connected"));
    QVERIFY(m_user->isVisible(QStringLiteral("connectButton")));
    QVERIFY(m_user->isEnabled(QStringLiteral("connectButton")));

    // The two notices sit where each other's Close button is: a click there closes the one on
    // top, which must be the update-failure notice.
    closeDialog(QStringLiteral("updateFailedDialog"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_user->isOpen(QStringLiteral("errorMsgDialog")));
    closeDialog(QStringLiteral("errorMsgDialog"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_user->text(QStringLiteral("headerTitle")), QString());
    QCOMPARE(m_user->text(QStringLiteral("installedVersionValue")), QString());
}

void EndToEnd::echoDiffers_updateFailsWithoutSuccess()
{
    rq4x0sim::Fault corrupt;
    corrupt.kind = rq4x0sim::Fault::Kind::EchoCorrupt;
    corrupt.step = rq4x0sim::Step::Data;
    corrupt.block = 100;
    corrupt.param = 17;
    shortenEngineTick(kShortTickMs);
    connectToInstrument({}, { corrupt });
    if (QTest::currentTestFailed())
        return;
    QSignalSpy successShown(m_user->object(QStringLiteral("updateDoneDialog")), SIGNAL(opened()));
    TextLog steps(m_user->item(QStringLiteral("pBarStep")));

    confirmUpdate(QStringLiteral("1.0.6"));
    if (QTest::currentTestFailed())
        return;
    // The transfer stops at the block whose echo differs.
    QTRY_VERIFY_WITH_TIMEOUT(m_user->isOpen(QStringLiteral("updateFailedDialog")), kWholeUpdateMs);
    QVERIFY2(m_sim->imageBytesReceived() == 101 * 512,
             qPrintable(QString::number(m_sim->imageBytesReceived())));
    QTRY_VERIFY(m_user->isOpen(QStringLiteral("errorMsgDialog")));
    QCOMPARE(m_user->text(QStringLiteral("errorMsgText")),
             QStringLiteral("ERROR: Problem transfering data - Failed to update firmware."));
    QCOMPARE(m_user->text(QStringLiteral("updateFailedText")),
             QStringLiteral("ERROR: ") + kInBootloaderNotice);
    QVERIFY2(inOrder(steps.texts(), { "Step 6 of 8", "Step 9 of 8", "Step 0 of 8" }),
             qPrintable(shown(steps.texts())));
    QVERIFY2(!steps.texts().contains(QStringLiteral("Step 8 of 8")),
             qPrintable(shown(steps.texts())));
    QCOMPARE(successShown.count(), 0);

    // Nothing was installed, and the old firmware is erased: the window names no version, offers
    // no update to an instrument it cannot identify, and offers the recovery instead.
    QCOMPARE(m_sim->installedVersion(), kInstalledBefore);
    QCOMPARE(m_user->text(QStringLiteral("installedVersionValue")), QString());
    QVERIFY(!m_user->isVisible(QStringLiteral("pBarWarningMessage")));
    QVERIFY(!m_user->isEnabled(QStringLiteral("updateButton")));
    QVERIFY(m_user->isVisible(QStringLiteral("recoverButton")));
    closeDialog(QStringLiteral("updateFailedDialog"));
    if (QTest::currentTestFailed())
        return;
    closeDialog(QStringLiteral("errorMsgDialog"));
    if (QTest::currentTestFailed())
        return;
    disconnectEmptiesHeader();
}

void EndToEnd::instrumentText_shownSafely_data()
{
    addUnsafeInstrumentTextRows();
}

// Every text the window holds: each string property of each object reachable from it, by visual
// children (where open popups live) and by ownership (closed dialogs, timers, backend objects).
static void collectTexts(QObject *object, QSet<QObject *> *seen, QStringList *texts)
{
    if (!object || seen->contains(object))
        return;
    seen->insert(object);
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isReadable() && property.metaType() == QMetaType::fromType<QString>())
            texts->append(property.read(object).toString());
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        const auto childItems = item->childItems();
        for (QQuickItem *child : childItems)
            collectTexts(child, seen, texts);
    }
    const auto children = object->children();
    for (QObject *child : children)
        collectTexts(child, seen, texts);
}

void EndToEnd::instrumentText_shownSafely()
{
    QFETCH(QString, character);
    QFETCH(QString, serial);
    QFETCH(QString, version);
    rq4x0sim::Options options;
    options.serialNumber = "4600" + character + "1234";
    options.installedVersion = "9.8" + character + "7";
    startInstrument(options);
    if (QTest::currentTestFailed())
        return;
    typePortAndConnect();
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(m_user->text(QStringLiteral("serialNumberValue")), serial,
                              kIdentifyMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_user->text(QStringLiteral("installedVersionValue")), version,
                              kIdentifyMs);
    QCOMPARE(m_user->text(QStringLiteral("headerSerialNumber")), serial);
    QCOMPARE(m_user->text(QStringLiteral("typeValue")), QStringLiteral("RQ-460"));

    // Nowhere a piece of either value next to the character; and, but for the line feed that
    // some of the window's own texts hold, not the character at all.
    QSet<QObject *> seen;
    QStringList texts;
    collectTexts(m_user->window(), &seen, &texts);
    collectTexts(m_user->window()->contentItem(), &seen, &texts);
    QVERIFY(texts.contains(serial));
    for (const QString &text : texts) {
        const bool nextToValue = text.contains("4600" + character)
                || text.contains(character + "1234") || text.contains("9.8" + character)
                || text.contains(character + "7");
        QVERIFY2(!nextToValue, qPrintable(text));
        if (character != QLatin1String("\n"))
            QVERIFY2(!text.contains(character), qPrintable(text));
    }
}

QTEST_MAIN(EndToEnd)
#include "tst_endtoend.moc"
