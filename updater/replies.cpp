// Replies from the instrument's firmware: cut out of the byte stream, walked as XML, and handed
// to the handler of the model that sent them.
#include "updater/displaytext.h"
#include "updater/framing.h"
#include "updater/protocol.h"
#include "updater/serialupdater.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

// Parse diagnostics go to standard output, not to the debug log.
void printLine(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char *readerErrorLine(QXmlStreamReader::Error error)
{
    switch (error) {
    case QXmlStreamReader::UnexpectedElementError:
        return "QXmlStreamReader::UnexpectedElementError";
    case QXmlStreamReader::CustomError:
        return "QXmlStreamReader::CustomError";
    case QXmlStreamReader::NotWellFormedError:
        return "QXmlStreamReader::NotWellFormedError";
    case QXmlStreamReader::PrematureEndOfDocumentError:
        return "QXmlStreamReader::PrematureEndOfDocumentError";
    default:
        return "QXmlStreamReader::Unknown Error!";
    }
}

QString bracketed(QStringView name)
{
    return QLatin1Char('<') + name.toString().toUpper() + QLatin1Char('>');
}

} // namespace

// One pass over the buffer: replies are cut out at a moving offset and what they used goes in
// one piece at the end, so a burst of replies costs the bytes it holds, not their square.
void SerialUpdater::scanBytesRead()
{
    const bool outerScan = _scanning;
    _scanning = true;
    qsizetype consumed = 0;
    for (Framing::Frame frame = Framing::nextFrame(_readData); frame.isValid();
         frame = Framing::nextFrame(_readData, consumed)) {
        // Bytes ahead of the reply go with it.
        consumed = qMin(frame.stop, _readData.size());
        QByteArray reply = _readData.mid(frame.start, consumed - frame.start);
        parseXML(reply);
        if (consumed >= _readData.size())
            break;
    }
    _readData.remove(0, consumed);
    _scanning = outerScan;
    if (!_scanning)
        printReports();
}

void SerialUpdater::parseXML(QByteArray &bytedata)
{
    QString rootNode;
    QStringList elements;
    bool serialNumPending = false;

    QXmlStreamReader reader(bytedata);
    bytedata.clear();

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError())
            break;
        switch (token) {
        case QXmlStreamReader::StartDocument:
            reader.readNext();
            if (reader.hasError())
                break;
            setTitle(displayText(reader.name()));
            elements.clear();
            rootNode = bracketed(reader.name());
            _rootNode = rootNode;
            elements.append(rootNode);
            break;
        case QXmlStreamReader::StartElement: {
            const QString element = bracketed(reader.name());
            elements.append(element);
            if (element.compare(QLatin1String("<SERIALNUM>"), Qt::CaseInsensitive) == 0)
                serialNumPending = true;
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!elements.isEmpty())
                elements.removeLast();
            // A serial-number element that closes with nothing inside it.
            if (serialNumPending
                && reader.name().compare(QLatin1String("SERIALNUM"), Qt::CaseInsensitive) == 0) {
                setTavrixSerialNum(QObject::tr("Unknown"));
                serialNumPending = false;
            }
            break;
        case QXmlStreamReader::Characters: {
            const QString path = elements.join(QString());
            const QString parentPath = elements.isEmpty()
                    ? rootNode
                    : QStringList(elements.mid(0, elements.size() - 1)).join(QString());
            if (serialNumPending && path.contains(QLatin1String("<SERIALNUM>")))
                serialNumPending = false;
            dispatchXML(rootNode, parentPath, path, reader.text().toString());
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError())
        report(_parseErrors, readerErrorLine(reader.error()));
}

void SerialUpdater::dispatchXML(QString rootnode, QString docparentnode, QString docnode,
                                QString token)
{
    const auto handler = _xmlHandlers.constFind(rootnode);
    if (handler == _xmlHandlers.constEnd())
        return;
    (this->*handler.value())(docparentnode, docnode, token);
}

void SerialUpdater::handleRQ460(QString &parent, QString &node, QString &value)
{
    Q_UNUSED(parent)
    handleModelReply(InstrumentModels::kRq460, node, value);
}

void SerialUpdater::handleRQ410(QString &parent, QString &node, QString &value)
{
    Q_UNUSED(parent)
    handleModelReply(InstrumentModels::kRq410, node, value);
}

// Both models answer in the same grammar under their own root element.
void SerialUpdater::handleModelReply(const InstrumentModel &model, const QString &node,
                                     const QString &value)
{
    if (!_tavrixConnected) {
        _tavrixConnected = true;
        emit tavrixConnectedChanged();
    }
    const QString root = model.root;
    if (node == root + QLatin1String("<SERIALNUM>")) {
        setTavrixSerialNum(displayText(value));
    } else if (node == root + QLatin1String("<VER>")) {
        setEmbver(displayText(value));
    } else if (node == root + QLatin1String("<ERROR>")) {
        // The root element's name: "RQ460_ERROR!!!".
        report(_errorReplies, root.mid(1).chopped(1).toLatin1() + "_ERROR!!!");
    }
    // "<ACK>" and every other path carry nothing further.
}

// Within a scan, lines are counted and printed once at its end; a reply parsed on its own reports
// at once.
void SerialUpdater::report(Framing::Tally &tally, const QByteArray &line)
{
    tally.count(line);
    if (!_scanning)
        printReports();
}

void SerialUpdater::printReports()
{
    for (Framing::Tally *tally : { &_errorReplies, &_parseErrors }) {
        if (tally->isEmpty())
            continue;
        const QByteArray line = tally->summary();
        tally->clear();
        if (_diagnosticsPrinted)
            printLine(line.constData());
        emit diagnostic(QString::fromLatin1(line));
    }
}
