#include "session/verification.h"

#include "session/plaintext.h"

#include <QCoreApplication>

ComebackVerdict judgeComeback(const QString &installed, const QString &serialBefore,
                              const QString &versionRead, const QString &serialRead)
{
    ComebackVerdict verdict;
    if (versionRead != installed)
        verdict.errors << QStringLiteral("The instrument came back with version %1, not %2.")
                                  .arg(versionRead, installed);
    // Another serial number means another instrument answers on this port now.
    if (!serialBefore.isEmpty() && serialRead != serialBefore)
        verdict.errors << QStringLiteral("The instrument came back with serial number %1, not %2.")
                                  .arg(serialRead, serialBefore);
    verdict.verified = verdict.errors.isEmpty();
    return verdict;
}

QString comebackMissedText(std::chrono::milliseconds deadline, const QString &model,
                           const QString &openFailure)
{
    const QString bound = PlainText::duration(double(deadline.count()) / 1000.0);
    if (!model.isEmpty())
        return QStringLiteral("The %1 came back but did not report its version and serial number "
                              "within %2 of its restart.")
                .arg(model, bound);
    QString text =
            QStringLiteral("The instrument did not come back within %1 of its restart.").arg(bound);
    if (!openFailure.isEmpty())
        text += QStringLiteral(" Last attempt to open the port: ")
                + PlainText::oneLine(openFailure);
    return text;
}

QString notVerifiedNextStep(const QString &port, const QString &firmware,
                            const QString &imageOption)
{
    // The image may well have taken and the instrument only been slow to come back, so the first
    // step is to look, not to write it again.
    return QStringLiteral("To see whether the update took, run %1 info --port %2: if it reports "
                          "version %3, it did; otherwise run %1 update --port %2 %4 again "
                          "(power-cycle the instrument first if nothing answers).")
            .arg(QCoreApplication::applicationName(), port, firmware,
                 imageOption.isEmpty() ? QStringLiteral("--firmware ") + firmware : imageOption);
}

QString restartNotConfirmedText()
{
    return QStringLiteral("image written and verified, restart not confirmed: restart the "
                          "instrument by hand, then check its version");
}

void Comeback::begin(const QString &installed, const QString &serialBefore,
                     bool restartAcknowledged)
{
    *this = Comeback();
    _installed = installed;
    _serialBefore = serialBefore;
    _restartAcknowledged = restartAcknowledged;
}

Comeback::Ending Comeback::judge(const QString &versionRead, const QString &serialRead,
                                 const QStringList &doubts) const
{
    if (versionRead.isEmpty())
        return unproved(doubts);
    const ComebackVerdict verdict = judgeComeback(
            _installed, serialRead.isEmpty() ? QString() : _serialBefore, versionRead, serialRead);
    if (!verdict.verified)
        return unproved(doubts + verdict.errors);
    Ending ending;
    ending.errors = doubts;
    ending.message = _restartAcknowledged
            ? QStringLiteral("Verified: the instrument reports version %1.").arg(versionRead)
            : QStringLiteral("Verified: the instrument reports version %1, though it did not "
                             "acknowledge its restart.")
                      .arg(versionRead);
    return ending;
}

Comeback::Ending Comeback::deadlinePassed(std::chrono::milliseconds deadline, const QString &model,
                                          bool portOpen) const
{
    // What went wrong on the way is worth knowing once the instrument stayed away.
    QStringList errors = _noise;
    errors << comebackMissedText(deadline, _answered ? model : QString(),
                                 portOpen ? QString() : _lastOpenFailure);
    return unproved(errors);
}

// Without its acknowledged restart, an instrument that did not prove the update may simply not
// have restarted: the next step is a restart by hand.
Comeback::Ending Comeback::unproved(QStringList errors) const
{
    Ending ending;
    if (_restartAcknowledged) {
        ending.outcome = Outcome::NotVerified;
    } else {
        errors << restartNotConfirmedText();
        ending.outcome = Outcome::ManualRestart;
    }
    ending.errors = errors;
    return ending;
}
