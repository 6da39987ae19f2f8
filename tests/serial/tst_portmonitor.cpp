// PortMonitor against real folders, links and pseudo-terminals: what a station sees when a fixture
// slot's link comes and goes.
#include "serial/portmonitor.h"
#include "support/ptypair.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class PortMonitorTest : public QObject
{
    Q_OBJECT
private slots:
    void linkComesAndGoes_data();
    void linkComesAndGoes();
    void presentBeforeStartIsReportedOnce();
    void pluggedWhileStartingIsFound();
    void linkWhoseTargetClosedIsGone();
    void pollsOnlyWithoutDeviceEvents();
};

// `folder` is where the link goes, below the test's own folder; it need not exist at start, as
// /dev/serial/by-path does not until the first USB serial device is plugged in.
void PortMonitorTest::linkComesAndGoes_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("targetIsTerminal");
    QTest::newRow("existing folder, terminal") << QString() << true;
    QTest::newRow("folder made with the link") << QStringLiteral("serial/by-path") << true;
    QTest::newRow("existing folder, plain file") << QString() << false;
    // A path is reported as it was named, not as the file system would spell it: the caller
    // looks it up by its own name.
    QTest::newRow("named with a doubled slash") << QStringLiteral("serial//by-path") << true;
    QTest::newRow("named through its own folder") << QStringLiteral("./serial") << true;
}

void PortMonitorTest::linkComesAndGoes()
{
    QFETCH(QString, folder);
    QFETCH(bool, targetIsTerminal);
    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QFile(plain).open(QIODevice::WriteOnly);
    const QString target = targetIsTerminal ? pty.slavePath() : plain;
    const QString linkFolder = dir.filePath(folder);
    const QString link = linkFolder + QStringLiteral("/pci-0000:00:14.0-usb-0:1:1.0");

    PortMonitor monitor;
    monitor.setWatchedPaths({ link });
    QSignalSpy appeared(&monitor, &PortMonitor::appeared);
    QSignalSpy disappeared(&monitor, &PortMonitor::disappeared);
    monitor.start();
    QVERIFY(!monitor.isPresent(link));

    QVERIFY(QDir().mkpath(linkFolder));
    QVERIFY(QFile::link(target, link));
    QTRY_COMPARE(appeared.size(), 1);
    QCOMPARE(appeared.at(0).at(0).toString(), link);
    QVERIFY(monitor.isPresent(link));

    QVERIFY(QFile::remove(link));
    QTRY_COMPARE(disappeared.size(), 1);
    QCOMPARE(disappeared.at(0).at(0).toString(), link);
    QVERIFY(!monitor.isPresent(link));
    // Plugged in again: reported again.
    QVERIFY(QFile::link(target, link));
    QTRY_COMPARE(appeared.size(), 2);
    QTest::qWait(100);
    QCOMPARE(appeared.size(), 2);
    QCOMPARE(disappeared.size(), 1);
}

void PortMonitorTest::presentBeforeStartIsReportedOnce()
{
    QTemporaryDir dir;
    PtyPair pty;
    const QString link = dir.filePath(QStringLiteral("ttyRQ460"));
    QVERIFY(QFile::link(pty.slavePath(), link));
    const QString absent = dir.filePath(QStringLiteral("ttyRQ410"));

    PortMonitor monitor;
    monitor.setWatchedPaths({ link, absent, link });
    QSignalSpy appeared(&monitor, &PortMonitor::appeared);
    monitor.start();
    QCOMPARE(appeared.size(), 1);
    QCOMPARE(appeared.at(0).at(0).toString(), link);
    QCOMPARE(monitor.presentPaths(), QStringList { link });
    QTest::qWait(100);
    QCOMPARE(appeared.size(), 1);
}

// Listening begins before the first look: a port that comes in between is seen by one or the
// other, and reported once.
void PortMonitorTest::pluggedWhileStartingIsFound()
{
    QTemporaryDir dir;
    PtyPair pty;
    const QString link = dir.filePath(QStringLiteral("by-path/usb-0:2:1.0"));
    PortMonitor monitor;
    monitor.setWatchedPaths({ link });
    QSignalSpy appeared(&monitor, &PortMonitor::appeared);
    monitor.setBetweenListeningAndReadingForTesting([&] {
        QDir().mkpath(dir.filePath(QStringLiteral("by-path")));
        QFile::link(pty.slavePath(), link);
    });
    monitor.start();
    QTRY_COMPARE(appeared.size(), 1);
    QTest::qWait(100);
    QCOMPARE(appeared.size(), 1);
    // And the folder made meanwhile is watched: the unplug is heard.
    QSignalSpy disappeared(&monitor, &PortMonitor::disappeared);
    QVERIFY(QFile::remove(link));
    QTRY_COMPARE(disappeared.size(), 1);
}

// A simulator's link outlives its pseudo-terminal for a moment, as a stale link can: the port is
// gone when its target is, whatever the link does.
void PortMonitorTest::linkWhoseTargetClosedIsGone()
{
    QTemporaryDir dir;
    auto pty = std::make_unique<PtyPair>();
    const QString link = dir.filePath(QStringLiteral("ttyRQ460"));
    QVERIFY(QFile::link(pty->slavePath(), link));
    PortMonitor monitor;
    monitor.setWatchedPaths({ link });
    QSignalSpy disappeared(&monitor, &PortMonitor::disappeared);
    monitor.start();
    QVERIFY(monitor.isPresent(link));
    pty.reset();
    QTRY_COMPARE(disappeared.size(), 1);
    QVERIFY(QFileInfo(link).isSymLink());
}

void PortMonitorTest::pollsOnlyWithoutDeviceEvents()
{
    PortMonitor withoutEvents;
    withoutEvents.setWatchSystemPorts(true);
    withoutEvents.setDeviceEventsEnabledForTesting(false);
    withoutEvents.start();
    QVERIFY(!withoutEvents.hearsDeviceEvents());
    QVERIFY(withoutEvents.polls());

    // Named paths alone need no poll: their folders are watched.
    QTemporaryDir dir;
    PortMonitor namedOnly;
    namedOnly.setWatchedPaths({ dir.filePath(QStringLiteral("ttyRQ460")) });
    namedOnly.setDeviceEventsEnabledForTesting(false);
    namedOnly.start();
    QVERIFY(namedOnly.watchesFileSystem());
    QVERIFY(!namedOnly.polls());

    PortMonitor withEvents;
    withEvents.setWatchSystemPorts(true);
    withEvents.start();
    if (!withEvents.hearsDeviceEvents())
        QSKIP("this system sends no udev device events");
    QVERIFY(!withEvents.polls());
}

QTEST_GUILESS_MAIN(PortMonitorTest)
#include "tst_portmonitor.moc"
