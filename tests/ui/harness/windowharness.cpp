/*
 * Loads the program's main QML document into an engine of its own and lets a test look up, read
 * and operate the objects in it. Lookups by objectName search the object trees depth first; one of
 * them also has a dialog created on demand, and reading or setting a property goes through that
 * one. Mouse actions turn an item into a point in the scene and send the event to the window. A
 * process-wide message handler copies QML warnings into one shared list, which each new harness
 * empties, so the list covers the latest harness only.
 */
#include "windowharness.h"

#include "app/startup.h"
#include "serial/serialportio.h"
#include "updater/serialupdater.h"

#include <algorithm>
#include <functional>

#include <QMutex>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

namespace {

// Guards collectedWarnings, because Qt calls a message handler on whichever thread logs.
QMutex warningsMutex;
QStringList collectedWarnings;
QtMessageHandler previousHandler = nullptr;

// The engine reports document problems (binding loops, type errors, unknown names) as warnings
// with the document's URL in them; those are what a window test must not produce.
void collectQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg
        && (text.contains(QLatin1String("qrc:/")) || qstrcmp(context.category, "qml") == 0
            || qstrcmp(context.category, "js") == 0)) {
        // The lock ends with this block, so the earlier handler is called without the mutex held.
        QMutexLocker lock(&warningsMutex);
        collectedWarnings.append(text);
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

void registerOnce()
{
    // The static initialiser runs once per process, however many harnesses the tests create.
    static const bool registered = [] {
        Startup::registerQmlTypes();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

void startCollectingQmlWarnings()
{
    // Installing twice would store collectQmlWarnings as its own previousHandler, and forwarding a
    // message would then recurse without end. Only the clearing below is repeated on later calls.
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(collectQmlWarnings);
        return true;
    }();
    Q_UNUSED(installed);
    QMutexLocker lock(&warningsMutex);
    collectedWarnings.clear();
}

QStringList collectedQmlWarnings()
{
    QMutexLocker lock(&warningsMutex);
    return collectedWarnings;
}

namespace {

// The first of `root` and its descendants that `matches`. Items first by their visual children
// (a popup's items live under the window's overlay), then by ownership, which reaches the
// non-visual objects: timers, dialogs, backend objects.
QObject *findFirst(QObject *root, const std::function<bool(const QObject *)> &matches)
{
    if (matches(root))
        return root;
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        const auto children = item->childItems();
        for (QQuickItem *child : children) {
            if (QObject *found = findFirst(child, matches))
                return found;
        }
    }
    const auto children = root->children();
    for (QObject *child : children) {
        if (QObject *found = findFirst(child, matches))
            return found;
    }
    return nullptr;
}

} // namespace

QObject *findObject(QObject *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    return findFirst(root,
                     [&](const QObject *object) { return object->objectName() == objectName; });
}

WindowHarness::WindowHarness()
{
    // The window keeps the user's choices in the settings: a test's go to a folder of the tests'
    // own, never to the person's who runs them.
    QStandardPaths::setTestModeEnabled(true);
    registerOnce();
    startCollectingQmlWarnings();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Set before the load, because bindings that read this name are first evaluated while the
    // document is being created.
    m_engine->rootContext()->setContextProperty(QStringLiteral("qt_version"),
                                                QStringLiteral(QT_VERSION_STR));
    m_engine->load(Startup::mainDocument());
    if (!m_engine->rootObjects().isEmpty())
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    Startup::wireWindow(m_window);
}

WindowHarness::~WindowHarness() = default;

QObject *WindowHarness::find(const QString &objectName) const
{
    if (!m_window)
        return nullptr;
    // The window is not a QQuickItem, so from the window itself this search follows QObject
    // children only. The second search starts at the content item, the root of the visual tree.
    if (QObject *found = findObject(m_window, objectName))
        return found;
    return findObject(m_window->contentItem(), objectName);
}

QObject *WindowHarness::object(const QString &objectName) const
{
    if (QObject *found = find(objectName))
        return found;
    if (!m_window)
        return nullptr;
    // A dialog not made yet is known by the holder that will make it, which carries the
    // dialog's objectName as its dialogName.
    const auto holdsIt = [&](const QObject *object) {
        // An object without a dialogName gives an invalid QVariant, which converts to an empty
        // string and so does not match a real name.
        return object->property("dialogName").toString() == objectName;
    };
    QObject *holder = findFirst(m_window->contentItem(), holdsIt);
    QVariant dialog;
    // The holder's make function is called by name and hands its result back as a QVariant, the
    // return type of an untyped QML function. The call returns false if there is no such function.
    if (!holder || !QMetaObject::invokeMethod(holder, "make", Q_RETURN_ARG(QVariant, dialog)))
        return nullptr;
    return dialog.value<QObject *>();
}

QQuickItem *WindowHarness::item(const QString &objectName) const
{
    return qobject_cast<QQuickItem *>(object(objectName));
}

QVariant WindowHarness::property(const QString &objectName, const char *name) const
{
    QObject *found = object(objectName);
    // A missing object gives an invalid QVariant, which reads as false or an empty string, so a
    // mistyped name looks like an unset property.
    return found ? found->property(name) : QVariant();
}

bool WindowHarness::setProperty(const QString &objectName, const char *name,
                                const QVariant &value) const
{
    QObject *found = object(objectName);
    return found && found->setProperty(name, value);
}

SerialPortIO *WindowHarness::serialIO() const
{
    return qobject_cast<SerialPortIO *>(object(QStringLiteral("serialIO")));
}

SerialUpdater *WindowHarness::serialUpdater() const
{
    return qobject_cast<SerialUpdater *>(object(QStringLiteral("serialUpdater")));
}

bool WindowHarness::isOpen(const QString &dialogName) const
{
    // Uses find() rather than object(), so that asking about a dialog does not create it.
    QObject *dialog = find(dialogName);
    return dialog && dialog->property("visible").toBool();
}

QQuickItem *WindowHarness::popupItem(const QString &dialogName) const
{
    auto *content = property(dialogName, "contentItem").value<QQuickItem *>();
    return content ? content->parentItem() : nullptr;
}

namespace {
void collectButtons(QQuickItem *item, QList<QQuickItem *> *buttons)
{
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
        // Matched by class name, which needs no private Qt header.
        if (child->inherits("QQuickAbstractButton"))
            buttons->append(child);
        else
            collectButtons(child, buttons);
    }
}
} // namespace

