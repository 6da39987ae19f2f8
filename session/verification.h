#pragma once

#include "session/outcome.h"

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
// `imageOption`: how the command names the image ("--firmware-file fw.rq4fw"); empty for
// "--firmware FIRMWARE".
QString notVerifiedNextStep(const QString &port, const QString &firmware,
                            const QString &imageOption = QString());

// The bench's words for an image that went in and was checked, without the instrument's word
// that it restarted. (The window says "Failed to restart instrument!"; at a bench the next step
// is what matters.)
QString restartNotConfirmedText();

// The wait for a restarted instrument to prove its update: what happened on the way, and how the
// wait ends when it answers or when the deadline passes.
class Comeback
{
public:
    struct Ending
    {
        Outcome outcome = Outcome::Success;
        QStringList errors; // for the user, in order
        QString message; // a progress text, for a verified instrument
    };

    // `installed`: the label just written; `serialBefore`: as identified before the update;
    // `restartAcknowledged`: the engine had the instrument's word that it restarted.
    void begin(const QString &installed, const QString &serialBefore, bool restartAcknowledged);
    bool restartAcknowledged() const { return _restartAcknowledged; }
    // An error while the instrument is away (a restarting USB instrument leaves the bus): worth
    // saying only if it stays away.
    void noteNoise(const QString &text) { _noise << text; }
    void noteOpenFailure(const QString &text) { _lastOpenFailure = text; }
    // Something answered the identification query since the restart.
    void noteAnswered() { _answered = true; }

    // Version and serial number were read back. Either is empty where it is not known (it came
    // in a reply that was not well-formed), for the reasons in `doubts`: an unknown version
    // proves nothing, and an unknown serial number is not compared.
    Ending judge(const QString &versionRead, const QString &serialRead,
                 const QStringList &doubts = {}) const;
    // Nothing proved the update within `deadline`; `model` is what answered the identification
    // query, `portOpen` whether the port is open now.
    Ending deadlinePassed(std::chrono::milliseconds deadline, const QString &model,
                          bool portOpen) const;

private:
    Ending unproved(QStringList errors) const;

    QString _installed;
    QString _serialBefore;
    bool _restartAcknowledged = true;
    bool _answered = false;
    QString _lastOpenFailure;
    QStringList _noise;
};
