// Which database a --database value names: a file, or a PostgreSQL URL taken apart with its
// percent-decoding; a malformed URL refused with the reason, its password never shown.
#include "history/historylocation.h"
#include "history/historystore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class HistoryLocationTest : public QObject
{
    Q_OBJECT

private slots:
    void url_takenApart_data();
    void url_takenApart();
    void malformed_refusedWithoutItsPassword_data();
    void malformed_refusedWithoutItsPassword();
    void malformed_refusedByTheStoreAtOnce();
    void path_madeAbsolute();
    void defaultPath_followsXdgDataHome();
    void chosen_optionThenEnvironment();
    void maskPasswords_hidesEveryPassword_data();
    void maskPasswords_hidesEveryPassword();
};

void HistoryLocationTest::url_takenApart_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("display");

    QTest::newRow("all parts") << "postgresql://line:s3cret@db.plant.example:6543/history"
                               << "line"
                               << "s3cret"
                               << "db.plant.example" << 6543 << "history"
                               << "postgresql://line:***@db.plant.example:6543/history";
    QTest::newRow("percent-encoded") << "postgresql://line%20a:p%40ss%2Fw%3Ard@db/hist%2Dory"
                                     << "line a"
                                     << "p@ss/w:rd"
                                     << "db" << -1 << "hist-ory"
                                     << "postgresql://line%20a:***@db/hist%2Dory";
    QTest::newRow("no user") << "postgresql://db/history"
                             << ""
                             << ""
                             << "db" << -1 << "history"
                             << "postgresql://db/history";
    QTest::newRow("socket folder and port")
            << "postgresql:///history?host=/run/postgresql&port=5433"
            << ""
            << ""
            << "/run/postgresql" << 5433 << "history"
            << "postgresql:///history?host=/run/postgresql&port=5433";
    QTest::newRow("encoded socket folder")
            << "postgresql://station@/history?host=%2Ftmp%2Fpg%20dir"
            << "station"
            << ""
            << "/tmp/pg dir" << -1 << "history"
            << "postgresql://station@/history?host=%2Ftmp%2Fpg%20dir";
    QTest::newRow("the short scheme") << "postgres://u@h/d"
                                      << "u"
                                      << ""
                                      << "h" << -1 << "d"
                                      << "postgres://u@h/d";
}

void HistoryLocationTest::url_takenApart()
{
    QFETCH(QString, url);
    QString error;
    const auto location = parseHistoryLocation(url, &error);
    QVERIFY2(location, qPrintable(error));
    QCOMPARE(location->kind, HistoryLocation::Kind::PostgreSQL);
    QTEST(location->user, "user");
    QTEST(location->password, "password");
    QTEST(location->host, "host");
    QTEST(location->port, "port");
    QTEST(location->databaseName, "database");
    QTEST(location->display(), "display");
    if (!location->password.isEmpty()) {
        QVERIFY(!location->display().contains(location->password));
        QVERIFY(!location->serverKey().contains(location->password));
    }
}

void HistoryLocationTest::malformed_refusedWithoutItsPassword_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    // Each has the password "Hunter2pw", which must appear in no message.
    QTest::newRow("another kind") << "mysql://u:Hunter2pw@h/d"
                                  << "does not know (mysql)";
    QTest::newRow("no database") << "postgresql://u:Hunter2pw@h"
                                 << "names no database";
    QTest::newRow("a slash only") << "postgresql://u:Hunter2pw@h/"
                                  << "names no database";
    QTest::newRow("two path parts") << "postgresql://u:Hunter2pw@h/a/b"
                                    << "names no database";
    QTest::newRow("port not a number") << "postgresql://u:Hunter2pw@h:54x2/d"
                                       << "is not a valid URL";
    QTest::newRow("port too high") << "postgresql://u:Hunter2pw@h:99999/d"
                                   << "is not a valid URL";
    QTest::newRow("space in the password") << "postgresql://u:Hunter2pw z@h/d"
                                           << "is not a valid URL";
    QTest::newRow("stray percent") << "postgresql://u:Hunter2pw%zz@h/d"
                                   << "is not a valid URL";
    QTest::newRow("query port zero") << "postgresql://u:Hunter2pw@/d?port=0"
                                     << "port parameter";
    QTest::newRow("relative socket folder") << "postgresql://u:Hunter2pw@/d?host=run/pg"
                                            << "host parameter";
    QTest::newRow("unknown parameter") << "postgresql://u:Hunter2pw@h/d?sslmode=require"
                                       << "does not know (sslmode)";
    QTest::newRow("password as a parameter") << "postgresql://u@h/d?password=Hunter2pw"
                                             << "does not know (password)";
    QTest::newRow("a fragment") << "postgresql://u:Hunter2pw@h/d#x"
                                << "after \"#\"";
}

