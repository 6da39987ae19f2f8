// The start-up benchmark's yardstick, a Material window of stock controls, started the way the
// updater starts.
#include "app/startup.h"

int main(int argc, char *argv[])
{
    return Startup::run(argc, argv, QUrl(QStringLiteral("qrc:/bench/stockwindow.qml")));
}
