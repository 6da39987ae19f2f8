// The window's history: its updates recorded (begun before the update request, completed at the
// end), the store opened only after the first frame, and the History dialog, made on first use
// from the About box, listing the connected instrument's rows or every row.
#include "history/historystore.h"
#include "serial/serialportio.h"
#include "simulatedinstrument.h"
#include "updater/serialupdater.h"

#include <QFile>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

// Drives the real window with mouse clicks and reads the database file through a HistoryStore of
// the test's own, so what is stored is checked apart from what is shown. init() names a new
// database for each test before that test builds its window; cleanup() destroys the window and
// fails the test if QML complained. Each test waits for the window to be exposed before relying on
// its history, because the window opens the store only after that. Dialog contents are read as QML
// properties, found by objectName.
class HistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void store_opensOnlyAfterTheFirstFrame();
    void update_recordedBegunThenWithItsEnding();
    void dialog_listsEveryRowWhenNoInstrumentIsConnected();

private:
    bool openHistoryDialog() const;
    QVariantList rowsShown() const;

    QTemporaryDir _data;
    QString _database;
    // A member rather than a local, so that cleanup() can still collect the warnings and close the
    // window after a failed QVERIFY has left the test early.
    std::unique_ptr<WindowOnInstrument> _w;
};

void HistoryTest::init()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_data.isValid());
    _database = _data.filePath(QStringLiteral("history-%1.sqlite")
                                       .arg(QString::fromLatin1(QTest::currentTestFunction())));
    // Has to be set before a test creates its window, which takes the database path from here. The
    // test function's name in the file name keeps rows of one test out of the next.
    qputenv("RQ4X0_DATABASE", _database.toUtf8());
}

void HistoryTest::cleanup()
{
    // Read before the reset, which destroys the harness. The check comes last because a failing
    // QVERIFY2 returns at once and would leave the window alive.
    const QStringList warnings = _w ? _w->window->warnings() : QStringList();
    _w.reset();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

// About, then its History button.
bool HistoryTest::openHistoryDialog() const
{
    _w->window->click(QStringLiteral("aboutItem"));
    if (!QTest::qWaitFor([this] { return _w->isOpen("aboutDialog"); }, 5000))
        return false;
    _w->window->click(QStringLiteral("aboutHistoryButton"));
    return QTest::qWaitFor([this] { return _w->isOpen("historyDialog"); }, 5000);
}

QVariantList HistoryTest::rowsShown() const
{
    // find() does not make the dialog, so asking has no side effect; an empty list can also mean
    // that the dialog was never made.
    QObject *list = _w->window->find(QStringLiteral("historyRows"));
    return list ? list->property("model").toList() : QVariantList();
}

void HistoryTest::store_opensOnlyAfterTheFirstFrame()
{
    _w = std::make_unique<WindowOnInstrument>();
    QVERIFY(_w->window->isLoaded());
    // Loaded, not yet shown: nothing of the history was touched.
    QVERIFY(!QFile::exists(_database));
    QVERIFY(_w->window->waitExposed());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(_database), 5000);
    // object() would make the dialog here and defeat the check.
    QVERIFY(!_w->window->find(QStringLiteral("historyDialog")));
}

