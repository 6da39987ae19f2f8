// The window's five dialogs: what each says and offers, which backend signal opens which, and
// that text from the instrument or the port is shown as the characters it is. The signals are
// emitted on the real backend objects, as the backend would emit them.
#include "serial/serialportio.h"
#include "updater/serialupdater.h"
#include "windowharness.h"

#include <QDate>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {

// The bootloader port did not open: the error notice says only that, and the failure notice on
// top of it gives the one way back.
const QString kUpdatePortFailed = QStringLiteral("Failed to open an update port to instrument!");
// Adjacent literals join into one string, so each piece must end with the space that separates it
// from the next. The tests compare whole texts, so a change of wording in the window has to be
// made here as well.
const QString kReconnectAndRecover = QStringLiteral(
        "Instrument failed to update!\n\nReconnect the instrument (unplug it and plug it in "
        "again), press OK, and use Recover to write its firmware.");
// Opens with the same sentence as kReconnectAndRecover, so only a comparison of the full text
// tells which of the two pieces of advice is shown.
const QString kPowerCycleAdvice = QStringLiteral(
        "Instrument failed to update!\n\nMay need to power cycle the instrument before trying "
        "again.");

} // namespace

// Qt Test runs each private slot as a test, and runs init() and cleanup() around every data row,
// so no row sees a dialog or text left by another. A slot ending in _data supplies the rows for
// the slot of the same name without the suffix; rename the two together.
class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogs_titlesAndButtons_data();
    void dialogs_titlesAndButtons();
    void confirmDialog_namesTheChosenLabel_data();
    void confirmDialog_namesTheChosenLabel();
    void errorNotice_showsPrefixedMessage_data();
    void errorNotice_showsPrefixedMessage();
    void errorNotice_newErrorReplacesOpenText();
    void bootloaderFailed_bothNoticesUpdateFailureOnTop();
    void updateFailed_opensPowerCycleAdvice();
    void updateCompleted_recordsTheLabelWritten_data();
    void updateCompleted_recordsTheLabelWritten();
    void updateStarted_opensTheBootloaderPort();
    void instrumentTextsShownAsTyped_data();
    void instrumentTextsShownAsTyped();
    void aboutBox_opensFromHeaderWithThisYear();
    void window_startsWithNoDialogMade();

private:
    QVariant value(const char *name, const char *property) const
    {
        return m_window->property(QLatin1String(name), property);
    }
    bool isOpen(const char *dialog) const { return m_window->isOpen(QLatin1String(dialog)); }
    // Calls the dialog's open() by name through the meta-object system. The result says only that
    // the call could be made, not that the dialog is showing, so callers check isOpen()
    // afterwards.
    bool open(const char *dialog) const
    {
        return QMetaObject::invokeMethod(m_window->object(QLatin1String(dialog)), "open");
    }

    // Made afresh by init() and dropped by cleanup(). Items and backend objects fetched through it
    // are borrowed, so a test must not keep them past its own end.
    std::unique_ptr<WindowHarness> m_window;
};

void DialogsTest::init()
{
    m_window = std::make_unique<WindowHarness>();
    QVERIFY(m_window->isLoaded());
    QVERIFY(m_window->waitExposed());
    // Activation is only a request to the window system and is granted later, hence the wait on
    // the next line. Tests here send keys to the window, and one checks which item has the
    // keyboard.
    m_window->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window->window()));
}

