// The image check before an update, in a program that carries no firmware images.
#include "updater/serialupdater.h"

#include <QSignalSpy>
#include <QtTest>

// Starts an update whose image cannot be opened and checks that it is refused with two error texts
// in order, without entering update mode or starting later.
class ImageCheck : public QObject
{
    Q_OBJECT

private slots:
    void missingImage_refusedBeforeUpdateMode();
};

void ImageCheck::missingImage_refusedBeforeUpdateMode()
{
    SerialUpdater updater;
    QStringList errors;
    connect(&updater, &SerialUpdater::errorMessageChanged, this,
            [&] { errors << updater.errorMessage(); });
    QSignalSpy started(&updater, &SerialUpdater::updateStarted);
    updater.setBinaryFileIndex(1);
    updater.prepareInstrument();
    QCOMPARE(errors,
             QStringList({ "Failed to open binary file",
                           "Update aborted: Failed to read binary file info!" }));
    QCOMPARE(updater.updateModeOn(), false);
    QCOMPARE(updater.currentStep(), SerialUpdater::NotUpdating);
    // Keeps the event loop running for a while, so that a start left waiting on a timer would
    // still be counted.
    QTest::qWait(700);
    QCOMPARE(started.count(), 0);
}

QTEST_GUILESS_MAIN(ImageCheck)
#include "tst_imagecheck.moc"
