/*
 * Drives a loaded window with simulated mouse and key events and reads the results back from its
 * objects' properties. WindowUser owns the harness and sends name lookups and clicks through it,
 * while keys go straight to the window. The compound actions build on click(), wait for the
 * interface to reach a state before sending the next event, and return false at the first step
 * that fails. TextLog stands apart and follows one label through its change signal.
 */
#include "windowuser.h"

#include "app/startup.h"
#include "windowharness.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

// A dialog's opening transition and a combo box's list take a few frames.
constexpr int kSettleMs = 5000;

QQuickItem *withText(const QList<QQuickItem *> &buttons, const QString &text)
{
    for (QQuickItem *button : buttons) {
        if (button->property("text").toString() == text)
            return button;
    }
    return nullptr;
}

// Accepts null, so the result of a lookup can be passed in unchecked. A visible item of zero width
// or height also fails, having no area to click.
bool showsOnScreen(QQuickItem *item)
{
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

} // namespace

WindowUser::WindowUser()
{
    // The program names itself before it loads its window; the harness leaves that out.
    static const bool identified = [] {
        // The static's initializer runs once per process, at the first WindowUser, so a
        // QGuiApplication must exist by then.
        Startup::applyIdentity(*qGuiApp);
        return true;
    }();
    Q_UNUSED(identified);

    m_window = std::make_unique<WindowHarness>();
}

// Defined here because the header only forward-declares WindowHarness, and unique_ptr needs the
// complete type to delete it.
WindowUser::~WindowUser() = default;

QQuickWindow *WindowUser::window() const
{
    return m_window->window();
}

bool WindowUser::waitActive() const
{
    return m_window->waitActive();
}

QObject *WindowUser::object(const QString &name) const
{
    return m_window->object(name);
}

QQuickItem *WindowUser::item(const QString &name) const
{
    return m_window->item(name);
}

SerialUpdater *WindowUser::updater() const
{
    return m_window->serialUpdater();
}

QString WindowUser::text(const QString &itemName) const
{
    QObject *found = object(itemName);
    return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(itemName);
}

bool WindowUser::isEnabled(const QString &itemName) const
{
    QQuickItem *found = item(itemName);
    return found && found->isEnabled();
}

bool WindowUser::isVisible(const QString &itemName) const
{
    return showsOnScreen(item(itemName));
}

bool WindowUser::isOpen(const QString &dialogName) const
{
    // "opened", not the harness's "visible": a person clicks a dialog's buttons only once they
    // have come to rest.
    QObject *dialog = m_window->find(dialogName);
    return dialog && dialog->property("opened").toBool();
}

bool WindowUser::click(QQuickItem *target) const
{
    if (!window() || !showsOnScreen(target))
        return false;
    m_window->click(target);
    return true;
}

QQuickItem *WindowUser::dialogButton(const QString &dialogName, const QString &buttonText) const
{
    return withText(m_window->footerButtons(dialogName), buttonText);
}

bool WindowUser::choose(const QString &comboName, const QString &entryText) const
{
    QQuickItem *combo = item(comboName);
    if (!click(combo))
        return false;
    auto *list = combo->property("popup").value<QObject *>();
    // Entries are looked up only after the list has opened, since a click aimed during the
    // transition could miss an entry that is still moving.
    if (!list || !QTest::qWaitFor([list] { return list->property("opened").toBool(); }, kSettleMs))
        return false;
    QQuickItem *entry =
            withText(buttonsIn(list->property("contentItem").value<QQuickItem *>()), entryText);
    if (!click(entry))
        return false;
    return QTest::qWaitFor([list] { return !list->property("visible").toBool(); }, kSettleMs)
            && combo->property("currentText").toString() == entryText;
}

bool WindowUser::typeInto(const QString &fieldName, const QString &text) const
{
    QQuickItem *field = item(fieldName);
    if (!click(field) || !QTest::qWaitFor([field] { return field->hasActiveFocus(); }, kSettleMs))
        return false;
    // With the old content selected, the first typed character replaces it; otherwise the new text
    // would be mixed with the old and the comparison below would fail.
    QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
    // One key a character, as typed: the toolkit offers no string typing for a bare window.
    for (const QChar c : text)
        QTest::keyClick(window(), c.toLatin1());
    return field->property("text").toString() == text;
}

void WindowUser::pressKey(Qt::Key key) const
{
    QTest::keyClick(window(), key);
}

TextLog::TextLog(QQuickItem *label) : m_label(label)
{
    // Connected by signature string, so an item of any class with a textChanged(QString) signal
    // fits. A null label leaves the log empty.
    if (m_label)
        connect(m_label, SIGNAL(textChanged(QString)), this, SLOT(record()));
}

void TextLog::record()
{
    m_texts.append(m_label->property("text").toString());
}
