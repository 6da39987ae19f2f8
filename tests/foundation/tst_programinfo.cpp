// What each program says about itself when asked: its version, one for all three and set by the
// build, and the window's help, both printed and done with before any display is needed.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class ProgramInfo : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void windowHelpFitsATerminal();
    void windowStartsForOtherArguments();
    void windowQuitsAtItsFirstFrameWhenAsked();
};

namespace {

constexpr int kProcessTimeoutMs = 20000;

// No display of any kind, and a platform that does not exist: a program that reaches for a
// window here fails at once instead of printing its answer.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    return environment;
}

QString versionLine(const QString &program)
{
    return QStringLiteral("^%1 %2\\n$")
            .arg(program, QRegularExpression::escape(QStringLiteral(RQ4X0_PROJECT_VERSION)));
}

} // namespace

void ProgramInfo::answersWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pattern"); // the whole of standard output

    const QString window = QStringLiteral(RQ4X0_UPDATER_PATH);
    QTest::newRow("window --version")
            << window << QStringList { "--version" } << versionLine("rq4x0-updater");
    QTest::newRow("window -v") << window << QStringList { "-v" } << versionLine("rq4x0-updater");
    // The toolkit's own options may come first; they are not refused.
    QTest::newRow("window -platform xcb --version")
            << window << QStringList { "-platform", "xcb", "--version" }
            << versionLine("rq4x0-updater");
    const QString windowHelp = QStringLiteral(
            "(?s)^Usage: \\S*rq4x0-updater \\[options\\]\\n.*RQ-410 and RQ-460.*"
            "1\\.0\\.6 or 1\\.0\\.6S.*\\n  -h, --help .*\\n  -v, --version .*rq4x0-update\\.\\n$");
    QTest::newRow("window --help") << window << QStringList { "--help" } << windowHelp;
    QTest::newRow("window -h") << window << QStringList { "-h" } << windowHelp;
    QTest::newRow("command-line updater --version")
            << QStringLiteral(RQ4X0_UPDATE_PATH) << QStringList { "--version" }
            << versionLine("rq4x0-update");
    QTest::newRow("simulator --version") << QStringLiteral(RQ4X0_SIM_PATH)
                                         << QStringList { "--version" } << versionLine("rq4x0-sim");
}

void ProgramInfo::answersWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, pattern);

    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(kProcessTimeoutMs), qPrintable(program));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    QVERIFY2(QRegularExpression(pattern).match(out).hasMatch(), qPrintable(out));
    QVERIFY2(err.isEmpty(), qPrintable(err));
}

// Every line of the window's help fits an 80-column terminal, and so a manual page made from it.
// The program is started from its own folder, so that the usage line names it as briefly as a
// user's shell would.
void ProgramInfo::windowHelpFitsATerminal()
{
    const QFileInfo program(QStringLiteral(RQ4X0_UPDATER_PATH));
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.setWorkingDirectory(program.absolutePath());
    process.start(QStringLiteral("./") + program.fileName(), { QStringLiteral("--help") });
    QVERIFY2(process.waitForFinished(kProcessTimeoutMs), qPrintable(process.errorString()));
    const QStringList lines =
            QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY(lines.size() > 5);
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 80,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(line.size()).arg(line)));
}

// Only the two information options end the program early: with anything else it goes on to its
// window, and here, with no platform to show it on, that start fails as the toolkit's does.
void ProgramInfo::windowStartsForOtherArguments()
{
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral(RQ4X0_UPDATER_PATH), { QStringLiteral("--helpful") });
    QVERIFY(process.waitForFinished(kProcessTimeoutMs));
    QVERIFY(process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(process.readAllStandardError().contains("no-such-platform"));
}

// How start-up is timed from outside: with RQ4X0_QUIT_AT_FIRST_FRAME set, the window says
// "first frame" once its first frame is up, and nothing else on standard output, and ends well.
void ProgramInfo::windowQuitsAtItsFirstFrameWhenAsked()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("RQ4X0_QUIT_AT_FIRST_FRAME"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(RQ4X0_UPDATER_PATH), {});
    QVERIFY2(process.waitForFinished(kProcessTimeoutMs), "the window did not end by itself");
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, err.constData());
    QCOMPARE(process.readAllStandardOutput(), QByteArray("first frame\n"));
}

QTEST_APPLESS_MAIN(ProgramInfo)
#include "tst_programinfo.moc"
