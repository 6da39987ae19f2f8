#pragma once

#include <QUrl>

#include <optional>

class QGuiApplication;
class QObject;

namespace Startup {

// The main window document compiled into the program.
QUrl mainDocument();

// Organization and application names and the program's version.
void applyNames(QGuiApplication &app);
// The window icon, every size of it decoded now.
void applyWindowIcon(QGuiApplication &app);
// Both: names, version and icon.
void applyIdentity(QGuiApplication &app);

// Answers --help (-h) and --version (-v) on standard output and gives the exit code 0, without a
// display and without a window. With neither among the arguments it creates nothing and gives
// nothing, and the start goes on as ever.
std::optional<int> answerHelpOrVersion(int argc, char *argv[]);

// The two QML modules: "serialport.io" with SerialPortIO and SerialUpdater, and
// "serialport.io.enums" with SerialUpdater again under the name of its step enumeration.
void registerQmlTypes();

// What the window's document cannot say itself: its two backend objects are made by the document,
// and the engine learns of a lost port from the port's owner; with RQ4X0_CAPTURE_DIR set, the
// window's updates are captured there (WindowCapture). Call once the document is loaded.
void wireWindow(QObject *window);

// The whole life of the program: application object, identity (the icon once the window's first
// frame is up), types, engine, document, event loop, and the engine torn down before the
// application object. Returns the event loop's exit
// code, or -1 when the document produced no window.
int run(int argc, char *argv[], const QUrl &document = mainDocument());

} // namespace Startup
