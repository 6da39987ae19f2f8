// One input, any bytes, as what a firmware sent in query mode: cut into replies as the engine
// cuts them and each walked as XML by the engine itself. Whatever the replies hold, the model,
// version and serial number the engine takes from them are fit to show: no control or format
// character, no lone surrogate, no line break, no longer than the display length.
//
// The walk is the engine's private SerialUpdater::parseXML(QByteArray &), reached through the
// meta-object as the engine's own tests reach its private slots: the public way in is a serial
// port, which would make every input wait on a line.
#include "updater/displaytext.h"
#include "updater/framing.h"
#include "updater/serialupdater.h"

#include <QByteArrayList>
#include <QMetaObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what, const QString &text)
{
    std::fprintf(stderr, "property broken: %s: %s\n", what, text.toUtf8().toHex().constData());
    std::abort();
}

void checkShown(const char *what, const QString &text, qsizetype maxCharacters)
{
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Other_Surrogate || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            broken(what, text);
        ++characters;
    }
    if (characters > maxCharacters)
        broken(what, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray buffer(reinterpret_cast<const char *>(data), qsizetype(size));
    SerialUpdater updater;
    updater.setDiagnosticsPrinted(false);
    qsizetype consumed = 0;
    for (Framing::Frame frame = Framing::nextFrame(buffer); frame.isValid();
         frame = Framing::nextFrame(buffer, consumed)) {
        consumed = qMin(frame.stop, buffer.size());
        QByteArray reply = buffer.mid(frame.start, consumed - frame.start);
        if (!QMetaObject::invokeMethod(&updater, "parseXML", Qt::DirectConnection,
                                       Q_ARG(QByteArray &, reply)))
            broken("SerialUpdater::parseXML(QByteArray &) is gone: change this target", QString());
        // The title is the root element's name shown, with the dash of "RQ-460" put in.
        checkShown("a title unfit to show", updater.title(), kMaxDisplayTextLength + 1);
        checkShown("a version unfit to show", updater.embver(), kMaxDisplayTextLength);
        checkShown("a serial number unfit to show", updater.tavrixSerialNum(),
                   kMaxDisplayTextLength);
        if (consumed >= buffer.size())
            break;
    }
    return 0;
}

QByteArrayList fuzzSeeds()
{
    return {
        "<rq460><ver>1.0.6</ver></rq460>",
        "<rq460><serialnum>46001</serialnum></rq460><rq410><ver>2.0</ver></rq410>",
        "<rq460><serialnum></serialnum></rq460>",
        "<rq460><error>1</error></rq460><rq460><ack/></rq460>",
        "noise<rq460><ver>1.&#x1b;[2J&#x202e;0</ver></rq460>",
        "<rq460><ver><![CDATA[1.0\r\n6]]></ver></rq460>",
        "<?xml version=\"1.0\"?><rq460><ver>1</ver></rq460>",
        "<rq4\xf0\x9f\x98\x80><ver>x</ver></rq4\xf0\x9f\x98\x80>",
    };
}
