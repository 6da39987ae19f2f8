#include "updater/serialupdater.h"

void SerialUpdater::scanBytesRead() { }
void SerialUpdater::parseXML(QByteArray &bytedata)
{
    Q_UNUSED(bytedata)
}
void SerialUpdater::dispatchXML(QString rootnode, QString docparentnode, QString docnode,
                                QString token)
{
    Q_UNUSED(rootnode)
    Q_UNUSED(docparentnode)
    Q_UNUSED(docnode)
    Q_UNUSED(token)
}
void SerialUpdater::handleRQ460(QString &parent, QString &node, QString &value)
{
    Q_UNUSED(parent)
    Q_UNUSED(node)
    Q_UNUSED(value)
}
void SerialUpdater::handleRQ410(QString &parent, QString &node, QString &value)
{
    Q_UNUSED(parent)
    Q_UNUSED(node)
    Q_UNUSED(value)
}
