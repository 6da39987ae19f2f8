// One input, any bytes, as a capture file: the reader either takes it whole, or names the line
// where it stopped, and what it took is what a replay can play (times in order, an end line
// last when complete); the replay's script is built from it as the command would build it.
#include "sim/capture.h"
#include "sim/replay.h"

#include <QBuffer>
#include <QByteArrayList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The abort is what makes the fuzzer count the input as a crash and keep it, so a broken property
// must end here and not return. The text is optional and printed as UTF-8.
[[noreturn]] void broken(const char *what, const QString &text = {})
{
    std::fprintf(stderr, "property broken: %s: %s\n", what, text.toUtf8().constData());
    std::abort();
}

} // namespace

// libFuzzer calls this once for each input, in one process, so nothing may be carried from one
// call to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The buffer below reads from this array without owning it, so the array has to outlive it.
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const rq4x0sim::CaptureReading reading = rq4x0sim::readCapture(buffer, QStringLiteral("f"));
    const auto &events = reading.capture.events;
    // One more than the line feeds is the highest line a refusal may name: "a\nb\n" gives 3, which
    // leaves room for stopping at the end, after the last line feed.
    const qint64 lines = bytes.count('\n') + 1;
    using Status = rq4x0sim::CaptureReading::Status;

    if (reading.status == Status::Complete) {
        if (!reading.message.isEmpty())
            broken("a complete capture with a message", reading.message);
        // The test for an empty list has to come first, as constLast() needs an element.
        if (events.isEmpty() || events.constLast().kind != rq4x0sim::CaptureEvent::Kind::End)
            broken("a complete capture without its end line last");
        if (reading.capture.header.format != rq4x0sim::kCaptureFormat)
            broken("a complete capture of another format");
    } else {
        const QString prefix = QStringLiteral("f: line %1: ").arg(reading.line);
        if (!reading.message.startsWith(prefix) || reading.line < 1 || reading.line > lines)
            broken("a refusal that does not name its line", reading.message);
    }
    qint64 previousUs = 0;
    qint64 previousLine = 1;
    qint64 written = 0;
    for (const rq4x0sim::CaptureEvent &event : events) {
        if (event.timeUs < previousUs || event.line <= previousLine)
            broken("events out of order");
        // Addresses are compared, not contents: the loop variable refers into the list itself, so
        // this asks whether the event is the last element.
        if (event.kind == rq4x0sim::CaptureEvent::Kind::End && &event != &events.constLast())
            broken("an event after the end line");
        if (event.kind == rq4x0sim::CaptureEvent::Kind::Write)
            written += event.bytes.size();
        previousUs = event.timeUs;
        previousLine = event.line;
    }

    // What a lenient replay would play: the script only, no port.
    if (reading.status != Status::Refused) {
        rq4x0sim::Replay replay(reading.capture, {});
        // The second seed, for example, writes 5 bytes and then 1, so its replay has to expect 6.
        if (replay.expectedBytes() != written)
            broken("the expected stream is not the capture's writes");
        // The stride grows with the stream, which keeps this to 16 calls at most: 6 bytes are
        // tried at each offset from 0 to 6, and 160 bytes in strides of 11. The results are not
        // compared; the calls only have to return.
        for (qint64 offset = 0; offset <= written; offset += 1 + written / 16)
            replay.stepAt(offset);
    }
    return 0;
}

// Well-formed text gives the fuzzer a start beyond the first syntax check, which random bytes
// would seldom pass.
QByteArrayList fuzzSeeds()
{
    // The JSON is written with single quotes to spare the escapes, and the loop at the end turns
    // them into double ones. A seed therefore cannot hold an apostrophe of its own.
    const QByteArray header = "{'capture':'rq4x0','format':1,'program':'rq4x0-update','version':"
                              "'1.1.0','command':'update','port':'/dev/ttyACM0','started':"
                              "'2027-01-02T10:00:00.123Z','model':null,'serial':null}\n";
    const QByteArray end = "{'t':900000,'event':'end','outcome':'ok','exit':0,'texts':[]}\n";
    QByteArrayList seeds {
        header + end,
        header
                + "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}\n"
                  "{'t':500,'event':'dtr','on':true}\n"
                  "{'t':1000,'event':'step','step':'Preparing'}\n"
                  "{'t':2000,'event':'write','hex':'3c57484f3e'}\n"
                  "{'t':152000,'event':'read','hex':'3c72713436303e3c2f72713436303e'}\n"
                  "{'t':160000,'event':'instrument','model':'RQ460','serial':null,'version':"
                  "'1.0.4'}\n"
                  "{'t':200000,'event':'baud','baud':115200}\n"
                  "{'t':210000,'event':'step','step':'SendingFileData','block':0}\n"
                  "{'t':220000,'event':'write','hex':'0d'}\n"
                  "{'t':320000,'event':'read','hex':'aa'}\n"
                  "{'t':330000,'event':'note','text':'a remark'}\n"
                  "{'t':340000,'event':'close'}\n"
                + end,
        header
                + "{'t':0,'event':'open','port':'/dev/ttyACM0','baud':9600}\n"
                  "{'t':2000,'event':'write','hex':'0d'}\n"
                  "{'t':52000,'event':'lost'}\n"
                  "{'t':60000,'event':'absent','port':'/dev/ttyACM0'}\n"
                  "{'t':70000,'event':'open-failed','port':'/dev/ttyACM0','baud':115200,"
                  "'error':'No such file or directory'}\n"
                  "{'t':1552000,'event':'open','port':'/dev/ttyACM1','baud':115200}\n"
                  "{'t':1562000,'event':'write','hex':''}\n"
                  "{'t':1662000,'event':'read','hex':'AA'}\n"
                  "{'t':1663000,'event':'later-event','x':[1,{'y':null}]}\n"
                + end,
    };
    // The reference must not be const, nor the element a copy, or the seeds returned would keep
    // their single quotes.
    for (QByteArray &seed : seeds)
        seed.replace('\'', '"');
    return seeds;
}
