#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <optional>

// What the program saw on one instrument's port, kept so that a failure seen in the field can be
// looked at byte by byte and played again by the simulator (`rq4x0-sim --replay`): every byte
// each way with its time, the line speed, opens, failed opens, closes and losses, DTR, the
// update's steps, what the instrument said it is and how the run ended. sim/README.md describes
// the format: JSON lines after a header line, times in microseconds since the capture began.
//
// Each line goes to the file in one write as it happens, so a crash leaves a readable beginning.
// A capture is evidence, not part of the update: a line the disk cannot take stops the capture
// (the line's part that did go out is cut back, so every line stays whole) and is reported
// through problem(); it never stops the update.
class PortCapture
{
public:
    static constexpr int kFormat = 1;
    // Bytes of one `write` or `read` line; more are split over several lines of the same time.
    static constexpr int kMaxBytesPerLine = 4096;

    struct Header
    {
        QString program; // "rq4x0-update", "rq4x0-updater"
        QString version; // the program's
        QString command; // "info", "update", "recover", "station", "window"
        QString port; // as given
        QString model; // empty: not known yet
        QString serialNumber;
    };

    // Text from outside (a slot's name, the serial number an instrument sent) made fit for a
    // part of a capture's file name: only [A-Za-z0-9._-] stay, anything else becomes '_', at
    // most kMaxNamePartCharacters of them, and no leading dots, so nothing of it can name
    // another folder or hide the file; "unknown" for empty text.
    static constexpr int kMaxNamePartCharacters = 40;
    static QString fileNamePart(const QString &text);
    // The start of a capture in a file name: "20270102T101500Z" (UTC).
    static QString fileTimePart(const QDateTime &time);

    PortCapture() = default;
    ~PortCapture();
    PortCapture(const PortCapture &) = delete;
    PortCapture &operator=(const PortCapture &) = delete;

    // Creates or empties `path` and writes the header; the clock starts here. Only a regular
    // file is taken: a FIFO, a device (the instrument's port among them) or a folder is refused
    // at once and never waited on. False with the reason in `error`.
    bool open(const QString &path, const Header &header, QString *error);
    bool isOpen() const { return _fd >= 0; }
    QString path() const { return _path; }
    // Moves the file to `path` (in the same folder, say, once the serial number is known);
    // false with the reason in `error`, the capture going on under its old name.
    bool rename(const QString &path, QString *error);
    // Why lines stopped going out, or empty while they still do.
    QString problem() const { return _problem; }
    qint64 elapsedUs() const;

    // The port's side.
    void opened(const QString &port, int baud);
    void openFailed(const QString &port, int baud, const QString &error);
    void absent(const QString &port);
    void baudChanged(int baud);
    void dataTerminalReady(bool on);
    void wrote(const QByteArray &bytes);
    void received(const QByteArray &bytes);
    void closed();
    void lost();

    // The program's side.
    void step(const QString &name, std::optional<int> block = std::nullopt);
    // Empty values are written as unknown (null).
    void instrument(const QString &model, const QString &serialNumber, const QString &version);
    void note(const QString &text);
    // The last line: the outcome's name as --json gives it, the exit code (none for the window)
    // and the error texts shown. Closes the file.
    void end(const QString &outcome, std::optional<int> exitCode, const QStringList &texts);

private:
    // `fields` is the rest of a JSON object after `"t":..,"event":"..."`, starting with a comma
    // or empty.
    void event(const char *kind, const QByteArray &fields = QByteArray());
    void bytes(const char *kind, const QByteArray &bytes);
    void writeLine(const QByteArray &line);
    void close();

    int _fd = -1;
    QString _path;
    QString _problem;
    QElapsedTimer _clock;
    qint64 _lastTimeUs = 0;
};
