// Replies from the instrument's firmware: cut out of the byte stream, walked as XML, and handed
// to the handler of the model that sent them.
#include "updater/displaytext.h"
#include "updater/framing.h"
#include "updater/protocol.h"
#include "updater/replyproblems.h"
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

QString bracketed(QStringView name)
{
    return QLatin1Char('<') + name.toString().toUpper() + QLatin1Char('>');
}

// Whether the reader goes through the whole reply without an error; the error where it stops.
QXmlStreamReader::Error readerErrorIn(const QByteArray &reply)
{
    QXmlStreamReader reader(reply);
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    return reader.error();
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

// What a reply carries is shown as it is read, also from a reply the reader stops in; but only a
// reply that parses to its end, under a model the table knows, says that a firmware answers, and
// only its values are known facts (versionKnown(), serialNumberKnown()).
void SerialUpdater::parseXML(QByteArray &bytedata)
{
    QString rootNode;
    QStringList elements;
    bool serialNumPending = false;
    bool versionOpened = false; // a VER element directly under the root
    bool serialNumOpened = false; // a SERIALNUM element directly under the root

    const QXmlStreamReader::Error readerError = readerErrorIn(bytedata);
    const ReplyProblem problem = readerProblem(readerError);
    _reading.active = true;
    _reading.wellFormed = readerError == QXmlStreamReader::NoError;
    _reading.doubt = _reading.wellFormed ? QString() : problem.phrase;
    _reading.setVersion = false;
    _reading.setSerialNum = false;
    // Said before what the reply carries, which it casts its doubt on.
    if (!_reading.wellFormed)
        tellProblem(problem);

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
            if (elements.size() == 2) {
                versionOpened = versionOpened || element == QLatin1String("<VER>");
                serialNumOpened = serialNumOpened || element == QLatin1String("<SERIALNUM>");
            }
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
    _reading.active = false;
    if (_reading.wellFormed) {
        if (InstrumentModels::byRoot(rootNode))
            noteAnswer(rootNode);
    } else {
        // The value the reply was to carry did not come through, not even in part: what was
        // heard of it is a reply that is not well-formed, unless a good one came before.
        const bool recognised = InstrumentModels::byRoot(rootNode) != nullptr;
        if (recognised && versionOpened && !_reading.setVersion && _versionHeard == Heard::Nothing)
            setHeard(_versionHeard, _versionDoubt, Heard::NotWellFormed, _reading.doubt);
        if (recognised && serialNumOpened && !_reading.setSerialNum
            && _serialNumHeard == Heard::Nothing)
            setHeard(_serialNumHeard, _serialNumDoubt, Heard::NotWellFormed, _reading.doubt);
    }
    if (reader.hasError())
        tally(_parseErrors, problem.key);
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
        const ReplyProblem problem =
                errorReplyProblem(root.mid(1).chopped(1).toLatin1() + "_ERROR!!!");
        tellProblem(problem);
        tally(_errorReplies, problem.key);
    }
    // "<ACK>" and every other path carry nothing further.
}

// A caller that reports per port hears each kind of problem once a step, in words, and its count
// as the step ends (closeReplyProblems()).
void SerialUpdater::tellProblem(const ReplyProblem &problem)
{
    if (const QString first = _stepProblems.note(problem); !first.isEmpty())
        emit diagnostic(first);
}

// The window's diagnostics, the reader's own lines: within a scan, lines are counted and printed
// once at its end; a reply parsed on its own reports at once.
void SerialUpdater::tally(Framing::Tally &tally, const QByteArray &line)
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
    }
}

void SerialUpdater::closeReplyProblems()
{
    for (const QString &line : _stepProblems.close())
        emit diagnostic(line);
}
