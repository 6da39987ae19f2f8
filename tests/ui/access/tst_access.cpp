// The window without a mouse: from the keyboard and through the accessibility tree. The three
// questions answer Return wherever the focus is inside them, and each opening starts where Return
// works; Fast transfer is reached by Tab and ticked by Space; an update, a failure and a recovery
// go through with keys alone; and a greyed control says so to a screen reader.
#include "app/transferchoice.h"
#include "serial/serialportio.h"
#include "sim/fault.h"
#include "simulatedinstrument.h"
#include "support/ptypair.h"
#include "updater/serialupdater.h"

#include <QAccessible>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

enum class Answer { Accepted, Rejected };

// More than the window has controls: a Tab chain that never reaches an item is a fault.
constexpr int kMostTabs = 24;

const QString kUnavailable = QStringLiteral("Unavailable");

// The window's states in which a control may be greyed.
enum class Situation { NothingListed, OneListed, ManualPortTicked, Identifying, Ready, Updating };

QByteArray imageBytes()
{
    QFile file(QStringLiteral(":/binary/rq460.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Situation)

class AccessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void question_returnAnswersWhereverTheFocus_data();
    void question_returnAnswersWhereverTheFocus();
    void question_eachOpeningStartsWhereReturnWorks_data();
    void question_eachOpeningStartsWhereReturnWorks();
    void fastTransfer_reachedByTabTickedBySpace();
    void keyboardAlone_updateWithFastTransfer();
    void keyboardAlone_failureThenRecovery();
    void screenReader_greyedControlsSaySo_data();
    void screenReader_greyedControlsSaySo();

private:
    // A new window (the old one closed first) that lists `ports`.
    bool makeWindow(const QList<PortDescription> &ports = {});
    // Presses Tab until the item has the keyboard; with `within`, the focus must stay inside it.
    bool tabTo(const char *name, QQuickItem *within = nullptr);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(m_w->window->window(), key, modifiers);
    }
    bool openQuestion(const QString &dialog);
    // Manual Port, the port typed in, OK: all from the keyboard, then the instrument identified.
    bool connectByKeyboard();
    QQuickItem *item(const char *name) const { return m_w->item(name); }
    bool isOpen(const char *dialog) const { return m_w->isOpen(dialog); }

    std::unique_ptr<WindowOnInstrument> m_w;
};

void AccessTest::initTestCase()
{
    // The close question's Yes closes the window; the next test makes its own.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void AccessTest::init()
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings().remove(QLatin1String(TransferChoice::kSettingsKey));
    QVERIFY(makeWindow());
}

void AccessTest::cleanup()
{
    const QStringList warnings = m_w ? m_w->window->warnings() : QStringList();
    m_w.reset();
    SerialPortIO::setPortsForTesting(std::nullopt);
    QSettings().remove(QLatin1String(TransferChoice::kSettingsKey));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

bool AccessTest::makeWindow(const QList<PortDescription> &ports)
{
    m_w.reset();
    // Whatever this machine has plugged in, the window lists only what the test says.
    SerialPortIO::setPortsForTesting(ports);
    m_w = std::make_unique<WindowOnInstrument>();
    if (!m_w->dir.isValid() || !m_w->window->isLoaded() || !m_w->window->waitActive())
        return false;
    m_w->window->serialUpdater()->setTimingForTesting({ 20ms, 20ms, 10ms, 5000ms });
    // As a screen reader would: the controls fill in their accessible roles and names.
    QAccessible::setActive(true);
    const qsizetype listed = ports.size();
    return QTest::qWaitFor(
            [this, listed] { return m_w->window->serialIO()->portNames().size() == listed; });
}

bool AccessTest::tabTo(const char *name, QQuickItem *within)
{
    QQuickItem *target = item(name);
    if (!target)
        return false;
    QQuickWindow *window = m_w->window->window();
    for (int presses = 0; presses < kMostTabs && !target->hasActiveFocus(); ++presses) {
        key(Qt::Key_Tab);
        QQuickItem *focus = window->activeFocusItem();
        if (within && focus != within && !within->isAncestorOf(focus)) {
            qWarning() << "Tab left the dialog for" << focus;
            return false;
        }
    }
    if (!target->hasActiveFocus())
        qWarning() << "Tab never reached" << name << "; the focus is on"
                   << window->activeFocusItem();
    return target->hasActiveFocus();
}

bool AccessTest::openQuestion(const QString &dialog)
{
    if (!QMetaObject::invokeMethod(m_w->window->object(dialog), "open"))
        return false;
    return QTest::qWaitFor([&] { return m_w->window->property(dialog, "opened").toBool(); });
}

bool AccessTest::connectByKeyboard()
{
    if (!tabTo("manualPortCheckbox"))
        return false;
    key(Qt::Key_Space);
    if (!tabTo("portNameEntry"))
        return false;
    key(Qt::Key_A, Qt::ControlModifier);
    for (const QChar typed : m_w->linkPath())
        QTest::keyClick(m_w->window->window(), typed.toLatin1());
    if (m_w->text("portNameEntry") != m_w->linkPath() || !tabTo("connectButton"))
        return false;
    key(Qt::Key_Space);
    return QTest::qWaitFor([this] { return item("updateButton")->isEnabled(); }, 10000);
}

// Return and Enter give the dialog's default answer (Yes to update, the safe answer to a recovery
// or to closing) from the question and from a check box, whose own key is Space; on a focused
// answer button they give that button's answer, as Space does. Escape always gives the safe one.
void AccessTest::question_returnAnswersWhereverTheFocus_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("focus"); // empty: where the opening puts it
    QTest::addColumn<int>("key");
    QTest::addColumn<Answer>("answer");

    const struct
    {
        const char *dialog;
        const char *yes;
        const char *no;
        Answer byDefault;
    } questions[] = {
        { "dialog", "confirmYesButton", "confirmCancelButton", Answer::Accepted },
        { "recoveryDialog", "recoveryYesButton", "recoveryCancelButton", Answer::Rejected },
        { "closeQuestion", "closeQuestionYesButton", "closeQuestionNoButton", Answer::Rejected },
    };
    for (const auto &q : questions) {
        const auto row = [&](const char *where, const char *focus, Qt::Key key, const char *keyName,
                             Answer answer) {
            QTest::addRow("%s, %s, %s", q.dialog, where, keyName)
                    << q.dialog << focus << int(key) << answer;
        };
        row("as opened", "", Qt::Key_Return, "Return", q.byDefault);
        row("as opened", "", Qt::Key_Enter, "Enter", q.byDefault);
        row("as opened", "", Qt::Key_Escape, "Escape", Answer::Rejected);
        row("on Yes", q.yes, Qt::Key_Return, "Return", Answer::Accepted);
        row("on Yes", q.yes, Qt::Key_Enter, "Enter", Answer::Accepted);
        row("on Yes", q.yes, Qt::Key_Space, "Space", Answer::Accepted);
        row("on Yes", q.yes, Qt::Key_Escape, "Escape", Answer::Rejected);
        row("on No", q.no, Qt::Key_Return, "Return", Answer::Rejected);
        row("on No", q.no, Qt::Key_Space, "Space", Answer::Rejected);
    }
    QTest::newRow("dialog, on Fast transfer, Return")
            << "dialog"
            << "fastTransferCheck" << int(Qt::Key_Return) << Answer::Accepted;
    QTest::newRow("dialog, on Fast transfer, Enter")
            << "dialog"
            << "fastTransferCheck" << int(Qt::Key_Enter) << Answer::Accepted;
    QTest::newRow("dialog, on Fast transfer, Escape")
            << "dialog"
            << "fastTransferCheck" << int(Qt::Key_Escape) << Answer::Rejected;
}

void AccessTest::question_returnAnswersWhereverTheFocus()
{
    QFETCH(QString, dialog);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(Answer, answer);

    QObject *question = m_w->window->object(dialog);
    QVERIFY(question);
    QSignalSpy accepted(question, SIGNAL(accepted()));
    QSignalSpy rejected(question, SIGNAL(rejected()));
    QVERIFY(openQuestion(dialog));
    if (!focus.isEmpty())
        QVERIFY(tabTo(qPrintable(focus), m_w->window->popupItem(dialog)));

    this->key(Qt::Key(key));

    QTRY_VERIFY(!m_w->window->isOpen(dialog));
    QCOMPARE(accepted.count(), answer == Answer::Accepted ? 1 : 0);
    QCOMPARE(rejected.count(), answer == Answer::Rejected ? 1 : 0);
    // Return on the check box answers the question; it does not tick the box.
    QCOMPARE(m_w->value("transferChoice", "fast").toBool(), false);
}

// Wherever a Tab left the focus at the last opening, the next one starts on the question again,
// where Return gives the default answer.
void AccessTest::question_eachOpeningStartsWhereReturnWorks_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("leftOn");
    QTest::addColumn<Answer>("byDefault");

    QTest::newRow("confirmation, left on Cancel") << "dialog"
                                                  << "confirmCancelButton" << Answer::Accepted;
    QTest::newRow("confirmation, left on Yes") << "dialog"
                                               << "confirmYesButton" << Answer::Accepted;
    QTest::newRow("confirmation, left on Fast transfer") << "dialog"
                                                         << "fastTransferCheck" << Answer::Accepted;
    QTest::newRow("recovery, left on Recover") << "recoveryDialog"
                                               << "recoveryYesButton" << Answer::Rejected;
    QTest::newRow("close question, left on Yes") << "closeQuestion"
                                                 << "closeQuestionYesButton" << Answer::Rejected;
}

