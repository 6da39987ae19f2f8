// Renders the real window in its main states and each of its dialogs to PNG files, driving it
// against a simulated instrument the way a user would.
//
//   rq4x0-screenshots <output folder>
//
// Run it on a display with OpenGL (scripts/screenshots starts a virtual X server for it): the
// offscreen platform's software renderer leaves out the style's shadows and ripples.
#include "app/startup.h"
#include "serial/serialportio.h"
#include "sim/simulator.h"
#include "updater/serialupdater.h"
#include "windowharness.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Long enough for a dialog's opening transition and a few frames after it.
constexpr int kSettleMs = 400;
constexpr int kWaitMs = 60000;

class Shooter
{
public:
    Shooter(WindowHarness &window, const QString &folder) : m_window(window), m_folder(folder) { }

    bool shoot(const QString &name)
    {
        // The pointer away from every control, so that nothing shows as hovered.
        QTest::mouseMove(m_window.window(), QPoint(2, m_window.window()->height() - 2));
        QTest::qWait(kSettleMs);
        const QImage image = m_window.window()->grabWindow();
        const QString path = QDir(m_folder).filePath(name + QStringLiteral(".png"));
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            m_failed = true;
            return false;
        }
        std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
        return true;
    }

    bool waitFor(const char *what, const std::function<bool()> &condition)
    {
        if (QTest::qWaitFor(condition, kWaitMs))
            return true;
        std::fprintf(stderr, "gave up waiting for %s\n", what);
        m_failed = true;
        return false;
    }

    bool open(const char *dialog)
    {
        return call(dialog, "open") && waitFor(dialog, [&] { return isOpened(dialog); });
    }

    bool close(const char *dialog)
    {
        return call(dialog, "close")
                && waitFor(dialog, [&] { return !m_window.isOpen(QLatin1String(dialog)); });
    }

    bool call(const char *dialog, const char *method)
    {
        if (QMetaObject::invokeMethod(m_window.object(QLatin1String(dialog)), method))
            return true;
        std::fprintf(stderr, "cannot call %s.%s()\n", dialog, method);
        m_failed = true;
        return false;
    }

    bool isOpened(const char *dialog) const
    {
        return m_window.property(QLatin1String(dialog), "opened").toBool();
    }

    bool failed() const { return m_failed; }

private:
    WindowHarness &m_window;
    QString m_folder;
    bool m_failed = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    Startup::applyIdentity(app);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }

    // A short folder name: the window shows the port's path as the connection status.
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("rq4x0-XXXXXX")));
    rq4x0sim::Options options;
    options.linkPath = dir.filePath(QStringLiteral("ttyRQ460"));
    options.paced = false;
    options.eraseTimeMs = 200;
    rq4x0sim::Simulator instrument(options);
    QString error;
    if (!dir.isValid() || !instrument.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }

    WindowHarness window;
    if (!window.isLoaded() || !window.waitExposed()) {
        std::fprintf(stderr, "the window did not load\n");
        return 1;
    }
    SerialUpdater *updater = window.serialUpdater();
    updater->setTimingForTesting({ 20ms, 20ms, 10ms, 5000ms });
    Shooter shooter(window, folder);

    shooter.shoot(QStringLiteral("01-not-connected"));

    window.setProperty(QStringLiteral("binaryFileCombo"), "currentIndex", 1);
    window.connectManually(instrument.portPath());
    shooter.waitFor("the instrument's identity", [&] {
        return window.item(QStringLiteral("updateButton"))->isEnabled()
                && !window.property(QStringLiteral("appTimer"), "running").toBool();
    });
    shooter.shoot(QStringLiteral("02-ready"));

    shooter.open("aboutDialog");
    shooter.shoot(QStringLiteral("09-about-dialog"));
    shooter.close("aboutDialog");

    window.click(QStringLiteral("updateButton"));
    shooter.waitFor("the confirmation", [&] { return shooter.isOpened("dialog"); });
    shooter.shoot(QStringLiteral("03-confirm-dialog"));

    // The picture of a running update is taken as the transfer passes 40 %.
    bool updatingShot = false;
    QObject::connect(updater, &SerialUpdater::percentChanged, &app, [&] {
        if (!updatingShot && updater->updateModeOn() && updater->percent().toDouble() >= 0.4) {
            updatingShot = true;
            const QImage image = window.window()->grabWindow();
            const QString path = QDir(folder).filePath(QStringLiteral("04-updating.png"));
            if (image.save(path))
                std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
            else
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        }
    });
    window.click(window.item(QStringLiteral("confirmYesButton")));
    shooter.waitFor("the end of the update", [&] { return shooter.isOpened("updateDoneDialog"); });
    shooter.shoot(QStringLiteral("05-update-done-dialog"));
    shooter.close("updateDoneDialog");

    updater->setErrorMessage(QStringLiteral("Failed to sync instrument!"));
    shooter.waitFor("the error notice", [&] { return shooter.isOpened("errorMsgDialog"); });
    shooter.shoot(QStringLiteral("06-error-dialog"));
    shooter.close("errorMsgDialog");

    emit updater->updateFailed();
    shooter.waitFor("the failure notice", [&] { return shooter.isOpened("updateFailedDialog"); });
    shooter.shoot(QStringLiteral("07-update-failed-dialog"));
    shooter.close("updateFailedDialog");

    emit window.serialIO()->bootloaderFailed();
    shooter.waitFor("both notices", [&] {
        return shooter.isOpened("errorMsgDialog") && shooter.isOpened("updateFailedDialog");
    });
    shooter.shoot(QStringLiteral("08-bootloader-failed-dialogs"));

    if (!updatingShot)
        std::fprintf(stderr, "the update never passed 40 %%\n");
    const QStringList warnings = window.warnings();
    for (const QString &warning : warnings)
        std::fprintf(stderr, "%s\n", qPrintable(warning));
    return shooter.failed() || !updatingShot || !warnings.isEmpty() ? 1 : 0;
}
