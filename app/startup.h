#pragma once

#include <QUrl>

class QGuiApplication;

namespace Startup {

// The main window document compiled into the program.
QUrl mainDocument();

// Organization and application names and the window icon.
void applyIdentity(QGuiApplication &app);

// The two QML modules: "serialport.io" with SerialPortIO and SerialUpdater, and
// "serialport.io.enums" with SerialUpdater again under the name of its step enumeration.
void registerQmlTypes();

// The whole life of the program: application object, identity, types, engine, document, event
// loop, and the engine torn down before the application object. Returns the event loop's exit
// code, or -1 when the document produced no window.
int run(int argc, char *argv[], const QUrl &document = mainDocument());

} // namespace Startup
