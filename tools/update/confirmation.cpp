#include "confirmation.h"

#include <unistd.h>

#include <cstdio>

void Confirmation::ask(const QString &question)
{
    std::fputs(question.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // Drops the part of a line typed before an earlier question was cancelled, so it cannot join
    // this answer.
    _line.clear();
    _notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &Confirmation::readInput);
}

void Confirmation::cancel()
{
    // After an answer there is nothing to withdraw, so no stray line break is printed.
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
        // Input can come in pieces: "ye" waits here until "s" and the line break complete it.
        if (!_line.contains('\n'))
            return;
        // Whatever follows the first line break in the same read is discarded, not kept for a
        // later question.
        _line.truncate(_line.indexOf('\n'));
    }
    // A line, the end of input or a read error: the question is settled. Without a typed line
    // the terminal's cursor still stands after the question.
    if (count <= 0) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    _notifier->setEnabled(false);
    // This runs inside the notifier's own signal, so it may not be deleted here. Releasing it
    // before answered is emitted leaves _notifier empty, and a slot can call ask() again.
    _notifier.release()->deleteLater();
    // A "y" cut off by the end of input, without a line break, counts as no.
    emit answered(count > 0 && isYes(_line));
}

bool Confirmation::isYes(const QByteArray &answerLine)
{
    // Trimming also removes a carriage return: " Yes\r" is a yes, while "yep" and an empty line
    // are a no.
    const QByteArray answer = answerLine.trimmed().toLower();
    return answer == "y" || answer == "yes";
}
