// A station given a firmware package, in-process against a simulated production line: each unit
// is checked against the package once identified, and a unit of another model is recorded as
// such, not updated, and its slot arms again for the next.
#include "sim/firmwareimage.h"
#include "sim/line.h"
#include "station/station.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Test data columns hold their values by meta type, which the Outcome column below relies on.
Q_DECLARE_METATYPE(Outcome)

using namespace std::chrono_literals;

namespace {

// The station needs a reporter, but this test takes its results from endings() and exitCode()
// afterwards, so every callback does nothing.
class SilentReporter : public StationReporter
{
public:
    void slotChanged(const SlotView &, const StationCounts &, double) override { }
    void sessionEvent(const SlotView &, const InstrumentSession &, const SessionEvent &) override {
    }
    void unitEnded(const SlotView &, const QJsonObject &) override { }
    void note(const QString &) override { }
    void finish(const StationCounts &, const QList<UnitEnding> &) override { }
};

// A package as readPackage() gives one that passed its own checks: the station takes it as such.
FirmwarePackage packageFor(const QStringList &models, const QString &version)
{
    // The size and SHA-256 are computed from the generated image, so manifest and image agree
    // whatever version is passed in. No package file is written: the path only supplies the name
    // that the unit records are later expected to carry.
    FirmwarePackage package;
    package.path = QStringLiteral("fw.rq4fw");
    package.image = rq4x0sim::makeFirmwareImage(146656, version.toLatin1(), 3);
    package.manifest.models = models;
    package.manifest.version = version;
    package.manifest.image = QStringLiteral("fw.bin");
    package.manifest.size = package.image.size();
    package.manifest.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(package.image, QCryptographicHash::Sha256).toHex());
    package.signerKeyId = QStringLiteral("3E28A7395D430A63");
    return package;
}

// Keeps the event loop running while it waits, and returns false if the condition has not come
// true in time.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

} // namespace

class StationPackageTest : public QObject
{
    Q_OBJECT

private slots:
    void eachUnit_checkedAgainstThePackage_data();
    void eachUnit_checkedAgainstThePackage();
};

// Each row pairs the models the package names with the ending expected for both units and the
// number of images each should have installed: 1 for RQ-460, 0 for RQ-410.
void StationPackageTest::eachUnit_checkedAgainstThePackage_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("imagesInstalled");

    QTest::newRow("its model") << QStringList { "RQ-460" } << Outcome::Success << 1;
    QTest::newRow("another model") << QStringList { "RQ-410" } << Outcome::WrongModel << 0;
}

// Sends two units through one slot with the same package, then compares what the station recorded
// with what the simulated units saw themselves.
void StationPackageTest::eachUnit_checkedAgainstThePackage()
{
    QFETCH(QStringList, models);
    QFETCH(Outcome, outcome);
    QFETCH(int, imagesInstalled);

    QTemporaryDir dir;
    rq4x0sim::LineOptions line;
    line.unit.paced = false;
    line.unit.eraseTimeMs = 100;
    line.unit.linkPath = dir.filePath("slot");
    line.unit.serialNumber = QStringLiteral("46300000");
    line.units = 2;
    line.plugPauseMs = 50;
    line.abandonMs = 1000;
    rq4x0sim::Line units(line);

    StationOptions options;
    options.slotPaths = { line.unit.linkPath };
    options.package = packageFor(models, QStringLiteral("1.0.7"));
    // Starts from the default timing and shortens four waits, so that two whole sessions fit in a
    // quick test.
    SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
    timing.receiveTick = 5ms;
    timing.echoQuietGap = 5ms;
    timing.stepDelay = 50ms;
    timing.commandRetrySleep = 5ms;
    options.timingForTesting = timing;
    SilentReporter reporter;
    Station station(options, reporter);
    station.start();
    QVERIFY(units.start());
    QVERIFY(waitUntil([&] { return units.isFinished(); }, 120000));
    // Arming is stopped only after the line has finished with both units; stopped sooner, the slot
    // might not take the second. The station is then given up to 30 s to finish.
    station.stopArming(QString());
    QVERIFY(waitUntil([&] { return station.isFinished(); }, 30000));

    // Both units went through the slot, one after the other: the slot armed again.
    const QList<rq4x0sim::UnitRecord> records = units.records();
    // Both list sizes are checked before the loop, which indexes the two lists up to 1.
    QCOMPARE(records.size(), 2);
    const QList<UnitEnding> endings = station.endings();
    QCOMPARE(endings.size(), 2);
    for (int u = 0; u < 2; ++u) {
        // Endings and line records share an index, so this also proves that the units were
        // recorded in the order they were plugged in.
        QCOMPARE(endings[u].serial, records[u].serialNumber);
        QCOMPARE(endings[u].outcome, outcome);
        QCOMPARE(records[u].imagesInstalled, imagesInstalled);
        QCOMPARE(endings[u].record.value("outcome").toString(), outcomeName(outcome));
        QCOMPARE(endings[u].record.value("firmwareFile").toString(), QStringLiteral("fw.rq4fw"));
        QCOMPARE(endings[u].record.value("signerKeyId").toString(),
                 QStringLiteral("3E28A7395D430A63"));
        // After an update the unit must hold exactly the package's image, byte for byte. With 0
        // images expected, its version must be the same as before the session.
        if (imagesInstalled)
            QCOMPARE(records[u].lastImage, options.package->image);
        else
            QCOMPARE(records[u].versionAfter, records[u].versionBefore);
    }
    // Both units end alike, so the station's exit code must be the one for that outcome; a run of
    // nothing but wrong models does not exit as a success.
    QCOMPARE(station.exitCode(), exitCode(outcome));
}

QTEST_MAIN(StationPackageTest)
#include "tst_stationpackage.moc"
