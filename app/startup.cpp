#include "app/startup.h"

#include "serial/serialportio.h"
#include "updater/serialupdater.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtQml/qqml.h>

#include <memory>

namespace Startup {

QUrl mainDocument()
{
    return QUrl(QStringLiteral("qrc:/main.qml"));
}

void applyIdentity(QGuiApplication &app)
{
    app.setOrganizationName(QStringLiteral("TAVRIX Environmental"));
    app.setApplicationName(QStringLiteral("RQ-4x0 Updater"));
    app.setWindowIcon(QIcon(QStringLiteral(":/4x0-app-icon.icns")));
}

void registerQmlTypes()
{
    qmlRegisterType<SerialPortIO>("serialport.io", 1, 0, "SerialPortIO");
    qmlRegisterType<SerialUpdater>("serialport.io", 1, 0, "SerialUpdater");
    qmlRegisterType<SerialUpdater>("serialport.io.enums", 1, 0, "UpdateSteps");
}

int run(int argc, char *argv[], const QUrl &document)
{
    QGuiApplication app(argc, argv);
    applyIdentity(app);
    registerQmlTypes();

    int exitCode = -1;
    {
        auto engine = std::make_unique<QQmlApplicationEngine>();
        // The toolkit version this program was compiled against, for the About box.
        engine->rootContext()->setContextProperty(QStringLiteral("qt_version"),
                                                  QStringLiteral(QT_VERSION_STR));
        engine->load(document);
        if (!engine->rootObjects().isEmpty())
            exitCode = app.exec();
        // The engine, and with it the window and both backend objects, goes before the
        // application object.
    }
    return exitCode;
}

} // namespace Startup