void AccessTest::question_eachOpeningStartsWhereReturnWorks()
{
    QFETCH(QString, dialog);
    QFETCH(QString, leftOn);
    QFETCH(Answer, byDefault);

    QObject *question = m_w->window->object(dialog);
    QVERIFY(question);
    QVERIFY(openQuestion(dialog));
    QVERIFY(tabTo(qPrintable(leftOn), m_w->window->popupItem(dialog)));
    key(Qt::Key_Escape);
    QTRY_VERIFY(!m_w->window->isOpen(dialog));

    QSignalSpy accepted(question, SIGNAL(accepted()));
    QSignalSpy rejected(question, SIGNAL(rejected()));
    for (int opening = 2; opening <= 3; ++opening) {
        QVERIFY(openQuestion(dialog));
        QVERIFY2(!item(qPrintable(leftOn))->hasActiveFocus(), qPrintable(leftOn));
        key(Qt::Key_Return);
        QTRY_VERIFY(!m_w->window->isOpen(dialog));
    }
    QCOMPARE(accepted.count(), byDefault == Answer::Accepted ? 2 : 0);
    QCOMPARE(rejected.count(), byDefault == Answer::Rejected ? 2 : 0);
}

void AccessTest::fastTransfer_reachedByTabTickedBySpace()
{
    QVERIFY(openQuestion(QStringLiteral("dialog")));
    QVERIFY(tabTo("fastTransferCheck", m_w->window->popupItem(QStringLiteral("dialog"))));

    key(Qt::Key_Space);
    QVERIFY(m_w->value("fastTransferCheck", "checked").toBool());
    QVERIFY(m_w->value("transferChoice", "fast").toBool());
    QCOMPARE(m_w->window->serialUpdater()->pacing(), SerialUpdater::Pacing::Prompt);
    QVERIFY(isOpen("dialog"));

    key(Qt::Key_Space);
    QVERIFY(!m_w->value("fastTransferCheck", "checked").toBool());
    QVERIFY(!m_w->value("transferChoice", "fast").toBool());
    QCOMPARE(m_w->window->serialUpdater()->pacing(), SerialUpdater::Pacing::Tick);
}