QList<QQuickItem *> buttonsIn(QQuickItem *root)
{
    QList<QQuickItem *> buttons;
    if (root)
        collectButtons(root, &buttons);
    return buttons;
}

QList<QQuickItem *> WindowHarness::footerButtons(const QString &dialogName) const
{
    QList<QQuickItem *> buttons = buttonsIn(property(dialogName, "footer").value<QQuickItem *>());
    // Child order need not be the order on screen, so the buttons are sorted by their left edge in
    // the scene: edges at 300 and 180 come out as 180, 300.
    std::sort(buttons.begin(), buttons.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
    });
    return buttons;
}

QPointF WindowHarness::centreOf(QQuickItem *item) const
{
    // An unscaled item of 80 by 30 with its corner at (100, 200) in the scene gives (140, 215).
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

void WindowHarness::click(QQuickItem *item) const
{
    if (!item)
        return;
    // The event goes to a point of the window, not to the item, so whatever lies on top there
    // receives it.
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centreOf(item).toPoint());
}

void WindowHarness::hover(QQuickItem *item) const
{
    if (item)
        QTest::mouseMove(m_window, centreOf(item).toPoint());
}

void WindowHarness::press(QQuickItem *item) const
{
    if (item)
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, centreOf(item).toPoint());
}

void WindowHarness::release(QQuickItem *item) const
{
    if (item)
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, centreOf(item).toPoint());
}

void WindowHarness::connectManually(const QString &portName) const
{
    // A click toggles the box, so one that is already checked must be left alone.
    if (!property(QStringLiteral("manualPortCheckbox"), "checked").toBool())
        click(QStringLiteral("manualPortCheckbox"));
    setProperty(QStringLiteral("portNameEntry"), "text", portName);
    click(QStringLiteral("connectButton"));
}

bool WindowHarness::waitExposed() const
{
    return m_window && QTest::qWaitForWindowExposed(m_window);
}

bool WindowHarness::waitActive() const
{
    // Activation is requested only once the window is exposed; a window that failed to load
    // returns false here, before m_window is used.
    if (!waitExposed())
        return false;
    m_window->requestActivate();
    return QTest::qWaitForWindowActive(m_window);
}

QStringList WindowHarness::warnings() const
{
    return collectedQmlWarnings();
}
