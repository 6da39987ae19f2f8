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

QList<QPair<QString, Answer>> runUpdate(RawPort &port, const QByteArray &image, int timeoutMs)
{
    QList<QPair<QString, Answer>> answers;
    answers.append({ QStringLiteral("sync"), ask(port, QByteArray(1, SyncCommand), 1, timeoutMs) });
    answers.append(
            { QStringLiteral("erase"), ask(port, QByteArray(1, EraseCommand), 1, timeoutMs) });
    // The updater writes the length command and its text one right after the other.
    port.write(QByteArray(1, LengthCommand));
    answers.append({ QStringLiteral("length"), ask(port, lengthText(image.size()), 1, timeoutMs) });
    answers.append({ QStringLiteral("data-command"),
                     ask(port, QByteArray(1, DataCommand), 1, timeoutMs) });
    for (qsizetype start = 0; start < image.size(); start += kBlockSize) {
        const QByteArray block = image.mid(start, kBlockSize);
        const bool last = start + kBlockSize >= image.size();
        const QString name = QStringLiteral("block %1").arg(start / kBlockSize)
                + (last ? QStringLiteral(" + status") : QString());
        answers.append({ name, ask(port, block, block.size() + (last ? 1 : 0), timeoutMs) });
    }
    answers.append(
            { QStringLiteral("restart"), ask(port, QByteArray(1, RestartCommand), 1, timeoutMs) });
    return answers;
}

QList<QPair<QString, QByteArray>> expectedUpdateAnswers(const QByteArray &image)
{
    QList<QPair<QString, QByteArray>> answers {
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
