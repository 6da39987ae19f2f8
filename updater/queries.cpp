// Questions to the instrument's firmware, in the XML envelope of the model that answered last.
#include "updater/protocol.h"
#include "updater/serialupdater.h"

#include <QStringList>

// An instrument of a model the program does not know gets the bare line end.
QByteArray SerialUpdater::modelQuery(QLatin1String question)
{
    QByteArray command;
    if (const InstrumentModel *model = recognisedModel())
        command = (QString(model->root) + question + endNode(model->root)).toUtf8();
    command.append('\n');
    return command;
}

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
    write(modelQuery(QLatin1String("<SERIALNUM>?</SERIALNUM>")));
}

void SerialUpdater::queryEmbVer()
{
    if (_updateModeOn)
        return;
    write(modelQuery(QLatin1String("<VER>?</VER>")));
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
