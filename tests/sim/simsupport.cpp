/*
 * Sets up a simulator for a test and plays the host against it. startInBootloader() chains the
 * start, the opening of the port and the switch of mode; after that ask() is the basic step,
 * writing a request and timing the reply from the port's chunks. runUpdate() and
 * expectedUpdateAnswers() cut the image into the same kBlockSize pieces in the same order, so
 * answer i belongs to request i. The simulator runs in the same event loop, so waits here must
 * keep that loop turning.
 */
#include "simsupport.h"

#include <QDeadlineTimer>
#include <QDebug>

using namespace rq4x0sim;

// The link lives in the caller's folder, so `dir` has to outlast the simulator that gets these
// options.
rq4x0sim::Options quickOptions(const QTemporaryDir &dir, const QString &name)
{
    Options options;
    options.linkPath = dir.filePath(name);
    options.paced = false;
    options.eraseTimeMs = 10;
    return options;
}

namespace {

// Works on its own copy and returns it, so the changes can be made inside the constructor's
// initializer, before the Simulator base exists.
rq4x0sim::Options adjusted(rq4x0sim::Options options,
                           const std::function<void(rq4x0sim::Options &)> &adjust)
{
    if (adjust)
        adjust(options);
    return options;
}

} // namespace

QuickSimulator::QuickSimulator(const std::function<void(Options &)> &adjust)
    : Simulator(adjusted(quickOptions(dir), adjust))
{ }

QByteArray whoQuery()
{
    return QByteArrayLiteral("<WHO>");
}

namespace {

// `inner` inside the model's envelope, the root in upper case as the program writes it.
QByteArray enveloped(const QString &model, const QByteArray &inner)
{
    // For "RQ460" and "?" the result is "<RQ460>?</RQ460>".
    const QByteArray root = model.toLatin1();
    return '<' + root + '>' + inner + "</" + root + '>';
}

} // namespace

QByteArray versionQuery(const QString &model)
{
    return enveloped(model, "<VER>?</VER>") + '\n';
}

QByteArray serialQuery(const QString &model)
{
    return enveloped(model, "<SERIALNUM>?</SERIALNUM>") + '\n';
}

QByteArray rootQuery(const QString &model)
{
    return enveloped(model, "?") + '\n';
}

QByteArray programRequest(const QString &model)
{
    // Unlike the three queries above, this request ends without a line feed.
    return enveloped(model, "<PROGRAM>TRUE</PROGRAM>");
}

QByteArray lengthText(qsizetype size)
{
    // The closing colon marks the end of the number: 1300 gives "DATA:1300:".
    return "DATA:" + QByteArray::number(size) + ':';
}

bool startAndOpen(Simulator &sim, RawPort &port, int baud, int stopBits)
{
    QString error;
    if (!sim.start(&error)) {
        qWarning() << "simulator:" << error;
        return false;
    }
    if (!port.open(sim.portPath(), baud, stopBits)) {
        qWarning() << "port:" << port.error();
        return false;
    }
    return true;
}

bool enterBootloader(Simulator &sim, RawPort &port, const QString &model)
{
    if (!port.write(programRequest(model)))
        return false;
    // Watches the simulator's mode rather than the port; each spin() gives the simulator time to
    // read the request and switch.
    QDeadlineTimer deadline(kReplyTimeoutMs);
    while (sim.mode() != Simulator::Mode::Bootloader && !deadline.hasExpired())
        spin(5);
    // The loop may also have ended on the deadline, so the mode is tested again; the host changes
    // speed only after a real switch.
    return sim.mode() == Simulator::Mode::Bootloader && port.setLine(kBootloaderBaud);
}

bool startInBootloader(Simulator &sim, RawPort &port, const QString &model)
{
    return startAndOpen(sim, port) && enterBootloader(sim, port, model);
}

Answer ask(RawPort &port, const QByteArray &request, qsizetype expected, int timeoutMs)
{
    // Only the chunk list is reset. Bytes still buffered from an earlier exchange would come first
    // in this answer.
    port.clearChunks();
    const qint64 sentAt = port.elapsedMs();
    Answer answer;
    if (!port.write(request))
        return answer;
    answer.bytes = port.read(expected, timeoutMs);
    // Listening on after the expected bytes makes an answer that is too long show up in the
    // caller's comparison.
    answer.bytes += port.readFor(kSettleMs);
    const auto chunks = port.chunks();
    if (!chunks.isEmpty())
        answer.firstByteAfterMs = chunks.constFirst().atMs - sentAt;
    // With the request at 10 ms and chunks at 12, 15 and 40, the first byte came after 2 ms and
    // the largest gap is 25.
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
    // Stops at the shorter list, so cutting `expected` short ends the exchange after that step.
    for (qsizetype i = 0; i < requests.size() && i < expected.size(); ++i) {
        // The updater writes the length command and its text one right after the other.
        if (expected.at(i).first == QLatin1String("length"))
            port.write(QByteArray(1, LengthCommand));
        // A step with an empty answer still asks for one byte, so a reply that should not come is
        // caught within kSilenceMs.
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
        // With 512-byte blocks, 1300 bytes start blocks at 0, 512 and 1024, and the last carries
        // the status. An image of 1024 ends with the block at 512, with no empty one after it. An
        // empty image gives no block and so no status.
        const bool last = start + kBlockSize >= image.size();
        answers.append(
                { QStringLiteral("block %1").arg(start / kBlockSize)
                          + (last ? QStringLiteral(" + status") : QString()),
                  image.mid(start, kBlockSize) + (last ? QByteArray(1, StatusOk) : QByteArray()) });
    }
    answers.append({ QStringLiteral("restart"), QByteArray(1, RestartAck) });
    return answers;
}

bool beginTransfer(RawPort &port, qsizetype imageSize)
{
    // The answers are dropped unchecked and no erase is sent; a test that depends on either has to
    // do it itself.
    ask(port, QByteArray(1, SyncCommand), 1);
    if (!port.write(QByteArray(1, LengthCommand)))
        return false;
    ask(port, lengthText(imageSize), 1);
    ask(port, QByteArray(1, DataCommand), 1);
    return true;
}
