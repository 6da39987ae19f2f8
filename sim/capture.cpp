#include "sim/capture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace rq4x0sim {

namespace {

constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53: beyond, a double skips some

// JSON numbers arrive as doubles, so 3.0 passes and 3.5 does not. Callers cast the value to an
// integer type only after this check; the 2^53 limit keeps a cast to qint64 in range, but one to
// int needs a tighter limit of its own.
bool isInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number
            && std::fabs(number) <= kLargestExactInteger;
}

// Keeps "not known" apart from "known to be empty": "" gives an empty string, while null, a
// missing key or a number gives no value.
std::optional<QString> textOrNull(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

// Lower- or upper-case hex digits in pairs; the bytes, or why not.
std::optional<QByteArray> decodeHex(const QString &hex, QString *why)
{
    if (hex.size() % 2 != 0) {
        *why = QStringLiteral("\"hex\" has an odd number of digits (%1)").arg(hex.size());
        return std::nullopt;
    }
    // `QByteArray::fromHex` skips characters that are not hex digits instead of failing, so "0dzz"
    // would quietly become one byte. Every character is checked first for that reason. An empty
    // string passes and gives no bytes.
    for (qsizetype i = 0; i < hex.size(); ++i) {
        const char16_t c = hex.at(i).unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            *why = QStringLiteral("\"hex\" holds a character that is not a hex digit at %1").arg(i);
            return std::nullopt;
        }
    }
    return QByteArray::fromHex(hex.toLatin1());
}

CaptureEvent::Kind kindOf(const QString &name)
{
    using K = CaptureEvent::Kind;
    // Matched exactly, case included, and built once on the first call. A new kind needs an entry
    // here, or its events are read as Unknown: kept in the capture under their name, with their
    // bytes left unread.
    static const QList<QPair<QString, K>> kinds {
        { QStringLiteral("open"), K::Open },
        { QStringLiteral("open-failed"), K::OpenFailed },
        { QStringLiteral("absent"), K::Absent },
        { QStringLiteral("baud"), K::Baud },
        { QStringLiteral("dtr"), K::Dtr },
        { QStringLiteral("write"), K::Write },
        { QStringLiteral("read"), K::Read },
        { QStringLiteral("close"), K::Close },
        { QStringLiteral("lost"), K::Lost },
        { QStringLiteral("step"), K::Step },
        { QStringLiteral("instrument"), K::Instrument },
        { QStringLiteral("note"), K::Note },
        { QStringLiteral("end"), K::End },
    };
    for (const auto &[text, kind] : kinds) {
        if (text == name)
            return kind;
    }
    return K::Unknown;
}

// Why `json` is not the header, or an empty string.
QString readHeader(const QJsonObject &json, CaptureHeader *header)
{
    if (json.value(QLatin1String("capture")).toString() != QLatin1String("rq4x0"))
        return QStringLiteral("not a capture's header (its \"capture\" is not \"rq4x0\")");
    const QJsonValue format = json.value(QLatin1String("format"));
    if (!isInteger(format))
        return QStringLiteral("the header's \"format\" is not an integer");
    const double number = format.toDouble();
    // Compared as a double, before the cast to int below: a format such as 5000000000 is refused
    // here and never reaches an int that can't hold it.
    if (number > kCaptureFormat)
        return QStringLiteral("the capture is in format %1, newer than this program reads (%2)")
                .arg(qint64(number))
                .arg(kCaptureFormat);
    if (number < 1)
        return QStringLiteral("the header's format %1 is not a format (they count from 1)")
                .arg(qint64(number));
    header->format = int(number);
    // Only the format is enforced. A descriptive field that is missing or not a string becomes an
    // empty string and does not refuse the capture.
    header->program = json.value(QLatin1String("program")).toString();
    header->version = json.value(QLatin1String("version")).toString();
    header->command = json.value(QLatin1String("command")).toString();
    header->port = json.value(QLatin1String("port")).toString();
    header->started = json.value(QLatin1String("started")).toString();
    header->model = textOrNull(json.value(QLatin1String("model")));
    header->serialNumber = textOrNull(json.value(QLatin1String("serial")));
    return {};
}

