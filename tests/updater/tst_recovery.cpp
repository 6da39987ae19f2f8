// The recovery of an instrument left in its bootloader: the update sequence from update mode on,
// without the update request its firmware would have taken, to a restart into the new image.
#include "updatedriver.h"

#include <QFile>
#include <QtTest>

class Recovery : public QObject
{
    Q_OBJECT

private slots:
    void recovery_inBootloader_writesTheImageWithoutAnUpdateRequest();
};

void Recovery::recovery_inBootloader_writesTheImageWithoutAnUpdateRequest()
{
    rq4x0sim::Options options;
    options.paced = false;
    options.eraseTimeMs = 50;
    options.startInBootloader = true;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    run.updater.setTimingForTesting({ 30ms, 200ms, 10ms, 1500ms });
    run.seen.clear();

    run.updater.prepareRecovery();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
    QCOMPARE(run.names().count("updateCompleted"), 1);
    QCOMPARE(run.valuesOf("errorMessage"), QStringList());
    // The notifications of a preparation, then the bootloader entry as after the request.
    const QList<Notification> expectedStart {
        { "message", "Reading binary file info..." },
        { "updateModeOn", "true" },
        { "percent", "0.0" },
        { "currentStep", "1" },
        { "message", "Preparing for update..." },
        { "updateStarted", QString() },
    };
    QCOMPARE(run.seen.mid(0, expectedStart.size()), expectedStart);

    QFile image(SerialUpdater::_binaryFilesURL.at(0));
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(run.sim->receivedImage(), image.readAll());
    QTRY_COMPARE(run.sim->installedVersion(), QStringLiteral("1.0.6"));
    for (const rq4x0sim::LogEntry &entry : run.sim->log())
        QVERIFY(entry.direction != rq4x0sim::LogEntry::Direction::In
                || !entry.bytes.contains("<PROGRAM>"));
}

QTEST_GUILESS_MAIN(Recovery)
#include "tst_recovery.moc"