void DialogsTest::cleanup()
{
    // The order matters: the warnings are copied while the harness still exists, and the window is
    // destroyed before the check, because a failing QVERIFY2 returns at once and would skip
    // whatever stood after it.
    const QStringList warnings = m_window ? m_window->warnings() : QStringList();
    m_window.reset();
    // A warning collected during the test fails it even when all its own checks passed; the joined
    // text becomes the failure message.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void DialogsTest::dialogs_titlesAndButtons_data()
{
    // The values streamed into each row must follow the order of these columns, and QFETCH finds
    // them by the same name and type.
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("closingButton");

    const QStringList close { QStringLiteral("Close") };
    // The one row whose closing button is not "Close": it is closed by Cancel, since Yes is the
    // answer that would start an update.
    QTest::newRow("confirm") << "dialog"
                             << "Start RQ-4x0 Firmware Update"
                             << QStringList { QStringLiteral("Yes"), QStringLiteral("Cancel") }
                             << "Cancel";
    QTest::newRow("update done") << "updateDoneDialog"
                                 << "RQ-4x0 Updater" << close << "Close";
    QTest::newRow("error") << "errorMsgDialog"
                           << "Error" << close << "Close";
    QTest::newRow("update failed") << "updateFailedDialog"
                                   << "Firmware Update Error" << close << "Close";
    QTest::newRow("about") << "aboutDialog"
                           << "About TAVRIX RQ-4x0 Updater"
                           << QStringList { QStringLiteral("History"), QStringLiteral("Close") }
                           << "Close";
}

// Each dialog is modal, carries its title and styled footer buttons at their own size, and is
// closed by its closing button or by Escape.
void DialogsTest::dialogs_titlesAndButtons()
{
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    QFETCH(QStringList, buttons);
    QFETCH(QString, closingButton);

    QVERIFY(!m_window->isOpen(dialog));
    QCOMPARE(m_window->property(dialog, "title").toString(), title);
    QVERIFY(m_window->property(dialog, "modal").toBool());

    QVERIFY(QMetaObject::invokeMethod(m_window->object(dialog), "open"));
    // "opened" turns true only once the popup has finished its opening transition, so sizes,
    // positions and clicks below are taken from a dialog at rest.
    QTRY_VERIFY(m_window->property(dialog, "opened").toBool());
    const QList<QQuickItem *> footer = m_window->footerButtons(dialog);
    QStringList texts;
    for (QQuickItem *button : footer) {
        texts.append(button->property("text").toString());
        QCOMPARE(button->size(), QSizeF(100, 40));
    }
    // The button box orders them by the platform's convention, not by declaration.
    texts.sort();
    // With both lists sorted, the comparison ignores order but still fails on a missing, extra or
    // renamed button. For the confirm row both sides become "Cancel", "Yes".
    buttons.sort();
    QCOMPARE(texts, buttons);
    // Centred in the window.
    QQuickItem *popup = m_window->popupItem(dialog);
    QVERIFY(popup);
    // The popup's own centre is mapped to window coordinates. Halving the window's whole-number
    // size by 2.0 keeps the half pixel: a width of 801 gives 400.5, and a popup centred on 400 or
    // 401 is still within the tolerance of 1.
    const QPointF centre = popup->mapToScene(QPointF(popup->width() / 2, popup->height() / 2));
    QVERIFY(qAbs(centre.x() - m_window->window()->width() / 2.0) <= 1);
    QVERIFY(qAbs(centre.y() - m_window->window()->height() / 2.0) <= 1);

    // The button is found by its text because its position in the footer depends on the platform.
    // The check after the loop stops the test before a null item could be clicked.
    QQuickItem *closing = nullptr;
    for (QQuickItem *button : footer) {
        if (button->property("text").toString() == closingButton)
            closing = button;
    }
    QVERIFY(closing);
    m_window->click(closing);
    QTRY_VERIFY(!m_window->isOpen(dialog));
    // Closing a dialog must not set an update going. This matters most for the confirm row, where
    // Cancel sits beside Yes.
    QVERIFY(!m_window->property(QStringLiteral("startUpdateTimer"), "running").toBool());

    // Opened a second time so that Escape is tried on its own, which also shows that the dialog
    // can be used again after its button closed it.
    QVERIFY(QMetaObject::invokeMethod(m_window->object(dialog), "open"));
    QTRY_VERIFY(m_window->property(dialog, "opened").toBool());
    QTest::keyClick(m_window->window(), Qt::Key_Escape);
    QTRY_VERIFY(!m_window->isOpen(dialog));
}

void DialogsTest::confirmDialog_namesTheChosenLabel_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("question");

    QTest::newRow("1.0.6") << 0 << "Do you want to update to version 1.0.6?";
    QTest::newRow("1.0.6S") << 1 << "Do you want to update to version 1.0.6S?";
}

void DialogsTest::confirmDialog_namesTheChosenLabel()
{
    QFETCH(int, index);
    QFETCH(QString, question);

    // Setting the combo's index stands in for the user's choice; the next line checks that it
    // reached the updater, which holds the index of the chosen firmware.
    QVERIFY(m_window->setProperty(QStringLiteral("binaryFileCombo"), "currentIndex", index));
    QCOMPARE(m_window->serialUpdater()->binaryFileIndex(), index);
    // Opened directly rather than through the Update button, so the test needs no connected
    // instrument.
    QVERIFY(open("dialog"));
    QTRY_VERIFY(isOpen("dialog"));
    QCOMPARE(value("confirmText", "text").toString(), question);
    QCOMPARE(value("dialog", "warningMesage").toString(),
             QStringLiteral("Warning: Update can't be stopped once started!"));
}

