// A whole update of each embedded image against the simulator on a pseudo-terminal at real line
// timing: the first at the program's own pacing (about two and a half minutes), the second at a
// short receive tick, which changes when the echoes are judged but not what the window sees.
#include "updatedriver.h"

#include <QFile>
#include <QtTest>

class FullUpdate : public QObject
{
    Q_OBJECT

private slots:
    void update_wholeImage_data();
    void update_wholeImage();
};

static QString fraction(qint64 verified, qint64 total)
{
    return QString::number(float(double(verified) / double(total)), 'g', 6);
}

// The notifications the window sees during a successful update, in order.
static QList<Notification> expectedNotifications(qint64 size)
{
    QList<Notification> n;
    auto add = [&](const char *name, const QString &value = QString()) {
        n.append({ QString::fromLatin1(name), value });
    };
    add("message", "Reading binary file info...");
    add("updateModeOn", "true");
    add("percent", "0.0");
    add("currentStep", "1");
    add("message", "Preparing for update...");
    add("updateStarted");
    add("percent", "0.0");
    add("message", "Syncing baud rate...");
    add("currentStep", "2");
    add("message", "Erasing flash...");
    add("currentStep", "3");
    add("currentStep", "4");
    add("message", "Sending update file info...");
    add("currentStep", "5");
    add("message", "Updating firmware...");
    add("currentStep", "6");
    add("message", QStringLiteral("Sent 0 out of %1 bytes. ").arg(size));
    for (qint64 offset = 512; offset < size; offset += 512) {
        add("percent", fraction(offset, size));
        add("message", QStringLiteral("Sent %1 out of %2 bytes. ").arg(offset).arg(size));
    }
    add("percent", fraction(size + 1, size)); // the status byte counts too
    add("message", "Files transfer complete...");
    add("currentStep", "7");
    add("currentStep", "8");
    add("message", "Finishing update and restarting instrument...");
    add("currentStep", "0");
    add("percent", "0.0");
    add("updateModeOn", "false");
    add("message", "<date>: Update completed!");
    add("updateCompleted");
    return n;
}

void FullUpdate::update_wholeImage_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("tickMs"); // the receive tick and step delay; 0: the program's own
    QTest::newRow("1.0.6") << 0 << 0;
    QTest::newRow("1.0.6S") << 1 << 20;
}

void FullUpdate::update_wholeImage()
{
    QFETCH(int, index);
    QFETCH(int, tickMs);
    QFile image(SerialUpdater::_binaryFilesURL.at(index));
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray bytes = image.readAll();
    QCOMPARE(bytes.size(), 146656);

    UpdateDriver run; // paced simulator, the updater at its own 500 ms pacing unless shortened
    QVERIFY(run.started);
    QVERIFY(run.opened);
    if (tickMs > 0) {
        SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
        timing.receiveTick = timing.stepDelay = std::chrono::milliseconds(tickMs);
        run.updater.setTimingForTesting(timing);
    }
    QVERIFY(run.identify());
    run.updater.setBinaryFileIndex(index);
    run.seen.clear();

    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 240000);

    QList<Notification> expected = expectedNotifications(bytes.size());
    QList<Notification> actual = run.seen;
    // The completion text starts with the local date and time.
    for (Notification &n : actual) {
        if (n.name == QLatin1String("message") && n.value.endsWith(": Update completed!")
            && n.value != ": Update completed!")
            n.value = QStringLiteral("<date>: Update completed!");
    }
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(actual.at(i), expected.at(i));
    QCOMPARE(run.valuesOf("percent").at(2), QStringLiteral("0.00349116"));
    QVERIFY(run.valuesOf("percent").contains(QStringLiteral("1.00001")));

    QCOMPARE(run.sim->receivedImage(), bytes);
    QTRY_COMPARE(run.sim->installedVersion(), SerialUpdater::_binaryFiles.at(index));
    QCOMPARE(run.sim->mode(), rq4x0sim::Simulator::Mode::Firmware);

    // The update request went out at the query speed, everything after it at the bootloader's.
    bool inBootloader = false;
    int bootloaderBytes = 0;
    for (const rq4x0sim::LogEntry &entry : run.sim->log()) {
        if (entry.direction != rq4x0sim::LogEntry::Direction::In)
            continue;
        if (entry.bytes.contains("<PROGRAM>TRUE</PROGRAM>")) {
            QCOMPARE(entry.baud, 9600);
            inBootloader = true;
            continue;
        }
        if (inBootloader) {
            QCOMPARE(entry.baud, 115200);
            bootloaderBytes += int(entry.bytes.size());
        }
    }
    QVERIFY(inBootloader);
    // sync, erase, length command and text, data command, the image, restart
    QCOMPARE(bootloaderBytes,
             1 + 1 + 1 + int(QByteArray("DATA:146656:").size()) + 1 + int(bytes.size()) + 1);
}

QTEST_GUILESS_MAIN(FullUpdate)
#include "tst_fullupdate.moc"
