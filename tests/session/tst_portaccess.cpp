// What the person is told when a port does not open: a busy port is not a permission problem,
// a refused access says how to get it, and the program that holds a port is named.
#include "session/portaccess.h"
#include "support/ptypair.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

class PortAccess : public QObject
{
    Q_OBJECT

private slots:
    void openFailureText_tellsBusyFromRefused_data();
    void openFailureText_tellsBusyFromRefused();
    void portHolders_namesTheOtherProcesses();
};

void PortAccess::openFailureText_tellsBusyFromRefused_data()
{
    QTest::addColumn<int>("error"); // QSerialPort::SerialPortError
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<QString>("text"); // the whole text; "@" for the port

    const QString failed = QStringLiteral("Failed to connect to instrument!");
    const QString refused = QString::fromLocal8Bit(std::strerror(EACCES));
    const QString noDevice = QString::fromLocal8Bit(std::strerror(ENODEV));
    QTest::newRow("access refused") << int(QSerialPort::PermissionError) << refused
                                    << failed + "\n@: " + refused
                    + ".\nTo get access, re-plug the instrument or run sudo "
                      "udevadm trigger --subsystem-match=tty (the package's udev rule opens the "
                      "port to the user at the machine), or join the dialout group: sudo usermod "
                      "-aG dialout $USER, then log out and back in.";
    QTest::newRow("lock file held")
            << int(QSerialPort::PermissionError) << "Permission error while locking the device"
            << failed + "\n@ is in use by another program. Close it, then try again.";
    QTest::newRow("device open exclusively")
            << int(QSerialPort::PermissionError) << QString::fromLocal8Bit(std::strerror(EBUSY))
            << failed + "\n@ is in use by another program. Close it, then try again.";
    // The same error code, but neither the group nor closing a program helps.
    QTest::newRow("no lock file can be made")
            << int(QSerialPort::PermissionError) << "Permission error while creating lock file"
            << failed + "\n@: Permission error while creating lock file";
    QTest::newRow("another error, in the system's words")
            << int(QSerialPort::DeviceNotFoundError) << noDevice << failed + "\n@: " + noDevice;
}

void PortAccess::openFailureText_tellsBusyFromRefused()
{
    QFETCH(int, error);
    QFETCH(QString, errorString);
    QFETCH(QString, text);
    // A port nobody else has open: no holder to name.
    QTemporaryDir dir;
    const QString port = dir.filePath("ttyGone");
    text.replace("@", port);
    // The engine's text carries the system's reason after a line break.
    QCOMPARE(openFailureText(port, "Failed to connect to instrument!\n" + errorString,
                             QSerialPort::SerialPortError(error), errorString),
             text);
}

// A pseudo-terminal held by this process and by a child under another name: the child is named,
// this process (which the person runs, not another program) is not, and the child is gone from
// the list once it ends.
void PortAccess::portHolders_namesTheOtherProcesses()
{
    PtyPair line;
    QVERIFY(line.isValid());
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyHeld");
    QVERIFY(QFile::link(line.slavePath(), link));
    QCOMPARE(portHolders(link), QStringList());

    QProcess child;
    child.setStandardInputFile(line.slavePath());
    child.start("sleep", { "30" });
    QVERIFY(child.waitForStarted());
    const QString named = QStringLiteral("sleep, process %1").arg(child.processId());
    QTRY_COMPARE(portHolders(link), QStringList { named });
    QCOMPARE(portHolders(line.slavePath()), QStringList { named });

    child.kill();
    QVERIFY(child.waitForFinished());
    QCOMPARE(portHolders(link), QStringList());
}

QTEST_GUILESS_MAIN(PortAccess)
#include "tst_portaccess.moc"
