#include "app/startup.h"

#include "app/transferchoice.h"
#include "app/windowcapture.h"
#include "app/windowhistory.h"
#include "app/windowportio.h"

#include "serial/serialportio.h"
#include "updater/serialupdater.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <cstdio>
#include <memory>

namespace Startup {

QUrl mainDocument()
{
    return QUrl(QStringLiteral("qrc:/main.qml"));
}

void applyNames(QGuiApplication &app)
{
    app.setOrganizationName(QStringLiteral("TAVRIX Environmental"));
    app.setApplicationName(QStringLiteral("RQ-4x0 Updater"));
    app.setApplicationVersion(QStringLiteral(RQ4X0_VERSION));
}

void applyWindowIcon(QGuiApplication &app)
{
    app.setWindowIcon(QIcon(QStringLiteral(":/4x0-app-icon.icns")));
}

void applyIdentity(QGuiApplication &app)
{
    applyNames(app);
    applyWindowIcon(app);
}

void registerQmlTypes()
{
    qmlRegisterType<WindowPortIO>("serialport.io", 1, 0, "SerialPortIO");
    qmlRegisterType<SerialUpdater>("serialport.io", 1, 0, "SerialUpdater");
    qmlRegisterType<SerialUpdater>("serialport.io.enums", 1, 0, "UpdateSteps");
    qmlRegisterType<TransferChoice>("serialport.io", 1, 0, "TransferChoice");
    // The window's history, made by wireWindow with the window's two objects.
    qmlRegisterSingletonType<WindowHistory>(
            "serialport.io", 1, 0, "WindowHistory", [](QQmlEngine *, QJSEngine *) -> QObject * {
                WindowHistory *history = WindowHistory::current();
                if (history)
                    QJSEngine::setObjectOwnership(history, QJSEngine::CppOwnership);
                return history;
            });
}

void wireWindow(QObject *window)
{
    if (!window)
        return;
    auto *io = window->findChild<SerialPortIO *>();
    auto *updater = window->findChild<SerialUpdater *>();
    if (!io || !updater) {
        qWarning("The window has no port or no updater to wire");
        return;
    }
    // The window's binding has given the engine this same port already; this adds the loss.
    updater->attachPort(*io);
    // The history records the window's updates; its store opens after the first frame (or at
    // the first record, whichever comes first), never before the window shows.
    auto *history = new WindowHistory(*io, *updater, window);
    // Each update captured for sending, only when the environment asks for it; what keeps the
    // capture from being written is said in the window's error dialog.
    if (const QString folder = WindowCapture::chosenFolder(); !folder.isEmpty()) {
        auto *capture = new WindowCapture(folder, *io, *updater, window);
        QObject::connect(capture, &WindowCapture::problem, io, &SerialPortIO::showMessage);
    }
    // The list of ports, and the automatic choice of a single instrument, a moment after the
    // window first shows.
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window)) {
        QObject::connect(
                quickWindow, &QQuickWindow::frameSwapped, io, [io] { io->findUSBSerialPort(); },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QObject::connect(
                quickWindow, &QQuickWindow::frameSwapped, history,
                [history] {
                    QString ignored; // kept by the history for the dialog to show
                    history->store(&ignored);
                },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    // The engine's pace is set from here only: the window offers the choice, the engine keeps
    // its C++-only setting.
    if (auto *choice = window->findChild<TransferChoice *>()) {
        updater->setPacing(choice->pacing());
        QObject::connect(choice, &TransferChoice::fastChanged, updater,
                         [choice, updater] { updater->setPacing(choice->pacing()); });
    }
}

std::optional<int> answerHelpOrVersion(int argc, char *argv[])
{
    const QStringList informationOptions { QStringLiteral("-h"), QStringLiteral("--help"),
                                           QStringLiteral("-v"), QStringLiteral("--version") };
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i)
        asked = informationOptions.contains(QString::fromLocal8Bit(argv[i]));
    if (!asked)
        return std::nullopt;

    // A plain application object: a GUI one would need a display just to print a text.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rq4x0-updater"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RQ4X0_VERSION));

    QCommandLineParser parser;
    // Broken by hand to fit 80 columns.
    parser.setApplicationDescription(
            QStringLiteral("The RQ-4x0 Updater window: installs new firmware on RQ-410 and RQ-460\n"
                           "instruments over their USB serial connection. Pick the instrument's "
                           "port (or\ntick Manual Port and type it), the line speed and one of "
                           "the firmware images\nbuilt into the program (%1), press OK, then "
                           "Update.")
                    .arg(SerialUpdater::_binaryFiles.join(QStringLiteral(" or "))));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
                                  QStringLiteral("Displays this help."));
    const QCommandLineOption version({ QStringLiteral("v"), QStringLiteral("version") },
                                     QStringLiteral("Displays version information."));
    parser.addOptions({ help, version });
    // The toolkit's own options (-platform, -reverse, ...) are single-dash words, and not this
    // program's to refuse.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.parse(QCoreApplication::arguments());

    if (parser.isSet(help)) {
        const QString text = parser.helpText()
                + QStringLiteral("\nThe window also takes the toolkit's own options, such as "
                                 "-platform xcb or\n-platform wayland.\nTo list, identify and "
                                 "update instruments from a shell, use rq4x0-update.\n");
        std::fputs(qPrintable(text), stdout);
    } else {
        std::fputs(qPrintable(QStringLiteral("rq4x0-updater %1\n").arg(RQ4X0_VERSION)), stdout);
    }
    return 0;
}

// For the start-up benchmark: "first frame" on standard output as soon as the window's first
// frame is swapped, and the program ends. The line is written where the swap is told (the render
// thread, when there is one), not queued behind what the window does after its first frame (the
// port list). Nothing changes unless the environment asks for it.
static void quitAtFirstFrameIfAsked(QQmlApplicationEngine &engine)
{
    if (!qEnvironmentVariableIsSet("RQ4X0_QUIT_AT_FIRST_FRAME") || engine.rootObjects().isEmpty())
        return;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return;
    QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [] {
                std::fputs("first frame\n", stdout);
                std::fflush(stdout);
                QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
}

int run(int argc, char *argv[], const QUrl &document)
{
    QGuiApplication app(argc, argv);
    applyNames(app);
    registerQmlTypes();

    int exitCode = -1;
    {
        auto engine = std::make_unique<QQmlApplicationEngine>();
        // The toolkit version this program was compiled against, for the About box.
        engine->rootContext()->setContextProperty(QStringLiteral("qt_version"),
                                                  QStringLiteral(QT_VERSION_STR));
        engine->load(document);
        wireWindow(engine->rootObjects().value(0));
        quitAtFirstFrameIfAsked(*engine);
        // Every entry of the icon is decoded when it is read (11 ms, and the image plugins
        // looked over for its format): the window gets it just after its first frame, not before.
        if (auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0))) {
            QObject::connect(
                    window, &QQuickWindow::frameSwapped, &app, [&app] { applyWindowIcon(app); },
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        if (!engine->rootObjects().isEmpty())
            exitCode = app.exec();
        // The engine, and with it the window and both backend objects, goes before the
        // application object.
    }
    return exitCode;
}

} // namespace Startup
