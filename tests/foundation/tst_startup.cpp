// The program's start-up run with other documents: the registered modules and the published
// toolkit version as a document sees them, and the exit code when no window comes up.
#include "app/startup.h"

#include <QtTest>

class StartupRun : public QObject
{
    Q_OBJECT

private slots:
    void modulesAndVersionSeenFromQml();
    void documentWithoutWindowGivesMinusOne_data();
    void documentWithoutWindowGivesMinusOne();
};

static int runWith(const QUrl &document, QByteArrayList extraArguments = {})
{
    QByteArrayList arguments { "tst_startup", "-platform", "offscreen" };
    arguments += extraArguments;
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = int(arguments.size());
    return Startup::run(argc, argv.data(), document);
}

void StartupRun::modulesAndVersionSeenFromQml()
{
    const QUrl document = QUrl::fromLocalFile(QFINDTESTDATA("modules.qml"));
    QCOMPARE(runWith(document, { "--expect-qt-version=" QT_VERSION_STR }), 0);
}

void StartupRun::documentWithoutWindowGivesMinusOne_data()
{
    QTest::addColumn<QUrl>("document");
    QTest::newRow("missing resource") << QUrl(QStringLiteral("qrc:/no-such-document.qml"));
    QTest::newRow("missing file") << QUrl::fromLocalFile(QStringLiteral("/nonexistent/main.qml"));
    QTest::newRow("not a document") << QUrl::fromLocalFile(QFINDTESTDATA("broken.qml"));
}

void StartupRun::documentWithoutWindowGivesMinusOne()
{
    QFETCH(QUrl, document);
    QCOMPARE(runWith(document), -1);
}

QTEST_APPLESS_MAIN(StartupRun)
#include "tst_startup.moc"