void HistoryTest::update_recordedBegunThenWithItsEnding()
{
    _w = std::make_unique<WindowOnInstrument>();
    QVERIFY(_w->window->isLoaded() && _w->window->waitExposed());
    _w->window->serialUpdater()->setTimingForTesting({ 20ms, 20ms, 10ms, 5000ms });
    QVERIFY(_w->startInstrument({}));
    QVERIFY(_w->connectAndIdentify());

    // What the history held as the update request went out.
    std::optional<QList<HistoryRecord>> atRequest;
    SerialUpdater *updater = _w->window->serialUpdater();
    // The history is read inside the signal handler, since by the time the update is done the
    // begun row has been completed. The first successful read is kept; if the store cannot be
    // opened, atRequest stays empty and the check after the update fails.
    QObject::connect(updater, &SerialUpdater::updateStarted, _w->item("updateButton"), [&] {
        if (atRequest)
            return;
        HistoryStore reader;
        QString error;
        if (reader.open(_database, &error))
            atRequest = reader.query({}, &error);
    });
    QVERIFY(_w->confirmUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(_w->isOpen("updateDoneDialog"), 60000);

    QVERIFY(atRequest);
    QCOMPARE(atRequest->size(), 1);
    QCOMPARE(atRequest->constFirst().outcome, QStringLiteral("begun"));
    QCOMPARE(atRequest->constFirst().command, QStringLiteral("window"));

    HistoryStore reader;
    QString error;
    QVERIFY2(reader.open(_database, &error), qPrintable(error));
    const auto records = reader.query({}, &error);
    QVERIFY2(records, qPrintable(error));
    QCOMPARE(records->size(), 1);
    const HistoryRecord &record = records->constFirst();
    // The same id and a single row show that the ending completes the begun row instead of adding
    // a second.
    QCOMPARE(record.id, atRequest->constFirst().id);
    QCOMPARE(record.outcome, QStringLiteral("success"));
    QCOMPARE(record.serial, QStringLiteral("46001234"));
    QCOMPARE(record.model, QStringLiteral("RQ-460"));
    QCOMPARE(record.versionBefore, QStringLiteral("1.0.4"));
    QCOMPARE(record.versionAfter, QStringLiteral("1.0.6"));
    QCOMPARE(record.port, _w->linkPath());
    QCOMPARE(record.blocksEchoedRight, record.blocksTotal);
    // An unset optional equals neither true nor 0, so these two also prove that the values were
    // recorded.
    QCOMPARE(record.restartAcknowledged, std::optional<bool>(true));
    QCOMPARE(record.statusByte, std::optional<int>(0));

    // Another instrument's row, which the dialog of this one leaves out.
    HistoryRecord other = record;
    // A new id makes the copy a row of its own: the store now holds two, and the dialog must show
    // one.
    other.id = QUuid::createUuid();
    other.serial = QStringLiteral("41000099");
    QVERIFY2(reader.finish(other, &error), qPrintable(error));

    QMetaObject::invokeMethod(_w->window->object(QStringLiteral("updateDoneDialog")), "close");
    QTRY_VERIFY(!_w->isOpen("updateDoneDialog"));
    QVERIFY(openHistoryDialog());
    QCOMPARE(_w->value("historyDialog", "title").toString(), QStringLiteral("History of 46001234"));
    const QVariantList rows = rowsShown();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.constFirst().toMap().value("outcome").toString(), QStringLiteral("success"));
    QCOMPARE(rows.constFirst().toMap().value("version").toString(),
             QStringLiteral("1.0.4 > 1.0.6"));
}

void HistoryTest::dialog_listsEveryRowWhenNoInstrumentIsConnected()
{
    {
        // The inner block destroys the writer before the window opens the same file.
        HistoryStore writer;
        QString error;
        QVERIFY2(writer.open(_database, &error), qPrintable(error));
        for (const char *serial : { "46000001", "41000002" }) {
            HistoryRecord record;
            record.id = QUuid::createUuid();
            record.started = QDateTime::currentDateTimeUtc();
            record.serial = QString::fromLatin1(serial);
            record.command = QStringLiteral("update");
            record.outcome = QStringLiteral("success");
            // finish() needs no begun row: each new id adds one, giving the two rows expected
            // below.
            QVERIFY2(writer.finish(record, &error), qPrintable(error));
        }
    }
    _w = std::make_unique<WindowOnInstrument>();
    QVERIFY(_w->window->isLoaded() && _w->window->waitExposed());
    QVERIFY(openHistoryDialog());
    QCOMPARE(_w->value("historyDialog", "title").toString(),
             QStringLiteral("History of every instrument"));
    QCOMPARE(rowsShown().size(), 2);
    QVERIFY(!_w->value("historyEmpty", "visible").toBool());
    QVERIFY(!_w->value("historyError", "visible").toBool());
}

QTEST_MAIN(HistoryTest)
#include "tst_history.moc"