void DialogsTest::errorNotice_showsPrefixedMessage_data()
{
    // "source" names the route the text takes: a signal of the port object or the updater's error
    // text. The empty rows require the notice to open for an empty message too, showing just the
    // prefix "ERROR: ".
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");

    QTest::newRow("port failure") << "showMessage"
                                  << "Failed to connect to instrument!\nNo such file or directory";
    QTest::newRow("empty port failure") << "showMessage"
                                        << "";
    QTest::newRow("updater failure") << "errorMessage"
                                     << "Failed to sync instrument!";
    QTest::newRow("empty updater failure") << "errorMessage"
                                           << "";
}

void DialogsTest::errorNotice_showsPrefixedMessage()
{
    QFETCH(QString, source);
    QFETCH(QString, message);

    if (source == QLatin1String("showMessage"))
        emit m_window->serialIO()->showMessage(message);
    else
        m_window->serialUpdater()->setErrorMessage(message);

    // Checked without waiting, so the notice has to open during the call above; one that opened
    // only on a later turn of the event loop would fail here.
    QVERIFY(isOpen("errorMsgDialog"));
    QVERIFY(!isOpen("updateFailedDialog"));
    QCOMPARE(value("errorMsgText", "text").toString(), QStringLiteral("ERROR: ") + message);
}

void DialogsTest::errorNotice_newErrorReplacesOpenText()
{
    SerialUpdater *updater = m_window->serialUpdater();
    updater->setErrorMessage(QStringLiteral("Failed to erase flash!"));
    QTRY_VERIFY(value("errorMsgDialog", "opened").toBool());
    // The same failure reported twice must leave the notice open. The message that follows comes
    // from the other source and has to replace the text without the notice being closed first.
    updater->setErrorMessage(QStringLiteral("Failed to erase flash!"));
    QVERIFY(isOpen("errorMsgDialog"));
    emit m_window->serialIO()->showMessage(QStringLiteral("Failed to connect to instrument!"));
    QVERIFY(isOpen("errorMsgDialog"));
    QCOMPARE(value("errorMsgText", "text").toString(),
             QStringLiteral("ERROR: Failed to connect to instrument!"));
}

void DialogsTest::bootloaderFailed_bothNoticesUpdateFailureOnTop()
{
    SerialUpdater *updater = m_window->serialUpdater();
    // Update mode is switched on first so that the check further down proves the failure switched
    // it off; without this the check would pass on a window that did nothing.
    updater->setUpdateModeOn(true);

    emit m_window->serialIO()->bootloaderFailed();

    QCOMPARE(value("pBarMessage", "text").toString(),
             QStringLiteral("Instrument update port not open..."));
    QVERIFY(isOpen("errorMsgDialog"));
    QCOMPARE(value("errorMsgText", "text").toString(),
             QStringLiteral("ERROR: ") + kUpdatePortFailed);
    QVERIFY(isOpen("updateFailedDialog"));
    QCOMPARE(value("updateFailedText", "text").toString(),
             QStringLiteral("ERROR: ") + kReconnectAndRecover);
    QVERIFY(!updater->updateModeOn());
    QCOMPARE(updater->currentStep(), SerialUpdater::NotUpdating);

    // Both notices share the window's overlay; the one stacked later is drawn over the other,
    // and it has the keyboard.
    QQuickItem *error = m_window->popupItem(QStringLiteral("errorMsgDialog"));
    QQuickItem *failed = m_window->popupItem(QStringLiteral("updateFailedDialog"));
    QVERIFY(error && failed);
    // The positions compared below mean something only because both popups have the same parent
    // and the same z: siblings of equal z are painted in list order, the later one on top.
    QCOMPARE(error->parentItem(), failed->parentItem());
    QCOMPARE(error->z(), failed->z());
    const QList<QQuickItem *> stack = error->parentItem()->childItems();
    QVERIFY(stack.indexOf(failed) > stack.indexOf(error));
    // Focus may rest on the popup item itself or on something inside it, such as its button, so
    // either is accepted.
    QTRY_VERIFY(failed->hasActiveFocus()
                || failed->isAncestorOf(m_window->window()->activeFocusItem()));

    // Closing the top one uncovers the other.
    QTest::keyClick(m_window->window(), Qt::Key_Escape);
    QTRY_VERIFY(!isOpen("updateFailedDialog"));
    QVERIFY(isOpen("errorMsgDialog"));
}