// Why `json` is not an event, or an empty string; `previousUs` is the last event's time.
QString readEvent(const QJsonObject &json, qint64 previousUs, CaptureEvent *event)
{
    const QJsonValue t = json.value(QLatin1String("t"));
    if (t.isUndefined())
        return QStringLiteral("no \"t\"");
    if (!isInteger(t) || t.toDouble() < 0)
        return QStringLiteral("\"t\" is not a whole number of microseconds");
    event->timeUs = qint64(t.toDouble());
    // Equal times are allowed, so several events may share a microsecond; only a step backwards is
    // refused. The first event is compared with 0.
    if (event->timeUs < previousUs)
        return QStringLiteral("\"t\" goes back, from %1 to %2").arg(previousUs).arg(event->timeUs);
    const QJsonValue name = json.value(QLatin1String("event"));
    if (name.isUndefined())
        return QStringLiteral("no \"event\"");
    if (!name.isString())
        return QStringLiteral("\"event\" is not a text");
    event->name = name.toString();
    event->kind = kindOf(event->name);

    using K = CaptureEvent::Kind;
    if (event->kind == K::Write || event->kind == K::Read) {
        const QJsonValue hex = json.value(QLatin1String("hex"));
        if (hex.isUndefined())
            return QStringLiteral("the %1 event has no \"hex\"").arg(event->name);
        if (!hex.isString())
            return QStringLiteral("\"hex\" is not a text");
        QString why;
        const std::optional<QByteArray> bytes = decodeHex(hex.toString(), &why);
        if (!bytes)
            return why;
        event->bytes = *bytes;
    }
    // The line speed decides what every later byte means, so it is not guessed.
    if (event->kind == K::Open || event->kind == K::OpenFailed || event->kind == K::Baud) {
        const QJsonValue baud = json.value(QLatin1String("baud"));
        // The upper limit keeps the cast to int in range (an int reaches about 2.1e9). Zero, a
        // negative value, a fraction such as 9600.5 or a missing key is refused.
        if (!isInteger(baud) || baud.toDouble() <= 0 || baud.toDouble() > 1e9)
            return QStringLiteral("the %1 event has no line speed in \"baud\"").arg(event->name);
        event->baud = int(baud.toDouble());
    }
    // Taken for every kind, and empty where the event names no port.
    event->port = json.value(QLatin1String("port")).toString();
    switch (event->kind) {
    case K::OpenFailed:
        event->text = json.value(QLatin1String("error")).toString();
        break;
    case K::Dtr:
        event->on = json.value(QLatin1String("on")).toBool();
        break;
    case K::Step: {
        event->text = json.value(QLatin1String("step")).toString();
        const QJsonValue block = json.value(QLatin1String("block"));
        // Unlike the line speed, a bad block doesn't refuse the line: `block` keeps its default of
        // -1, which means none.
        if (isInteger(block) && block.toDouble() >= 0 && block.toDouble() <= 1e9)
            event->block = int(block.toDouble());
        break;
    }
    case K::Instrument:
        event->model = textOrNull(json.value(QLatin1String("model")));
        event->serialNumber = textOrNull(json.value(QLatin1String("serial")));
        event->version = textOrNull(json.value(QLatin1String("version")));
        break;
    case K::Note:
        event->text = json.value(QLatin1String("text")).toString();
        break;
    case K::End: {
        event->text = json.value(QLatin1String("outcome")).toString();
        const QJsonValue exit = json.value(QLatin1String("exit"));
        // Negative exit codes are accepted. A missing, fractional or huge one leaves `exitCode`
        // unset, so it can't be mistaken for 0.
        if (isInteger(exit) && std::fabs(exit.toDouble()) <= 1e9)
            event->exitCode = int(exit.toDouble());
        // A missing "texts", or one that is not an array, yields no entries; an element that is
        // not a string is added as an empty one.
        for (const QJsonValue &text : json.value(QLatin1String("texts")).toArray())
            event->texts << text.toString();
        break;
    }
    default:
        break;
    }
    return {};
}

} // namespace