// Connect, Update, Fast transfer and Yes, and the success notice closed: keys only. While the
// update runs, the window says that it goes at the fast pace.
void AccessTest::keyboardAlone_updateWithFastTransfer()
{
    rq4x0sim::Simulator *sim = m_w->startInstrument({});
    QVERIFY(sim);
    QVERIFY(connectByKeyboard());
    QVERIFY(item("fastTransferMark"));
    QVERIFY(!item("fastTransferMark")->isVisible());

    QVERIFY(tabTo("updateButton"));
    key(Qt::Key_Space);
    QTRY_VERIFY(m_w->value("dialog", "opened").toBool());
    QVERIFY(tabTo("fastTransferCheck", m_w->window->popupItem(QStringLiteral("dialog"))));
    key(Qt::Key_Space);
    key(Qt::Key_Return);
    QTRY_VERIFY(!isOpen("dialog"));

    QTRY_VERIFY_WITH_TIMEOUT(m_w->window->serialUpdater()->updateModeOn(), 3000);
    QVERIFY(item("fastTransferMark")->isVisible());
    QCOMPARE(m_w->text("fastTransferMark"), QStringLiteral("Fast transfer"));
    QTRY_VERIFY_WITH_TIMEOUT(isOpen("updateDoneDialog"), 60000);
    QCOMPARE(sim->receivedImage(), imageBytes());
    QVERIFY(!item("fastTransferMark")->isVisible());

    key(Qt::Key_Escape);
    QTRY_VERIFY(!isOpen("updateDoneDialog"));
    QCOMPARE(m_w->text("installedVersionValue"), QStringLiteral("1.0.6"));
}