void DialogsTest::updateFailed_opensPowerCycleAdvice()
{
    // The updater's own failure signal brings one notice with the power-cycle advice, unlike
    // bootloaderFailed, which opens the error notice too and advises a reconnect.
    emit m_window->serialUpdater()->updateFailed();
    QVERIFY(isOpen("updateFailedDialog"));
    QVERIFY(!isOpen("errorMsgDialog"));
    QCOMPARE(value("updateFailedText", "text").toString(),
             QStringLiteral("ERROR: ") + kPowerCycleAdvice);
}

void DialogsTest::updateCompleted_recordsTheLabelWritten_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");

    QTest::newRow("1.0.6") << 0 << "1.0.6";
    QTest::newRow("1.0.6S") << 1 << "1.0.6S";
}

void DialogsTest::updateCompleted_recordsTheLabelWritten()
{
    QFETCH(int, index);
    QFETCH(QString, label);

    QVERIFY(m_window->setProperty(QStringLiteral("binaryFileCombo"), "currentIndex", index));
    SerialUpdater *updater = m_window->serialUpdater();
    // Starts from a version that is neither row's label, so the later checks can pass only if
    // completion changed it. For the second row it goes from 1.0.4 to 1.0.6S, with no instrument
    // asked.
    updater->setEmbver(QStringLiteral("1.0.4"));
    QCOMPARE(value("installedVersionValue", "text").toString(), QStringLiteral("1.0.4"));

    emit updater->updateCompleted();

    QCOMPARE(updater->embver(), label);
    QCOMPARE(value("installedVersionValue", "text").toString(), label);
    QVERIFY(isOpen("updateDoneDialog"));
    QCOMPARE(value("updateDoneText", "text").toString(),
             QStringLiteral("Instrument sucessfully updated to version ") + label
                     + QStringLiteral("!"));
}

// The updater's announcement makes the window open the bootloader port; with no port to open,
// the attempts run out and the window shows why.
void DialogsTest::updateStarted_opensTheBootloaderPort()
{
    SerialUpdater *updater = m_window->serialUpdater();
    updater->setUpdateModeOn(true);
    // The spy is in place before the announcement that leads to the failure. The opening message
    // is read before the event loop runs again, and the wait then allows up to 15 s for the
    // attempts to run out.
    QSignalSpy failed(m_window->serialIO(), &SerialPortIO::bootloaderFailed);
    emit updater->updateStarted();
    QCOMPARE(value("pBarMessage", "text").toString(), QStringLiteral("Starting bootloader..."));
    QVERIFY(failed.wait(15000));
    QCOMPARE(value("pBarMessage", "text").toString(),
             QStringLiteral("Instrument update port not open..."));
    QVERIFY(isOpen("updateFailedDialog"));
    QVERIFY(!updater->updateModeOn());
}

void DialogsTest::instrumentTextsShownAsTyped_data()
{
    // "label" is the item that shows the text and "source" is where the text is put in. The serial
    // number appears in two labels and the error notice is fed from two sources, so each pairing
    // has its own row.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("source");

    QTest::newRow("header title") << "headerTitle"
                                  << "title";
    QTest::newRow("header serial number") << "headerSerialNumber"
                                          << "serialNum";
    QTest::newRow("serial number") << "serialNumberValue"
                                   << "serialNum";
    QTest::newRow("installed version") << "installedVersionValue"
                                       << "embver";
    QTest::newRow("error notice") << "errorMsgText"
                                  << "errorMessage";
    QTest::newRow("port error notice") << "errorMsgText"
                                       << "showMessage";
    QTest::newRow("update failure notice") << "updateFailedText"
                                           << "updateFailedMessage";
}

// Markup sent by an instrument (or in a port's error text) must read as the characters it is:
// with rich text the tags would vanish and the label would be as narrow as its plain text.
void DialogsTest::instrumentTextsShownAsTyped()
{
    QFETCH(QString, label);
    QFETCH(QString, source);

    // Puts the text in through the row's source and returns the width of the text as laid out, not
    // of the item, which a layout may set. A source not named in the chain, here
    // updateFailedMessage, sets the failure dialog's message property directly.
    const auto show = [&](const QString &text) {
        if (source == QLatin1String("title"))
            m_window->serialUpdater()->setTitle(text);
        else if (source == QLatin1String("serialNum"))
            m_window->serialUpdater()->setTavrixSerialNum(text);
        else if (source == QLatin1String("embver"))
            m_window->serialUpdater()->setEmbver(text);
        else if (source == QLatin1String("errorMessage"))
            m_window->serialUpdater()->setErrorMessage(text);
        else if (source == QLatin1String("showMessage"))
            emit m_window->serialIO()->showMessage(text);
        else
            m_window->setProperty(QStringLiteral("updateFailedDialog"), "message", text);
        QQuickItem *item = m_window->item(label);
        item->polish();
        return item->property("contentWidth").toReal();
    };

    const qreal plainWidth = show(QStringLiteral("rq460"));
    const QString markup = QStringLiteral("<b><i>rq460</i></b><br>&amp;");
    const qreal markupWidth = show(markup);
    // Shown as typed, the markup is 28 characters against 5 for "rq460". Read as rich text, its
    // widest line would be "rq460" in bold italics, only slightly wider than the plain word, so a
    // factor of 1.5 separates the two cases.
    QVERIFY2(markupWidth > plainWidth * 1.5,
             qPrintable(QStringLiteral("%1 vs %2").arg(markupWidth).arg(plainWidth)));
    // A rich-text "<br>" would break the line; the notices wrap at their width anyway.
    if (m_window->property(label, "wrapMode").toInt() == 0)
        QCOMPARE(m_window->property(label, "lineCount").toInt(), 1);
}

