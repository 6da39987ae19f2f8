#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// Whether the firmware just installed runs: after "Update completed!" the instrument restarts,
// and the tool reconnects at the query speed and asks for version and serial number as the
// window does. Only an answer with the version installed proves the update.

// From the restart acknowledgement: how long the instrument has to come back and answer. A USB
// instrument drops off the bus while it restarts and comes back as a new device.
constexpr std::chrono::milliseconds kComebackDeadline { 20000 };
// Between one failed chain of open attempts and the next while waiting.
constexpr std::chrono::milliseconds kReopenPause { 1000 };

struct ComebackVerdict
{
    bool verified = false;
    QStringList errors; // why not, for the user
};

// `installed`: the label just written; `serialBefore`: the serial number identified before
// the update (empty when there was none, as for a recovery); the other two as read back.
ComebackVerdict judgeComeback(const QString &installed, const QString &serialBefore,
                              const QString &versionRead, const QString &serialRead);

// Why nothing proved the update within the deadline. `model`: what answered the identification
// query, if anything did; `openFailure`: the last failed open's text, if the port never opened.
QString comebackMissedText(std::chrono::milliseconds deadline, const QString &model,
                           const QString &openFailure);

// What a technician does about an instrument that was not verified on `port` after `firmware` was
// written: ask it what it runs, and update it again unless that is the version written.
QString notVerifiedNextStep(const QString &port, const QString &firmware);
