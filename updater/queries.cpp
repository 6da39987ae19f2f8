// Questions to the instrument's firmware, in the XML envelope of the model that answered last.
#include "updater/protocol.h"
#include "updater/serialupdater.h"

#include <QStringList>

namespace {

QByteArray modelQuery(const QString &rootNode, const char *rq410, const char *rq460)
{
    QByteArray command;
    if (rootNode == Protocol::kRq410Root)
        command.append(rq410);
    else if (rootNode == Protocol::kRq460Root)
        command.append(rq460);
    command.append('\n');
    return command;
}

} // namespace

void SerialUpdater::configXML(QString rootNode)
{
    _rootNode = rootNode;
}

// The identification query is the one command without a line end.
void SerialUpdater::queryWho()
{
    if (_updateModeOn)
        return;
    write(QByteArrayLiteral("<WHO>"));
}

void SerialUpdater::queryInstrument()
{
    if (_updateModeOn)
        return;
    write(_rootNode.toUtf8() + '?' + endNode(_rootNode).toUtf8() + '\n');
}

void SerialUpdater::querySerialNum()
{
    if (_updateModeOn)
        return;
    write(modelQuery(_rootNode, "<RQ410><SERIALNUM>?</SERIALNUM></RQ410>",
                     "<RQ460><SERIALNUM>?</SERIALNUM></RQ460>"));
}

void SerialUpdater::queryEmbVer()
{
    if (_updateModeOn)
        return;
    write(modelQuery(_rootNode, "<RQ410><VER>?</VER></RQ410>", "<RQ460><VER>?</VER></RQ460>"));
}

// "<RQ460><VER>" gives "</VER></RQ460>": the closing tags of a run of opening tags.
QString SerialUpdater::endNode(QString startnode)
{
    const QStringList pieces = startnode.split(QLatin1Char('<'), Qt::SkipEmptyParts);
    QString closing;
    for (auto piece = pieces.crbegin(); piece != pieces.crend(); ++piece)
        closing += QLatin1String("</") + *piece;
    return closing;
}
