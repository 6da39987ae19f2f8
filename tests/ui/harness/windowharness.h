#pragma once

// The real main window, loaded from the program's own qrc:/main.qml with the real backend
// objects, for tests and tools that drive it like a user does.
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QObject;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;
class SerialPortIO;
class SerialUpdater;

class WindowHarness
{
public:
    // Loads the window; check isLoaded(). Warnings from the documents are collected from here on.
    WindowHarness();
    ~WindowHarness();
    WindowHarness(const WindowHarness &) = delete;
    WindowHarness &operator=(const WindowHarness &) = delete;

    bool isLoaded() const { return m_window != nullptr; }
    QQuickWindow *window() const { return m_window; }

    // Any object of the window by its objectName: items, the timers, the dialogs and the two
    // backend objects. Null if there is none. The window makes each dialog only when it first
    // opens it; one asked for here is made now, as opening it would.
    QObject *object(const QString &objectName) const;
    // The same without making a dialog: null for one that has not been made yet.
    QObject *find(const QString &objectName) const;
    QQuickItem *item(const QString &objectName) const;
    QVariant property(const QString &objectName, const char *name) const;
    bool setProperty(const QString &objectName, const char *name, const QVariant &value) const;

    SerialPortIO *serialIO() const;
    SerialUpdater *serialUpdater() const;

    // What a dialog shows: whether it is open (one not yet made is not), and the item its
    // contentItem sits in, which is what the window stacks.
    bool isOpen(const QString &dialogName) const;
    QQuickItem *popupItem(const QString &dialogName) const;
    // The buttons in a dialog's footer, in their order there.
    QList<QQuickItem *> footerButtons(const QString &dialogName) const;

    // Mouse actions at the centre of an item (or at a point of it), through the window, as the
    // user would do them.
    void click(QQuickItem *item) const;
    void click(const QString &objectName) const { click(item(objectName)); }
    void hover(QQuickItem *item) const;
    void press(QQuickItem *item) const;
    void release(QQuickItem *item) const;
    QPointF centreOf(QQuickItem *item) const;

    // Checks Manual Port, enters the port name and presses OK.
    void connectManually(const QString &portName) const;

    // Whether the window has shown a frame; the offscreen platform exposes windows at once.
    bool waitExposed() const;
    // Shown and made the active window, so that keys sent to it reach the item with the focus.
    bool waitActive() const;

    // QML warnings and errors since the window was created ("qrc:/main.qml:12: ...").
    QStringList warnings() const;

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// The engine's warnings about documents (binding loops, type errors, unknown names), collected
// from the first call on; start() also empties the collection.
void startCollectingQmlWarnings();
QStringList collectedQmlWarnings();

// Every descendant of `root` (items and their QObject children, including dialogs) with that
// objectName.
QObject *findObject(QObject *root, const QString &objectName);

// The buttons among the descendants of `root` (not looking inside a button), in child order.
QList<QQuickItem *> buttonsIn(QQuickItem *root);
