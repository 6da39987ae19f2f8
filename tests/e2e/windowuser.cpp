#include "windowuser.h"

#include "app/startup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

// A dialog's opening transition and a combo box's list take a few frames.
constexpr int kSettleMs = 5000;

QObject *findByName(QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // Items by their visual children first (a dialog's items sit under the window's overlay),
    // then by ownership, which also reaches the dialogs and the backend objects.
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        const auto children = item->childItems();
        for (QQuickItem *child : children) {
            if (QObject *found = findByName(child, name))
                return found;
        }
    }
    const auto children = root->children();
    for (QObject *child : children) {
        if (QObject *found = findByName(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *findButton(QQuickItem *root, const QString &text)
{
    if (!root)
        return nullptr;
    if (root->inherits("QQuickAbstractButton") && root->property("text").toString() == text)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findButton(child, text))
            return found;
    }
    return nullptr;
}

bool showsOnScreen(QQuickItem *item)
{
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

} // namespace

WindowUser::WindowUser()
{
    static const bool registered = [] {
        Startup::registerQmlTypes();
        Startup::applyIdentity(*qGuiApp);
        return true;
    }();
    Q_UNUSED(registered);

    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->rootContext()->setContextProperty(QStringLiteral("qt_version"),
                                                QStringLiteral(QT_VERSION_STR));
    m_engine->load(Startup::mainDocument());
    if (!m_engine->rootObjects().isEmpty())
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
}

WindowUser::~WindowUser() = default;

bool WindowUser::waitActive() const
{
    if (!m_window || !QTest::qWaitForWindowExposed(m_window))
        return false;
    m_window->requestActivate();
    return QTest::qWaitForWindowActive(m_window);
}

QObject *WindowUser::object(const QString &name) const
{
    if (!m_window)
        return nullptr;
    if (QObject *found = findByName(m_window, name))
        return found;
    return findByName(m_window->contentItem(), name);
}

QQuickItem *WindowUser::item(const QString &name) const
{
    return qobject_cast<QQuickItem *>(object(name));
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
    QObject *dialog = object(dialogName);
    return dialog && dialog->property("opened").toBool();
}

bool WindowUser::click(QQuickItem *target) const
{
    if (!m_window || !showsOnScreen(target))
        return false;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

QQuickItem *WindowUser::dialogButton(const QString &dialogName, const QString &buttonText) const
{
    QObject *dialog = object(dialogName);
    if (!dialog)
        return nullptr;
    return findButton(dialog->property("footer").value<QQuickItem *>(), buttonText);
}

bool WindowUser::choose(const QString &comboName, const QString &entryText) const
{
    QQuickItem *combo = item(comboName);
    if (!click(combo))
        return false;
    auto *list = combo->property("popup").value<QObject *>();
    if (!list || !QTest::qWaitFor([list] { return list->property("opened").toBool(); }, kSettleMs))
        return false;
    QQuickItem *entry = findButton(list->property("contentItem").value<QQuickItem *>(), entryText);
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
    QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
    // One key a character, as typed: the toolkit offers no string typing for a bare window.
    for (const QChar c : text)
        QTest::keyClick(m_window, c.toLatin1());
    return field->property("text").toString() == text;
}

void WindowUser::pressKey(Qt::Key key) const
{
    QTest::keyClick(m_window, key);
}

TextLog::TextLog(QQuickItem *label) : m_label(label)
{
    if (m_label)
        connect(m_label, SIGNAL(textChanged(QString)), this, SLOT(record()));
}

void TextLog::record()
{
    m_texts.append(m_label->property("text").toString());
}
