#pragma once

// What several simulator tests share: quick options and a simulator that runs on them in a folder
// of its own, the host's port opened on it, the request texts as the program sends them, and a
// host that drives a bootloader exchange one step at a time.

#include "rawport.h"

#include "sim/simulator.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <functional>

constexpr int kSettleMs = 20; // after an answer: anything extra that follows at once

// Unpaced, with a short erase, on a link of its own in `dir`.
rq4x0sim::Options quickOptions(const QTemporaryDir &dir,
                               const QString &name = QStringLiteral("ttyRQ"));

namespace detail {
// A base of its own, listed first: the folder exists before the simulator takes its link path,
// and outlives it.
struct OwnFolder
{
    QTemporaryDir dir;
};
} // namespace detail

// A simulator with quickOptions() in a folder of its own that goes with it; `adjust` changes
// the options before the simulator takes them.
class QuickSimulator : private detail::OwnFolder, public rq4x0sim::Simulator
{
public:
    explicit QuickSimulator(const std::function<void(rq4x0sim::Options &)> &adjust = {});
};

// Requests as the program sends them, for `model` "RQ460" or "RQ410".
QByteArray whoQuery();
QByteArray versionQuery(const QString &model = QStringLiteral("RQ460"));
QByteArray serialQuery(const QString &model = QStringLiteral("RQ460"));
QByteArray rootQuery(const QString &model = QStringLiteral("RQ460"));
QByteArray programRequest(const QString &model = QStringLiteral("RQ460"));
QByteArray lengthText(qsizetype size); // "DATA:n:"

// Starts `sim` and opens `port` on it at `baud`; says why on the test's output when either fails.
bool startAndOpen(rq4x0sim::Simulator &sim, RawPort &port, int baud = 9600, int stopBits = 1);

// The instrument switched to its bootloader and the host line reset to its settings.
bool enterBootloader(rq4x0sim::Simulator &sim, RawPort &port,
                     const QString &model = QStringLiteral("RQ460"));
// startAndOpen() at the query speed, then enterBootloader().
bool startInBootloader(rq4x0sim::Simulator &sim, RawPort &port,
                       const QString &model = QStringLiteral("RQ460"));

struct Answer
{
    QByteArray bytes;
    qint64 firstByteAfterMs = -1; // from the request to the first byte; -1: nothing came
    qint64 largestGapMs = 0; // between two arrivals
};

// Writes `request` and collects what comes back: up to `expected` bytes or until the time is up,
// then whatever follows within kSettleMs.
Answer ask(RawPort &port, const QByteArray &request, qsizetype expected,
           int timeoutMs = kReplyTimeoutMs);

using NamedAnswers = QList<QPair<QString, QByteArray>>;

// The answers of an update that goes right, by step name: "sync", "erase", "length",
// "data-command", "block 0", "block 1", ..., the last block as "block N + status" (its echo and
// the status byte come together), "restart".
NamedAnswers expectedUpdateAnswers(const QByteArray &image);

// The bootloader side of an update, from sync to restart, the way the updater runs it: each
// command and block only after the previous answer. Each step waits for as many bytes as
// `expected` gives it (an empty answer: kSilenceMs), so a shortened answer costs no timeout.
QList<QPair<QString, Answer>> runUpdate(RawPort &port, const QByteArray &image,
                                        const NamedAnswers &expected);
QList<QPair<QString, Answer>> runUpdate(RawPort &port, const QByteArray &image);

// Sync, length and data command for an image of `imageSize` bytes, their answers read and let
// go: the bootloader then waits for the first block. False when the length command could not be
// written.
bool beginTransfer(RawPort &port, qsizetype imageSize);
