#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What was wrong with a reply of the instrument, in words for the person at the bench: a reply the
// XML reader stopped in, or an error reply. The window's diagnostics print the reader's own line
// for it (`key`); callers that report per port say it in words.
struct ReplyProblem
{
    QByteArray key; // tells one kind from another; the line the window prints for it
    QString phrase; // what the reply was: "a reply that is not well-formed XML"
    QString once; // said as it first happens
    QString counted; // said once more at the end, with %1 the number of replies that had it
};

// A reply the XML reader stopped in with `error`, a QXmlStreamReader::Error.
ReplyProblem readerProblem(int error);
// An error reply, by the window's line for it: "RQ460_ERROR!!!".
ReplyProblem errorReplyProblem(const QByteArray &line);

// The problems of one step, each kind said once as it first happens and, if it came again, once
// more with its count as the step closes: a flood of bad replies makes two lines, not thousands.
class ReplyProblems
{
public:
    // A reply had `problem`: its words if it is the first of its kind since the step began,
    // else nothing.
    QString note(const ReplyProblem &problem);
    // The step is over: the counted words of each kind that came more than once, in the order
    // first seen. The next step starts with none.
    QStringList close();

private:
    struct Seen
    {
        ReplyProblem problem;
        qsizetype times = 0;
    };
    QList<Seen> _seen;
};
