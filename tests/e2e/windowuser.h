#pragma once

// The program's real window (qrc:/main.qml with the real backend objects), driven only the way a
// person drives it: mouse clicks at the centre of what they aim at and keys typed into the
// window, which delivers them to whatever has the focus. What the person reads back are the texts
// on screen and whether a dialog is open. The window itself is loaded and searched by the window
// tests' harness.
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QQuickItem;
class QQuickWindow;
class SerialUpdater;
class WindowHarness;

class WindowUser
{
public:
    // Loads the window as the program does; check window() before going on.
    WindowUser();
    ~WindowUser();
    WindowUser(const WindowUser &) = delete;
    WindowUser &operator=(const WindowUser &) = delete;

    QQuickWindow *window() const;
    // Shown and able to take keys.
    bool waitActive() const;

    // Any object of the window by its objectName (items, dialogs, the backend objects).
    QObject *object(const QString &name) const;
    QQuickItem *item(const QString &name) const;
    // The window's update engine, for a test to shorten its waits; a person never reaches it.
    SerialUpdater *updater() const;

    QString text(const QString &itemName) const;
    bool isEnabled(const QString &itemName) const;
    bool isVisible(const QString &itemName) const;
    // Open and done with its opening transition, so that its buttons are where they are drawn.
    bool isOpen(const QString &dialogName) const;

    // Presses and releases the left button at the item's centre; false if there is no such item
    // on screen.
    bool click(QQuickItem *target) const;
    bool click(const QString &itemName) const { return click(item(itemName)); }
    // The footer button with this text in a dialog.
    QQuickItem *dialogButton(const QString &dialogName, const QString &buttonText) const;
    // Opens a combo box with a click and clicks the entry with this text in its list.
    bool choose(const QString &comboName, const QString &entryText) const;
    // Clicks into a text field, selects what it holds and types `text` over it.
    bool typeInto(const QString &fieldName, const QString &text) const;
    void pressKey(Qt::Key key) const;

private:
    std::unique_ptr<WindowHarness> m_window;
};

// Records every text an item shows, in order, as the window changes it; a label whose text
// changes twice within one turn of the event loop is seen twice.
class TextLog : public QObject
{
    Q_OBJECT
public:
    explicit TextLog(QQuickItem *label);
    const QStringList &texts() const { return m_texts; }

private slots:
    void record();

private:
    QQuickItem *m_label;
    QStringList m_texts;
};
