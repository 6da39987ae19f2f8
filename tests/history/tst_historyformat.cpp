// How records are shown: the table fits 80 columns whatever the values, the JSON array keeps
// every field with null for the unknown, and the CSV reads back field for field (RFC 4180).
#include "historytesting.h"

#include "history/historycolumns.h"
#include "history/historyformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace historytesting;

namespace {

// A reader of RFC 4180, apart from the writer: rows of fields.
QList<QStringList> readCsv(const QString &text, bool *crlfOnly)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    *crlfOnly = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
            row << field;
            field.clear();
            rows << row;
            row.clear();
            ++i;
        } else if (c == '\n' || c == '\r') {
            *crlfOnly = false;
        } else {
            field += c;
        }
    }
    return rows;
}

} // namespace

class HistoryFormatTest : public QObject
{
    Q_OBJECT

private slots:
    void table_fitsEightyColumns_data();
    void table_fitsEightyColumns();
    void json_everyFieldWithNullForTheUnknown();
    void csv_readsBackFieldForField_data();
    void csv_readsBackFieldForField();
};

void HistoryFormatTest::table_fitsEightyColumns_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("shown"); // what the serial's cell starts with
    QTest::newRow("short") << "st-3"
                           << "46-00172"
                           << "46-00172";
    QTest::newRow("long values cut") << QString(40, 'S') << "46-0017212345678901234"
                                     << QString("46-0017212") + QChar(0x2026);
    QTest::newRow("line break and escape")
            << "st\n3"
            << "46\x1b[31m1" << QString("46") + QChar(0xFFFD) + "[31m1";
    QTest::newRow("direction override") << "st-3" << QString("46") + QChar(0x202E) + "01"
                                        << QString("46") + QChar(0xFFFD) + "01";
}

void HistoryFormatTest::table_fitsEightyColumns()
{
    QFETCH(QString, station);
    QFETCH(QString, serial);
    QFETCH(QString, shown);
    HistoryRecord record = updatedUnit(serial, station);
    record.started = QDateTime(QDate(2024, 5, 6), QTime(8, 30, 12), Qt::UTC);
    record.outcome = "no-bootloader-port";
    HistoryRecord unknown;
    unknown.outcome = "no-answer";
    const QString table = historyTable({ record, unknown });
    const QStringList lines = table.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("Started (UTC)"), qPrintable(lines[0]));
    for (const QString &line : lines) {
        QVERIFY2(line.size() <= 80, qPrintable(line));
        for (const QChar c : line)
            QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format,
                     qPrintable(line));
    }
    QVERIFY2(lines[1].startsWith("2024-05-06 08:30"), qPrintable(lines[1]));
    QVERIFY2(lines[1].contains(" " + shown), qPrintable(lines[1]));
    QVERIFY2(lines[1].contains("1.0.5 > 1.0.6"), qPrintable(lines[1]));
    QVERIFY2(lines[1].endsWith("no-bootloader-port"), qPrintable(lines[1]));
    // The columns stay where the header puts them, known or not.
    QCOMPARE(lines[1].indexOf("no-bootloader-port"), lines[0].indexOf("Outcome"));
    QCOMPARE(lines[2].indexOf("no-answer"), lines[0].indexOf("Outcome"));
}

void HistoryFormatTest::json_everyFieldWithNullForTheUnknown()
{
    HistoryRecord full = updatedUnit("46-00172");
    full.errors = QStringList { "one", "two" };
    full.started = QDateTime(QDate(2024, 5, 6), QTime(8, 30, 12, 345), Qt::UTC);
    HistoryRecord sparse;
    sparse.id = QUuid::createUuid();
    sparse.outcome = "no-answer";
    const QJsonDocument document = QJsonDocument::fromJson(historyJsonArray({ full, sparse }));
    QVERIFY(document.isArray());
    const QJsonArray array = document.array();
    QCOMPARE(array.size(), 2);
    const QJsonObject first = array[0].toObject();
    const QJsonObject second = array[1].toObject();
    QCOMPARE(first.size(), qsizetype(historyColumns().size()));
    QCOMPARE(second.size(), qsizetype(historyColumns().size()));
    QCOMPARE(first["started"].toString(), QString("2024-05-06T08:30:12.345Z"));
    QCOMPARE(first["serial"].toString(), QString("46-00172"));
    QCOMPARE(first["slot"].toInt(), 4);
    QCOMPARE(first["restartAcknowledged"].toBool(), true);
    QCOMPARE(first["errors"].toArray(), QJsonArray({ "one", "two" }));
    QCOMPARE(first["id"].toString(), full.id.toString(QUuid::WithoutBraces));
    for (const char *name : { "serial", "started", "slot", "inBootloader", "seconds", "host" })
        QVERIFY2(second[name].isNull(), name);
    QCOMPARE(second["errors"].toArray(), QJsonArray());
}

void HistoryFormatTest::csv_readsBackFieldForField_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("plain") << "46-00172";
    QTest::newRow("comma") << "46,00172";
    QTest::newRow("quote") << "46\"00172\"";
    QTest::newRow("line break") << "46\n00172";
    QTest::newRow("carriage return") << "46\r00172";
    QTest::newRow("quote at the start") << "\"46";
}

void HistoryFormatTest::csv_readsBackFieldForField()
{
    QFETCH(QString, serial);
    HistoryRecord record = updatedUnit(serial);
    record.errors = QStringList { "Block 3, echoed \"wrong\".", "Then this." };
    HistoryRecord sparse;
    sparse.id = QUuid::createUuid();
    sparse.outcome = "no-answer";
    bool crlfOnly = false;
    const QList<QStringList> rows =
            readCsv(QString::fromUtf8(historyCsv({ record, sparse })), &crlfOnly);
    QVERIFY(crlfOnly);
    QCOMPARE(rows.size(), 3);
    QStringList header;
    for (const HistoryColumn &column : historyColumns())
        header << column.json;
    QCOMPARE(rows[0], header);
    for (const QStringList &row : rows)
        QCOMPARE(row.size(), header.size());
    const QStringList &fields = rows[1];
    QCOMPARE(fields[header.indexOf("serial")], serial);
    QCOMPARE(fields[header.indexOf("errors")], QString("Block 3, echoed \"wrong\".\nThen this."));
    QCOMPARE(fields[header.indexOf("slot")], QString("4"));
    QCOMPARE(fields[header.indexOf("inBootloader")], QString("false"));
    QCOMPARE(fields[header.indexOf("seconds")], QString("50.2"));
    QCOMPARE(fields[header.indexOf("started")], record.started.toString(Qt::ISODateWithMs));
    QCOMPARE(rows[2][header.indexOf("serial")], QString());
    QCOMPARE(rows[2][header.indexOf("outcome")], QString("no-answer"));
}

QTEST_GUILESS_MAIN(HistoryFormatTest)
#include "tst_historyformat.moc"
