/*
 * Asks a yes/no question on standard error, reads the reply from standard input, and words the
 * questions for an update and for a recovery. ask() arms a socket notifier and returns;
 * readInput() then gathers bytes in _line until a newline, the end of input or a read error, and
 * emits answered. A non-null _notifier means that a question is pending.
 */
#include "commandline/confirmation.h"

#include "firmware/catalogue.h"
#include "session/instrumentsession.h"

#include <unistd.h>

#include <cstdio>

void Confirmation::ask(const QString &question)
{
    std::fputs(question.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // A question withdrawn halfway through a line leaves its bytes here; they must not begin the
    // next answer.
    _line.clear();
    _notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &Confirmation::readInput);
}

void Confirmation::cancel()
{
    // Nothing is pending, either because nothing was asked or because readInput() has settled it:
    // no stray newline is printed.
    if (!_notifier)
        return;
    _notifier->setEnabled(false);
    _notifier.reset();
    // The cursor still stands after the question (and the terminal's "^C").
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

void Confirmation::readInput()
{
    char buffer[256];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
        _line.append(buffer, count);
        // Input can come in pieces, so an unfinished line waits for the next activation: "ye" and
        // then "s\n" make "yes".
        if (!_line.contains('\n'))
            return;
        _line.truncate(_line.indexOf('\n'));
    }
    // A line, the end of input or a read error: the question is settled. Without a typed line
    // the terminal's cursor still stands after the question.
    if (count <= 0) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    _notifier->setEnabled(false);
    // This runs inside the notifier's own signal, so deleting it here would destroy the sender in
    // mid-call. Releasing it leaves _notifier null, so a slot of answered may call ask() or
    // cancel() at once.
    _notifier.release()->deleteLater();
    // A "y" followed by the end of input without a newline is a no: the last read returned 0.
    emit answered(count > 0 && isYes(_line));
}

namespace {

const QString kStoppingCost = QStringLiteral(
        "Once it runs, a first Ctrl-C only warns; a second one stops it and leaves the instrument "
        "in its bootloader.\n");

QString imageLine(const FirmwareImage &image)
{
    return QStringLiteral("Image %1: %2 bytes, SHA-256 %3\n")
            .arg(image.label)
            .arg(image.size)
            .arg(image.sha256);
}

} // namespace

QString updateQuestion(const QList<const InstrumentSession *> &ready, const FirmwareImage &image)
{
    QString question = QStringLiteral("\nWarning: Update can't be stopped once started!\n");
    // One arg() call fills in all four texts, so a "%1" inside one of them is not taken for a
    // place marker.
    for (const InstrumentSession *session : ready)
        question += QStringLiteral("  %1  %2 %3, installed %4\n")
                            .arg(session->portName(), session->model(), session->serialNumber(),
                                 session->installedVersion());
    question += kStoppingCost + imageLine(image);
    question += ready.size() == 1
            ? QStringLiteral("Do you want to update to version %1? [y/N] ").arg(image.label)
            : QStringLiteral("Do you want to update these %1 instruments to version %2? [y/N] ")
                      .arg(ready.size())
                      .arg(image.label);
    return question;
}

QString recoveryQuestion(const QList<const InstrumentSession *> &ready, const FirmwareImage &image)
{
    QString question = QStringLiteral(
            "\nWarning: Recovery erases the flash and writes a whole image to whatever listens on "
            "these ports at the bootloader's 115200 baud. Use it only for an instrument that a "
            "failed or interrupted update left in its bootloader; if it fails or is stopped, the "
            "instrument stays there.\n");
    for (const InstrumentSession *session : ready)
        question += QStringLiteral("  %1  no firmware answers\n").arg(session->portName());
    question += kStoppingCost + imageLine(image);
    question += ready.size() == 1
            ? QStringLiteral("Do you want to write version %1 to this instrument? [y/N] ")
                      .arg(image.label)
            : QStringLiteral("Do you want to write version %1 to these %2 instruments? [y/N] ")
                      .arg(image.label)
                      .arg(ready.size());
    return question;
}

bool Confirmation::isYes(const QByteArray &answerLine)
{
    // A blank line is a no; " YES\r" becomes "yes".
    const QByteArray answer = answerLine.trimmed().toLower();
    return answer == "y" || answer == "yes";
}
