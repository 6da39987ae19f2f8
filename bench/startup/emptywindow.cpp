// An empty Material window started the way the updater starts, for the start-up benchmark.
#include "app/startup.h"

int main(int argc, char *argv[])
{
    return Startup::run(argc, argv, QUrl(QStringLiteral("qrc:/bench/empty.qml")));
}
