/*
 * Stamps JSON objects and writes them one a line to a given stream or to the original standard
 * output. The constructor settles which, and after a taken-over stream is closed, further writes
 * do nothing.
 */
#include "reports/jsonlines.h"

#include "process/wallclock.h"

#include <QDateTime>
#include <QJsonDocument>

#include <unistd.h>

JsonLines::JsonLines(FILE *out) : _stream(out)
{
    _clock.start();
    if (_stream)
        return;
    // Text still buffered would otherwise come out after the switch, on standard error.
    std::fflush(stdout);
    const int json = ::dup(STDOUT_FILENO);
    if (json >= 0)
        _stream = ::fdopen(json, "w");
    if (_stream) {
        _ownsStream = true;
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    } else {
        // Not marked as owned, so close() only flushes it.
        _stream = stdout;
    }
}

JsonLines::~JsonLines()
{
    if (_stream)
        std::fflush(_stream);
}

void JsonLines::write(QJsonObject object)
{
    if (!_stream)
        return;
    // Seconds to two decimals: 1234 ms gives 123.4, rounded to 123, written as 1.23.
    object.insert("t", qRound(double(_clock.elapsed()) / 10.0) / 100.0);
    object.insert("time", isoWallClock(QDateTime::currentDateTime()));
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), _stream);
    std::fflush(_stream);
}

void JsonLines::note(const QString &text)
{
    write({ { "event", "note" }, { "text", text } });
}

void JsonLines::warning(const QString &text)
{
    write({ { "event", "warning" }, { "text", text } });
    std::fputs(qPrintable(text + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

void JsonLines::close()
{
    if (!_stream)
        return;
    std::fflush(_stream);
    if (_ownsStream) {
        std::fclose(_stream);
        _stream = nullptr;
        _ownsStream = false;
    }
}
