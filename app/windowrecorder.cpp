/*
 * Turns the updater's signals into history rows. Reaching the Preparing step builds a record and
 * begins its row; the finished or refused signal then completes that record, or a fresh one where
 * none was begun, and hands it to the store. The flag _underWay decides which of the two applies,
 * so it is set as preparation starts and cleared at each end. The store is asked for again at each
 * write, and a failed write becomes a problem signal.
 */
#include "app/windowrecorder.h"

#include "app/windowoutcome.h"

#include "firmware/catalogue.h"
#include "history/historystore.h"
#include "serial/serialportio.h"
#include "session/outcome.h"
#include "updater/protocol.h"
#include "updater/serialupdater.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

QString loginName()
{
    // The effective user's account entry comes first; USER is the fallback and may be unset, which
    // leaves the name empty.
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

int blocks(qint64 bytes)
{
    // Rounds up, so a partial last block counts as one: one byte more than a full block gives 2,
    // and 0 bytes give 0.
    return int((bytes + Protocol::kBlockSize - 1) / Protocol::kBlockSize);
}

} // namespace

WindowRecorder::WindowRecorder(SerialPortIO &io, SerialUpdater &updater,
                               std::function<HistoryStore *(QString *error)> store, QObject *parent)
    : QObject(parent), _io(io), _updater(updater), _store(std::move(store))
{
    connect(&_updater, &SerialUpdater::currentStepChanged, this, &WindowRecorder::onStepChanged);
    connect(&_updater, &SerialUpdater::updateFinished, this,
            [this](const UpdateResult &result) { onEnded(result, false); });
    connect(&_updater, &SerialUpdater::updateRefused, this,
            [this](const UpdateResult &result) { onEnded(result, true); });
}

HistoryRecord WindowRecorder::unit() const
{
    HistoryRecord record;
    record.id = QUuid::createUuid();
    record.started = QDateTime::currentDateTimeUtc();
    record.host = QSysInfo::machineHostName();
    record.stationName = record.host;
    record.operatorName = loginName();
    record.command = QStringLiteral("window");
    record.port = _io.selectedPort();
    record.model = _updater.title();
    record.serial = _updater.tavrixSerialNum();
    record.versionBefore = _updater.embver();
    setFirmware(record, _updater.firmware());
    record.pace = _updater.pacing() == SerialUpdater::Pacing::Prompt ? QStringLiteral("prompt")
                                                                     : QStringLiteral("tick");
    record.programVersion = QCoreApplication::applicationVersion();
    return record;
}

// Preparing is entered, and this is told, before the update request is written.
void WindowRecorder::onStepChanged()
{
    // Later steps of the same update must not replace the record whose row is already begun.
    if (_underWay || _updater.currentStep() != SerialUpdater::Preparing)
        return;
    _underWay = true;
    _record = unit();
    QString error;
    HistoryStore *store = _store(&error);
    if (!store || !store->begin(_record, &error))
        emit problem(error);
    else
        emit recorded();
}

void WindowRecorder::onEnded(const UpdateResult &result, bool refused)
{
    // A refusal before Preparing has no record yet, so one is made here and its duration comes out
    // near zero.
    HistoryRecord record = _underWay ? _record : unit();
    _underWay = false;
    const Outcome outcome = windowOutcome(result);
    record.ended = QDateTime::currentDateTimeUtc();
    record.seconds = record.started.msecsTo(record.ended) / 1000.0;
    record.outcome = outcomeName(outcome);
    record.exitCode = exitCode(outcome);
    record.inBootloader = !refused && _updater.leftInBootloader();
    // As the window shows it: the label chosen stands for the version installed.
    if (outcome == Outcome::Success)
        record.versionAfter = record.firmwareLabel;
    // A refused update leaves the block counts, status byte and restart flag as the record's
    // defaults.
    if (!refused) {
        using O = UpdateResult::Outcome;
        const qint64 size = _updater.firmware().size;
        const bool statusGood = result.outcome == O::Succeeded
                || result.outcome == O::RestartNotConfirmed || result.outcome == O::RestartNotSent;
        const bool badStatus =
                result.outcome == O::Failed && result.reason == UpdateResult::Reason::BadStatus;
        record.blocksTotal = blocks(size);
        // Either status, good or bad, counts the whole image as echoed right; other endings count
        // only what bytesVerified covers.
        record.blocksEchoedRight =
                statusGood || badStatus ? blocks(size) : blocks(result.bytesVerified);
        if (statusGood) {
            record.statusByte = int(Protocol::TransferOk);
            record.restartAcknowledged = result.outcome == O::Succeeded;
        }
    }
    if (!result.error.isEmpty())
        record.errors << result.error;
    QString error;
    HistoryStore *store = _store(&error);
    if (!store || !store->finish(record, &error))
        emit problem(error);
    else
        emit recorded();
}