void DialogsTest::aboutBox_opensFromHeaderWithThisYear()
{
    QQuickItem *about = m_window->item(QStringLiteral("aboutItem"));
    QQuickItem *label = m_window->item(QStringLiteral("aboutLabel"));
    QCOMPARE(label->property("text").toString(), QStringLiteral("About"));
    QCOMPARE(label->property("color").value<QColor>(), QColor("#FFF"));
    m_window->hover(about);
    QTRY_COMPARE(label->property("color").value<QColor>(), QColor("#CCC"));
    // Moves the pointer off the About item, so the return to the first colour shows that the
    // highlight follows the hover and does not stick.
    QTest::mouseMove(m_window->window(), QPoint(300, 400));
    QTRY_COMPARE(label->property("color").value<QColor>(), QColor("#FFF"));

    // The program's version as the start-up sets it; a version of its own, not a firmware label.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.7.13"));
    // The version is set before this click because the dialog is made on its first opening, so the
    // value is in place however early the dialog reads it.
    m_window->click(about);
    QTRY_VERIFY(isOpen("aboutDialog"));
    QCOMPARE(value("aboutProgramVersion", "text").toString(),
             QStringLiteral("Program version 2.7.13"));
    const QString year = QString::number(QDate::currentDate().year());
    QCOMPARE(value("aboutCopyright", "text").toString(),
             QStringLiteral("\u00a9 ") + year
                     + QStringLiteral(" TAVRIX Environmental. All rights reserved."));
    // QT_VERSION_STR is the Qt version the test was compiled with, joined to the literals at
    // compile time; the expected text has no space between "Qt" and the number.
    QCOMPARE(value("aboutToolkit", "text").toString(),
             QStringLiteral("Based on Qt" QT_VERSION_STR " (LGPLv3) https://doc.qt.io/"));
}

// The window builds none of its dialogs to show its first frame; each is made when it is first
// opened, only that one, and it is the same dialog the next time.
void DialogsTest::window_startsWithNoDialogMade()
{
    // Also lists recoveryDialog and closeQuestion, which no other test in this class opens. A
    // dialog added to the window needs its name here to be covered.
    const QStringList dialogs {
        QStringLiteral("dialog"),         QStringLiteral("recoveryDialog"),
        QStringLiteral("closeQuestion"),  QStringLiteral("updateDoneDialog"),
        QStringLiteral("errorMsgDialog"), QStringLiteral("updateFailedDialog"),
        QStringLiteral("aboutDialog")
    };
    for (const QString &dialog : dialogs)
        QVERIFY2(!m_window->find(dialog), qPrintable(dialog));

    m_window->click(QStringLiteral("aboutItem"));
    QTRY_VERIFY(value("aboutDialog", "opened").toBool());
    // Kept to compare with the object found after closing and reopening: the same address means
    // the dialog was reused, not built again.
    QObject *about = m_window->find(QStringLiteral("aboutDialog"));
    QVERIFY(about);
    for (const QString &dialog : dialogs) {
        if (dialog != QLatin1String("aboutDialog"))
            QVERIFY2(!m_window->find(dialog), qPrintable(dialog));
    }

    QTest::keyClick(m_window->window(), Qt::Key_Escape);
    QTRY_VERIFY(!isOpen("aboutDialog"));
    m_window->click(QStringLiteral("aboutItem"));
    QTRY_VERIFY(value("aboutDialog", "opened").toBool());
    QCOMPARE(m_window->find(QStringLiteral("aboutDialog")), about);
}

// Generates main(), which creates the application object and runs the class. The .moc include
// after it is needed because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
