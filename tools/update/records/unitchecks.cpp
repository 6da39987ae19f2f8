#include "records/unitchecks.h"

#include "session/instrumentsession.h"
#include "updater/protocol.h"

#include <QJsonValue>

namespace {

QJsonValue orNull(const std::optional<bool> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

UnitChecks unitChecks(const InstrumentSession &session)
{
    UpdateResult result;
    if (session.updateResult()) {
        result = *session.updateResult();
    } else {
        result.outcome = UpdateResult::Outcome::Failed;
        result.bytesVerified = session.bytesVerified();
    }
    using O = UpdateResult::Outcome;
    const auto blocks = [](qint64 bytes) {
        return int((bytes + Protocol::kBlockSize - 1) / Protocol::kBlockSize);
    };
    // Past the status byte: the image was in and reported good.
    const bool statusGood = result.outcome == O::Succeeded
            || result.outcome == O::RestartNotConfirmed || result.outcome == O::RestartNotSent;
    // A bad status byte came after the last block's echo had matched.
    const bool badStatus =
            result.outcome == O::Failed && result.reason == UpdateResult::Reason::BadStatus;
    // The engine counts on block boundaries, and at the image's end its size: a part of a block
    // is the image's short last block, echoed whole.
    UnitChecks checks;
    checks.blocksTotal = blocks(session.imageSize());
    checks.blocksEchoedRight =
            statusGood || badStatus ? checks.blocksTotal : blocks(result.bytesVerified);
    if (statusGood || badStatus)
        checks.statusGood = statusGood;
    if (statusGood) {
        checks.restartAcknowledged = result.outcome == O::Succeeded;
        checks.versionReadBack = session.installedVersion();
    }
    return checks;
}

QJsonObject checksJson(const UnitChecks &checks)
{
    const QJsonValue version = checks.versionReadBack && !checks.versionReadBack->isEmpty()
            ? QJsonValue(*checks.versionReadBack)
            : QJsonValue(QJsonValue::Null);
    return {
        { "blocksEchoed", checks.blocksEchoedRight },
        { "blocks", checks.blocksTotal },
        { "statusByte", orNull(checks.statusGood) },
        { "restartAcknowledged", orNull(checks.restartAcknowledged) },
        { "versionAfterRestart", version },
    };
}