void HistoryLocationTest::malformed_refusedWithoutItsPassword()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!parseHistoryLocation(url, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(error.startsWith("The database URL "), qPrintable(error));
    QVERIFY2(!error.contains("Hunter2pw"), qPrintable(error));
}

void HistoryLocationTest::malformed_refusedByTheStoreAtOnce()
{
    HistoryStore store;
    QString error;
    QVERIFY(!store.open("postgresql://u:Hunter2pw@h:port/d", &error));
    QVERIFY2(error.contains("not a valid URL") && !error.contains("Hunter2pw"), qPrintable(error));
    QVERIFY(!store.isOpen());
}

void HistoryLocationTest::path_madeAbsolute()
{
    QString error;
    const auto location = parseHistoryLocation("some/history.sqlite", &error);
    QVERIFY2(location, qPrintable(error));
    QCOMPARE(location->kind, HistoryLocation::Kind::SQLite);
    QCOMPARE(location->path, QDir::current().absoluteFilePath("some/history.sqlite"));
    QCOMPARE(location->display(), location->path);
}

void HistoryLocationTest::defaultPath_followsXdgDataHome()
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", "/srv/data home");
    QCOMPARE(defaultHistoryPath(), QString("/srv/data home/rq4x0-updater/history.sqlite"));
    QString error;
    QCOMPARE(parseHistoryLocation(QString(), &error)->path,
             QString("/srv/data home/rq4x0-updater/history.sqlite"));
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    QCOMPARE(defaultHistoryPath(), home.filePath(".local/share/rq4x0-updater/history.sqlite"));
    qputenv("HOME", savedHome);
}

void HistoryLocationTest::chosen_optionThenEnvironment()
{
    qunsetenv("RQ4X0_DATABASE");
    QCOMPARE(chosenHistoryDatabase(QString()), QString());
    qputenv("RQ4X0_DATABASE", "postgresql://h/d");
    QCOMPARE(chosenHistoryDatabase(QString()), QString("postgresql://h/d"));
    QCOMPARE(chosenHistoryDatabase("/tmp/x.sqlite"), QString("/tmp/x.sqlite"));
    qunsetenv("RQ4X0_DATABASE");
}

void HistoryLocationTest::maskPasswords_hidesEveryPassword_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("none") << "postgresql://u@h/d"
                          << "postgresql://u@h/d";
    QTest::newRow("one") << "postgresql://u:pw@h/d"
                         << "postgresql://u:***@h/d";
    QTest::newRow("an @ in the password") << "cannot reach postgresql://u:p@w@h/d now"
                                          << "cannot reach postgresql://u:***@h/d now";
    QTest::newRow("a slash in the password") << "postgresql://u:p/w@h/d"
                                             << "postgresql://u:***@h/d";
    QTest::newRow("two URLs") << "a postgresql://u:x@h/d b postgres://v:y@k/e"
                              << "a postgresql://u:***@h/d b postgres://v:***@k/e";
    QTest::newRow("a parameter") << "host=h password=pw dbname=d"
                                 << "host=h password=*** dbname=d";
    QTest::newRow("a query parameter") << "postgresql://h/d?password=pw&port=1"
                                       << "postgresql://h/d?password=***&port=1";
    QTest::newRow("a host with a port, no user") << "postgresql://h:5432/d"
                                                 << "postgresql://h:5432/d";
}

void HistoryLocationTest::maskPasswords_hidesEveryPassword()
{
    QFETCH(QString, text);
    QTEST(maskPasswords(text), "masked");
}

QTEST_GUILESS_MAIN(HistoryLocationTest)
#include "tst_historylocation.moc"
