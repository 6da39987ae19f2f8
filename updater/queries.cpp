#include "updater/serialupdater.h"

void SerialUpdater::configXML(QString rootNode)
{
    _rootNode = rootNode;
}
void SerialUpdater::queryWho() { }
void SerialUpdater::queryInstrument() { }
void SerialUpdater::querySerialNum() { }
void SerialUpdater::queryEmbVer() { }
QString SerialUpdater::endNode(QString startnode)
{
    Q_UNUSED(startnode)
    return {};
}
