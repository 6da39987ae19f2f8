#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdio>

// A stream of JSON objects, one a line, each stamped with "t" (seconds since the stream began)
// and "time" (the wall clock, ISO 8601 with the offset from UTC), and flushed as it is written
// so that a reader sees each object as it happens.
class JsonLines
{
public:
    // Without `out`, takes over standard output: the objects go to the stream that was standard
    // output, and file descriptor 1 is pointed at standard error, so that the engine's own
    // diagnostic lines (XML reader errors, instrument error replies) cannot break the stream.
    // With `out`, the objects go there and standard output stays as it is.
    explicit JsonLines(FILE *out = nullptr);
    // Flushes; the stream stays open.
    ~JsonLines();
    JsonLines(const JsonLines &) = delete;
    JsonLines &operator=(const JsonLines &) = delete;

    void write(QJsonObject object);
    // What the run says about itself: a "note" object.
    void note(const QString &text);
    // What stopping costs: a "warning" object, and the text on standard error as well, for the
    // person who pressed Ctrl-C and reads no JSON.
    void warning(const QString &text);
    // Flushes and closes the stream taken over from standard output; a stream that was given, or
    // standard output itself where it could not be taken over, stays open.
    void close();

private:
    QElapsedTimer _clock;
    FILE *_stream = nullptr;
    bool _ownsStream = false;
};
