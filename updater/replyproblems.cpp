/*
 * Turns a failed reply into the texts shown for it and limits how often they are said. The two
 * free functions build a ReplyProblem, whose key marks its kind. note() returns the text for a
 * kind's first occurrence and only counts later ones; close() returns the counted texts and
 * empties the list.
 */
#include "updater/replyproblems.h"

#include <QObject>
#include <QXmlStreamReader>

namespace {

// The reader's words for its errors are its own names; these are the instrument's reply's.
struct ReaderWords
{
    QXmlStreamReader::Error error;
    const char *key;
    const char *phrase;
    const char *counted;
};

constexpr ReaderWords kReaderWords[] = {
    { QXmlStreamReader::NotWellFormedError, "QXmlStreamReader::NotWellFormedError",
      "a reply that is not well-formed XML", "replies that are not well-formed XML" },
    { QXmlStreamReader::PrematureEndOfDocumentError,
      "QXmlStreamReader::PrematureEndOfDocumentError", "a reply that ends before it is complete",
      "replies that end before they are complete" },
    { QXmlStreamReader::UnexpectedElementError, "QXmlStreamReader::UnexpectedElementError",
      "a reply with an unexpected element", "replies with an unexpected element" },
    { QXmlStreamReader::CustomError, "QXmlStreamReader::CustomError",
      "a reply that the XML reader refused", "replies that the XML reader refused" },
};

} // namespace

ReplyProblem readerProblem(int error)
{
    // These defaults stand for any code without a row above; such codes share one key, so they
    // count as one kind.
    const char *key = "QXmlStreamReader::Unknown Error!";
    const char *phrase = "a reply that could not be read as XML";
    const char *counted = "replies that could not be read as XML";
    for (const ReaderWords &words : kReaderWords) {
        if (words.error == error) {
            key = words.key;
            phrase = words.phrase;
            counted = words.counted;
        }
    }
    // Both arguments go in by one arg() call, so the literal %1 survives for close() to fill;
    // chained calls would overwrite it.
    return { key, QString::fromLatin1(phrase),
             QObject::tr("The instrument sent %1.").arg(QString::fromLatin1(phrase)),
             QObject::tr("The instrument sent %1 %2.")
                     .arg(QStringLiteral("%1"), QString::fromLatin1(counted)) };
}

ReplyProblem errorReplyProblem(const QByteArray &line)
{
    const QString text = QString::fromLatin1(line);
    return { line, QObject::tr("an error reply (%1)").arg(text), text,
             QObject::tr("%1 (%2 replies)").arg(text, QStringLiteral("%1")) };
}

QString ReplyProblems::note(const ReplyProblem &problem)
{
    for (Seen &seen : _seen) {
        // The key alone decides, so the first problem's texts are kept for the whole kind.
        if (seen.problem.key == problem.key) {
            ++seen.times;
            return {};
        }
    }
    _seen.append({ problem, 1 });
    return problem.once;
}

QStringList ReplyProblems::close()
{
    QStringList lines;
    // Three malformed replies give "The instrument sent 3 replies that are not well-formed XML.";
    // a single one adds nothing.
    for (const Seen &seen : std::as_const(_seen))
        if (seen.times > 1)
            lines << seen.problem.counted.arg(seen.times);
    _seen.clear();
    return lines;
}
