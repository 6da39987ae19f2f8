#pragma once

// What several simulator tests share: quick options, the request texts as the program sends
// them, and a host that drives a bootloader exchange one step at a time.

#include "rawport.h"

#include "sim/simulator.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

constexpr int kSettleMs = 20; // after an answer: anything extra that follows at once

// Unpaced, with a short erase, on a link of its own in `dir`.
rq4x0sim::Options quickOptions(const QTemporaryDir &dir,
                               const QString &name = QStringLiteral("ttyRQ"));

// Requests as the program sends them, for `model` "RQ460" or "RQ410".
QByteArray whoQuery();
QByteArray versionQuery(const QString &model = QStringLiteral("RQ460"));
QByteArray serialQuery(const QString &model = QStringLiteral("RQ460"));
QByteArray rootQuery(const QString &model = QStringLiteral("RQ460"));
QByteArray programRequest(const QString &model = QStringLiteral("RQ460"));
QByteArray lengthText(qsizetype size); // "DATA:n:"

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
