#pragma once

// The real window and simulated instruments on a pseudo-terminal link of the test's own, for
// window tests that drive a whole connection or update the way a user does.
#include "sim/simulator.h"
#include "windowharness.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class WindowOnInstrument
{
public:
    WindowOnInstrument() : window(std::make_unique<WindowHarness>()) { }
    // The window goes first: its port must not see the instruments hang up while it closes.
    ~WindowOnInstrument() { window.reset(); }
    WindowOnInstrument(const WindowOnInstrument &) = delete;
    WindowOnInstrument &operator=(const WindowOnInstrument &) = delete;

    // Starts an unpaced instrument with a short erase behind the link; another one started
    // later takes the same name, as a different instrument plugged in at the same port would.
    rq4x0sim::Simulator *startInstrument(rq4x0sim::Options options)
    {
        options.linkPath = linkPath();
        options.paced = false;
        options.eraseTimeMs = 50;
        instruments.push_back(std::make_unique<rq4x0sim::Simulator>(options));
        QString error;
        if (!instruments.back()->start(&error)) {
            qWarning() << "simulator:" << error;
            return nullptr;
        }
        return instruments.back().get();
    }
    rq4x0sim::Simulator *sim() const
    {
        return instruments.empty() ? nullptr : instruments.back().get();
    }
    QString linkPath() const { return dir.filePath(QStringLiteral("ttyRQ")); }

    void connect() const { window->connectManually(linkPath()); }
    bool connectAndIdentify() const
    {
        connect();
        return QTest::qWaitFor([this] { return item("updateButton")->isEnabled(); }, 10000);
    }
    // Update, then Yes in the confirmation.
    bool confirmUpdate() const
    {
        window->click(QStringLiteral("updateButton"));
        if (!QTest::qWaitFor([this] { return isOpen("dialog"); }, 5000))
            return false;
        window->click(QStringLiteral("confirmYesButton"));
        return QTest::qWaitFor([this] { return !isOpen("dialog"); }, 5000);
    }

    QQuickItem *item(const char *name) const { return window->item(QLatin1String(name)); }
    QVariant value(const char *name, const char *property) const
    {
        return window->property(QLatin1String(name), property);
    }
    QString text(const char *name) const { return value(name, "text").toString(); }
    bool isOpen(const char *dialog) const { return window->isOpen(QLatin1String(dialog)); }

    QTemporaryDir dir;
    std::unique_ptr<WindowHarness> window;
    std::vector<std::unique_ptr<rq4x0sim::Simulator>> instruments;
};
