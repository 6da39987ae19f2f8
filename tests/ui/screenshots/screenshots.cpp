// Renders the real window in its main states and each of its dialogs to PNG files, driving it
// against a simulated instrument the way a user would.
//
//   rq4x0-screenshots <output folder>
//
// Run it on a display with OpenGL (scripts/screenshots starts a virtual X server for it): the
// offscreen platform's software renderer leaves out the style's shadows and ripples.
#include "app/startup.h"
#include "serial/serialportio.h"
#include "sim/fault.h"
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
// The silent instrument's notice comes sooner than at the program's 5 s; the notice does not
// name the bound.
constexpr auto kSilenceBound = 2000ms;

class Shooter
{
public:
    Shooter(WindowHarness &window, const QString &folder) : m_window(window), m_folder(folder) { }

    bool shoot(const QString &name)
    {
        // The pointer away from every control, so that nothing shows as hovered.
        QTest::mouseMove(m_window.window(), QPoint(2, m_window.window()->height() - 2));
        QTest::qWait(kSettleMs);
        return grab(name);
    }

    bool grab(const QString &name)
    {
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

    // A running update or recovery is not waited for: its picture is taken from the progress
    // signal as the transfer passes `fraction`, so that the bar and the step are those of the
    // moment. The pointer goes away first, off the button that started the course.
    void shootAtProgress(SerialUpdater *updater, double fraction, const QString &name)
    {
        QTest::mouseMove(m_window.window(), QPoint(2, m_window.window()->height() - 2));
        m_progressShot = false;
        QObject::disconnect(m_progress);
        m_progress = QObject::connect(
                updater, &SerialUpdater::percentChanged, updater, [this, updater, fraction, name] {
                    if (!updater->updateModeOn() || updater->percent().toDouble() < fraction)
                        return;
                    QObject::disconnect(m_progress);
                    m_progressShot = grab(name);
                });
    }

    // Whether the picture asked for by shootAtProgress was taken, reported if it was not.
    bool progressShot(const char *what)
    {
        QObject::disconnect(m_progress);
        if (m_progressShot)
            return true;
        std::fprintf(stderr, "no picture of %s: the transfer never got that far\n", what);
        m_failed = true;
        return false;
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
    QMetaObject::Connection m_progress;
    bool m_progressShot = false;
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
    // Active, so that the keys sent to it reach the item with the focus.
    if (!window.isLoaded() || !window.waitActive()) {
        std::fprintf(stderr, "the window did not load\n");
        return 1;
    }
    SerialUpdater *updater = window.serialUpdater();
    SerialUpdater::Timing timing { 20ms, 20ms, 10ms, 5000ms };
    timing.silenceBound = kSilenceBound;
    updater->setTimingForTesting(timing);
    Shooter shooter(window, folder);
    // The pictures show the window's defaults, whatever an earlier run chose.
    window.setProperty(QStringLiteral("transferChoice"), "fast", false);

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

    window.click(window.item(QStringLiteral("confirmYesButton")));
    shooter.shootAtProgress(updater, 0.4, QStringLiteral("04-updating"));
    shooter.waitFor("the update at 40 %", [&] {
        return updater->updateModeOn() && updater->percent().toDouble() >= 0.4;
    });
    shooter.progressShot("the update at 40 %");

    // The window is closed half-way, as from the title bar: it stays and asks, and No lets the
    // update go on to its end.
    window.window()->close();
    shooter.waitFor("the close question", [&] { return shooter.isOpened("closeQuestion"); });
    shooter.shoot(QStringLiteral("10-close-question"));
    if (window.isOpen(QStringLiteral("closeQuestion")))
        window.click(window.item(QStringLiteral("closeQuestionNoButton")));
    shooter.waitFor("the end of the update", [&] { return shooter.isOpened("updateDoneDialog"); });
    if (!window.window()->isVisible()) {
        std::fprintf(stderr, "the window closed during the update\n");
        return 1;
    }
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
    // The error notice under it, as the user sees it after Close.
    shooter.close("updateFailedDialog");
    shooter.shoot(QStringLiteral("08b-bootloader-failed-error"));
    shooter.close("errorMsgDialog");

    // Another instrument at the same port name, one that a failed update left in its
    // bootloader: nothing answers, the window says so and offers the recovery.
    instrument.stop();
    rq4x0sim::Options stranded = options;
    stranded.startInBootloader = true;
    rq4x0sim::Simulator inBootloader(stranded);
    if (!inBootloader.start(&error)) {
        std::fprintf(stderr, "simulator in its bootloader: %s\n", qPrintable(error));
        return 1;
    }
    window.click(QStringLiteral("connectButton"));
    shooter.waitFor("the silent instrument's notice",
                    [&] { return window.item(QStringLiteral("recoveryNotice"))->isVisible(); });
    shooter.shoot(QStringLiteral("11-silent-instrument"));

    window.click(QStringLiteral("recoverButton"));
    shooter.waitFor("the recovery confirmation",
                    [&] { return shooter.isOpened("recoveryDialog"); });
    shooter.shoot(QStringLiteral("12-recovery-dialog"));

    window.click(window.item(QStringLiteral("recoveryYesButton")));
    shooter.shootAtProgress(updater, 0.4, QStringLiteral("13-recovering"));
    shooter.waitFor("the recovery at 40 %", [&] {
        return updater->updateModeOn() && updater->percent().toDouble() >= 0.4;
    });
    shooter.progressShot("the recovery at 40 %");
    shooter.waitFor("the end of the recovery",
                    [&] { return shooter.isOpened("updateDoneDialog"); });
    shooter.shoot(QStringLiteral("14-recovery-done-dialog"));
    shooter.close("updateDoneDialog");
    // The recovered instrument is asked who it is, and shown with the version it now runs.
    shooter.waitFor("the recovered instrument's identity", [&] {
        return window.item(QStringLiteral("updateButton"))->isEnabled()
                && !window.property(QStringLiteral("appTimer"), "running").toBool();
    });
    shooter.shoot(QStringLiteral("15-recovered"));

    // Fast transfer from the keyboard: the confirmation with the focus on it, ticked with Space,
    // and the update that Return starts, at that pace.
    window.click(QStringLiteral("updateButton"));
    shooter.waitFor("the confirmation", [&] { return shooter.isOpened("dialog"); });
    QQuickItem *fastTransfer = window.item(QStringLiteral("fastTransferCheck"));
    shooter.waitFor("Fast transfer to have the keyboard", [&] {
        if (!fastTransfer->hasActiveFocus())
            QTest::keyClick(window.window(), Qt::Key_Tab);
        return fastTransfer->hasActiveFocus();
    });
    QTest::keyClick(window.window(), Qt::Key_Space);
    shooter.shoot(QStringLiteral("18-confirm-fast-transfer-focused"));
    QTest::keyClick(window.window(), Qt::Key_Return);
    shooter.shootAtProgress(updater, 0.4, QStringLiteral("19-updating-fast"));
    shooter.waitFor("the fast update at 40 %", [&] {
        return updater->updateModeOn() && updater->percent().toDouble() >= 0.4;
    });
    shooter.progressShot("the fast update at 40 %");
    shooter.waitFor("the end of the fast update",
                    [&] { return shooter.isOpened("updateDoneDialog"); });
    shooter.close("updateDoneDialog");
    window.setProperty(QStringLiteral("transferChoice"), "fast", false);

    // An update that fails after the erase leaves the instrument in its bootloader: the notice
    // says so, and the window offers the recovery again.
    if (!inBootloader.injectFault(
                rq4x0sim::Fault(rq4x0sim::Fault::Kind::EchoCorrupt, rq4x0sim::Step::Data, 5))) {
        std::fprintf(stderr, "the simulator took no fault\n");
        return 1;
    }
    window.click(QStringLiteral("updateButton"));
    shooter.waitFor("the confirmation", [&] { return shooter.isOpened("dialog"); });
    window.click(window.item(QStringLiteral("confirmYesButton")));
    shooter.waitFor("the failure notice", [&] { return shooter.isOpened("updateFailedDialog"); });
    shooter.shoot(QStringLiteral("16-update-failed-in-bootloader"));
    shooter.close("updateFailedDialog");
    shooter.close("errorMsgDialog");
    shooter.waitFor("the bootloader notice",
                    [&] { return window.item(QStringLiteral("recoveryNotice"))->isVisible(); });
    shooter.shoot(QStringLiteral("17-in-bootloader"));

    const QStringList warnings = window.warnings();
    for (const QString &warning : warnings)
        std::fprintf(stderr, "%s\n", qPrintable(warning));
    return shooter.failed() || !warnings.isEmpty() ? 1 : 0;
}