// An update that fails after the erase, both notices closed, and the recovery confirmed: keys
// only, at the window's own pace (Fast transfer off).
void AccessTest::keyboardAlone_failureThenRecovery()
{
    rq4x0sim::Simulator *sim = m_w->startInstrument({});
    QVERIFY(sim);
    QVERIFY(sim->injectFault(
            rq4x0sim::Fault(rq4x0sim::Fault::Kind::EchoCorrupt, rq4x0sim::Step::Data, 5)));
    QVERIFY(connectByKeyboard());

    QVERIFY(tabTo("updateButton"));
    key(Qt::Key_Space);
    QTRY_VERIFY(m_w->value("dialog", "opened").toBool());
    key(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(isOpen("updateFailedDialog"), 30000);
    QVERIFY(isOpen("errorMsgDialog"));
    key(Qt::Key_Escape);
    QTRY_VERIFY(!isOpen("updateFailedDialog"));
    key(Qt::Key_Escape);
    QTRY_VERIFY(!isOpen("errorMsgDialog"));

    QTRY_VERIFY(item("recoverButton")->isVisible());
    QVERIFY(tabTo("recoverButton"));
    key(Qt::Key_Space);
    QTRY_VERIFY(m_w->value("recoveryDialog", "opened").toBool());
    QVERIFY(tabTo("recoveryYesButton", m_w->window->popupItem(QStringLiteral("recoveryDialog"))));
    key(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(m_w->window->serialUpdater()->updateModeOn(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(isOpen("updateDoneDialog"), 60000);
    QCOMPARE(sim->receivedImage(), imageBytes());
    key(Qt::Key_Escape);
    QTRY_VERIFY(!isOpen("updateDoneDialog"));
    QTRY_COMPARE_WITH_TIMEOUT(m_w->text("installedVersionValue"), QStringLiteral("1.0.6"), 10000);
}

// What a screen reader is told of each control that the window greys in some state. The toolkit
// (Qt 6.4) never sets the disabled state of a Quick item, so the window says it in the control's
// description; the day the toolkit reports it, the expected failure below fails.
void AccessTest::screenReader_greyedControlsSaySo_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("enabled");

    const struct
    {
        const char *tag;
        Situation situation;
        QList<QPair<const char *, bool>> controls;
    } situations[] = {
        { "nothing listed",
          Situation::NothingListed,
          { { "serialPortCombo", false },
            { "connectButton", false },
            { "portNameEntry", false },
            { "baudRateCombo", true },
            { "manualPortCheckbox", true },
            { "updateButton", false } } },
        { "one instrument listed",
          Situation::OneListed,
          { { "serialPortCombo", true }, { "connectButton", true } } },
        { "Manual Port ticked",
          Situation::ManualPortTicked,
          { { "serialPortCombo", false }, { "connectButton", true }, { "portNameEntry", true } } },
        { "identifying",
          Situation::Identifying,
          { { "updateButton", false },
            { "disconnectButton", true },
            { "baudRateCombo", false },
            { "binaryFileCombo", false } } },
        { "ready", Situation::Ready, { { "updateButton", true }, { "disconnectButton", true } } },
        { "updating",
          Situation::Updating,
          { { "updateButton", false }, { "disconnectButton", false } } },
    };
    for (const auto &s : situations) {
        for (const auto &[control, enabled] : s.controls)
            QTest::addRow("%s: %s", s.tag, control) << s.situation << control << enabled;
    }
}

void AccessTest::screenReader_greyedControlsSaySo()
{
    QFETCH(Situation, situation);
    QFETCH(QString, control);
    QFETCH(bool, enabled);

    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialUpdater *updater = m_w->window->serialUpdater();
    switch (situation) {
    case Situation::NothingListed:
        break;
    case Situation::OneListed:
        QVERIFY(makeWindow(
                { { QStringLiteral("ttyACM7"), QStringLiteral("RQ-460 USB"), 0x2e4c, 0x0460 } }));
        break;
    case Situation::ManualPortTicked:
        QVERIFY(tabTo("manualPortCheckbox"));
        key(Qt::Key_Space);
        QVERIFY(m_w->value("manualPortCheckbox", "checked").toBool());
        break;
    case Situation::Identifying:
    case Situation::Ready:
    case Situation::Updating:
        m_w->window->connectManually(pty.slavePath());
        QTRY_VERIFY(m_w->window->serialIO()->connected());
        if (situation == Situation::Identifying)
            break;
        updater->setTitle(QStringLiteral("rq460"));
        updater->setTavrixSerialNum(QStringLiteral("46001234"));
        updater->setEmbver(QStringLiteral("1.0.4"));
        updater->setUpdateModeOn(situation == Situation::Updating);
        break;
    }

    QQuickItem *target = m_w->window->item(control);
    QVERIFY(target);
    QVERIFY(target->isVisible());
    // Really greyed, not only drawn so: a greyed control takes neither keys nor clicks.
    QCOMPARE(target->isEnabled(), enabled);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
    QVERIFY(accessible);
    // A text field's description is its placeholder text: a greyed one is also read-only. The
    // toolkit follows that in the accessible state only while a screen reader is on, which the
    // platform without a display never has: there the field's own property is read.
    if (target->inherits("QQuickTextInput"))
        QCOMPARE(QAccessible::isActive() ? bool(accessible->state().readOnly)
                                         : target->property("readOnly").toBool(),
                 !enabled);
    else
        QCOMPARE(accessible->text(QAccessible::Description), enabled ? QString() : kUnavailable);

    // A screen reader's press on a greyed button does nothing.
    if (!enabled && accessible->actionInterface() && target->inherits("QQuickAbstractButton")) {
        QSignalSpy clicked(target, SIGNAL(clicked()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTest::qWait(100);
        QCOMPARE(clicked.count(), 0);
        QVERIFY(!isOpen("dialog"));
    }

    if (!enabled)
        QEXPECT_FAIL("", "Qt 6.4 reports no Quick item as disabled", Continue);
    QCOMPARE(bool(accessible->state().disabled), !enabled);
}

QTEST_MAIN(AccessTest)
#include "tst_access.moc"
