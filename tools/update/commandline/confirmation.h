#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

class InstrumentSession;
struct FirmwareImage;

// Asks a yes/no question on the terminal without stopping the event loop: the instruments keep
// their ports and timers running while the user reads. Anything but "y" or "yes" is a no, and
// so is the end of input.
class Confirmation : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The question goes to standard error, so that standard output keeps only the results.
    void ask(const QString &question);
    // Withdraws a pending question without an answer; `answered` does not follow.
    void cancel();

    static bool isYes(const QByteArray &answerLine);

signals:
    void answered(bool yes);

private:
    void readInput();

    std::unique_ptr<QSocketNotifier> _notifier;
    QByteArray _line;
};

// The questions asked before writing `image` to the instruments that are `ready`: what is on
// each port, what is at stake, the image's size and checksum.
QString updateQuestion(const QList<const InstrumentSession *> &ready, const FirmwareImage &image);
QString recoveryQuestion(const QList<const InstrumentSession *> &ready, const FirmwareImage &image);