CaptureReading readCapture(QIODevice &device, const QString &name)
{
    CaptureReading reading;
    reading.capture.name = name;
    // Returns a copy of `reading` as it stands, so the header and the events accepted before the
    // bad line go out with the failure.
    const auto stop = [&](CaptureReading::Status status, qint64 line, const QString &why) {
        reading.status = status;
        reading.line = line;
        reading.message = QStringLiteral("%1: line %2: %3").arg(name).arg(line).arg(why);
        return reading;
    };

    qint64 lineNumber = 0;
    qint64 previousUs = 0;
    bool ended = false;
    while (!device.atEnd()) {
        ++lineNumber;
        // One byte more than a line may hold tells an over-long line from a full one, without
        // taking in the rest of it.
        // (readLine(n) takes at most n - 1 bytes.)
        const QByteArray line = device.readLine(kMaxCaptureLineBytes + 2);
        // Tested before the missing newline, because a line cut at the limit has none either. With
        // the limit at 65536, a line of 65536 bytes including its newline passes and one of 65537
        // is refused.
        if (line.size() > kMaxCaptureLineBytes)
            return stop(CaptureReading::Status::Refused, lineNumber,
                        QStringLiteral("longer than %1 bytes").arg(kMaxCaptureLineBytes));
        // Without its newline a last line counts as cut, even if its JSON is whole or it is the
        // end event, and it is not added to the events. If the device is not at its end, the short
        // line means that reading failed.
        if (!line.endsWith('\n')) {
            if (device.atEnd())
                return stop(CaptureReading::Status::Truncated, lineNumber,
                            QStringLiteral("cut short in the middle of the line"));
            return stop(CaptureReading::Status::Refused, lineNumber,
                        QStringLiteral("cannot be read: %1").arg(device.errorString()));
        }
        QJsonParseError error {};
        // The trailing newline may stay, since JSON allows white space after the value. A blank
        // line is no JSON value and is refused.
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return stop(CaptureReading::Status::Refused, lineNumber,
                        error.error != QJsonParseError::NoError
                                ? QStringLiteral("not a JSON object (%1 at byte %2)")
                                          .arg(error.errorString())
                                          .arg(error.offset + 1)
                                : QStringLiteral("not a JSON object"));
        const QJsonObject json = document.object();
        if (lineNumber == 1) {
            const QString why = readHeader(json, &reading.capture.header);
            if (!why.isEmpty())
                return stop(CaptureReading::Status::Refused, lineNumber, why);
            continue;
        }
        // Checked after parsing, so a broken line behind the end line is reported as broken JSON
        // rather than as following the end.
        if (ended)
            return stop(CaptureReading::Status::Refused, lineNumber,
                        QStringLiteral("follows the end line"));
        CaptureEvent event;
        event.line = lineNumber;
        const QString why = readEvent(json, previousUs, &event);
        if (!why.isEmpty())
            return stop(CaptureReading::Status::Refused, lineNumber, why);
        // Moved on only once the event is accepted, so the next line is measured against the last
        // good time.
        previousUs = event.timeUs;
        ended = event.kind == CaptureEvent::Kind::End;
        reading.capture.events.append(event);
    }
    if (lineNumber == 0)
        return stop(CaptureReading::Status::Refused, 1, QStringLiteral("the file is empty"));
    if (!ended)
        return stop(CaptureReading::Status::Truncated, lineNumber,
                    QStringLiteral("the capture ends without its end line: the program stopped "
                                   "before it finished writing it"));
    // `status` starts as Refused, and this is the only place that sets Complete.
    reading.status = CaptureReading::Status::Complete;
    return reading;
}

CaptureReading readCapture(const QString &path)
{
    QFile file(path);
    // On failure the status stays at its default, Refused, and `line` stays 0, since no line was
    // read; the message names the path alone.
    if (!file.open(QIODevice::ReadOnly)) {
        CaptureReading reading;
        reading.capture.name = path;
        reading.message = QStringLiteral("%1: cannot be opened: %2").arg(path, file.errorString());
        return reading;
    }
    return readCapture(file, path);
}

QString hexPreview(const QByteArray &bytes, qsizetype limit)
{
    if (bytes.isEmpty())
        return QStringLiteral("nothing");
    // With a limit of 8, ten bytes give eight pairs and then " ...", while exactly eight bytes
    // give the pairs alone.
    QString text = QString::fromLatin1(bytes.left(limit).toHex(' '));
    if (bytes.size() > limit)
        text += QStringLiteral(" ...");
    return text;
}

} // namespace rq4x0sim
