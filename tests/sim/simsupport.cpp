#include "simsupport.h"

using namespace rq4x0sim;

rq4x0sim::Options quickOptions(const QTemporaryDir &dir, const QString &name)
{
    Options options;
    options.linkPath = dir.filePath(name);
    options.paced = false;
    options.eraseTimeMs = 10;
    return options;
}

QByteArray whoQuery()
{
    return QByteArrayLiteral("<WHO>");
}

QByteArray versionQuery(const QString &model)
{
    const QByteArray root = model.toLatin1();
    return '<' + root + "><VER>?</VER></" + root + ">\n";
}

QByteArray serialQuery(const QString &model)
{
    const QByteArray root = model.toLatin1();
    return '<' + root + "><SERIALNUM>?</SERIALNUM></" + root + ">\n";
}

QByteArray rootQuery(const QString &model)
{
    const QByteArray root = model.toLatin1();
    return '<' + root + ">?</" + root + ">\n";
}

QByteArray programRequest(const QString &model)
{
    const QByteArray root = model.toLatin1();
    return '<' + root + "><PROGRAM>TRUE</PROGRAM></" + root + '>';
}

QByteArray lengthText(qsizetype size)
{
    return "DATA:" + QByteArray::number(size) + ':';
}

Answer ask(RawPort &port, const QByteArray &request, qsizetype expected, int timeoutMs)
{
    port.clearChunks();
    const qint64 sentAt = port.elapsedMs();
    Answer answer;
    if (!port.write(request))
        return answer;
    answer.bytes = port.read(expected, timeoutMs);
    answer.bytes += port.readFor(kSettleMs);
    const auto chunks = port.chunks();
    if (!chunks.isEmpty())
        answer.firstByteAfterMs = chunks.constFirst().atMs - sentAt;
    for (qsizetype i = 1; i < chunks.size(); ++i)
        answer.largestGapMs = qMax(answer.largestGapMs, chunks.at(i).atMs - chunks.at(i - 1).atMs);
    return answer;
}

QList<QPair<QString, Answer>> runUpdate(RawPort &port, const QByteArray &image,
                                        const NamedAnswers &expected)
{
    QList<QByteArray> requests { QByteArray(1, SyncCommand), QByteArray(1, EraseCommand),
                                 lengthText(image.size()), QByteArray(1, DataCommand) };
    for (qsizetype start = 0; start < image.size(); start += kBlockSize)
        requests.append(image.mid(start, kBlockSize));
    requests.append(QByteArray(1, RestartCommand));

    QList<QPair<QString, Answer>> answers;
    for (qsizetype i = 0; i < requests.size() && i < expected.size(); ++i) {
        // The updater writes the length command and its text one right after the other.
        if (expected.at(i).first == QLatin1String("length"))
            port.write(QByteArray(1, LengthCommand));
        const qsizetype size = expected.at(i).second.size();
        answers.append({ expected.at(i).first,
                         ask(port, requests.at(i), qMax<qsizetype>(size, 1),
                             size > 0 ? kReplyTimeoutMs : kSilenceMs) });
    }
    return answers;
}

QList<QPair<QString, Answer>> runUpdate(RawPort &port, const QByteArray &image)
{
    return runUpdate(port, image, expectedUpdateAnswers(image));
}

NamedAnswers expectedUpdateAnswers(const QByteArray &image)
{
    NamedAnswers answers {
        { QStringLiteral("sync"), QByteArray(1, SyncAck) },
        { QStringLiteral("erase"), QByteArray(1, EraseAck) },
        { QStringLiteral("length"), QByteArray(1, LengthAck) },
        { QStringLiteral("data-command"), QByteArray(1, DataAck) },
    };
    for (qsizetype start = 0; start < image.size(); start += kBlockSize) {
        const bool last = start + kBlockSize >= image.size();
        answers.append(
                { QStringLiteral("block %1").arg(start / kBlockSize)
                          + (last ? QStringLiteral(" + status") : QString()),
                  image.mid(start, kBlockSize) + (last ? QByteArray(1, StatusOk) : QByteArray()) });
    }
    answers.append({ QStringLiteral("restart"), QByteArray(1, RestartAck) });
    return answers;
}
