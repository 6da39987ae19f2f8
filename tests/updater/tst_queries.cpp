// The questions the updater puts on the line, byte for byte, and the closing-tag helper.
#include "updaterfixture.h"

#include <QtTest>

// Drives the updater's query slots over a pseudo-terminal and compares what arrives at the far end
// with the exact bytes expected. Qt Test runs a slot once per row of the table filled by its _data
// partner; QFETCH finds columns by name and type, so both must change together. The closing-tag
// helper is tested the same way without a port, and the last test destroys the port under a live
// updater.
class Queries : public QObject
{
    Q_OBJECT

private slots:
    void query_writesExactBytes_data();
    void query_writesExactBytes();
    void endNode_closesInReverse_data();
    void endNode_closesInReverse();
    void destroyedPortIsNeverTouched();
};

void Queries::query_writesExactBytes_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("rootNode"); // empty: the default
    QTest::addColumn<bool>("updateMode");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("who") << QByteArray("queryWho") << "" << false << QByteArray("<WHO>");
    QTest::newRow("who as RQ-410")
            << QByteArray("queryWho") << "<RQ410>" << false << QByteArray("<WHO>");
    QTest::newRow("version default") << QByteArray("queryEmbVer") << "" << false
                                     << QByteArray("<RQ460><VER>?</VER></RQ460>\n");
    QTest::newRow("version RQ-410") << QByteArray("queryEmbVer") << "<RQ410>" << false
                                    << QByteArray("<RQ410><VER>?</VER></RQ410>\n");
    // The root is matched with case: lower-case <rq460> gets no version question, yet the line end
    // still goes out.
    QTest::newRow("version other root")
            << QByteArray("queryEmbVer") << "<rq460>" << false << QByteArray("\n");
    QTest::newRow("serial default") << QByteArray("querySerialNum") << "" << false
                                    << QByteArray("<RQ460><SERIALNUM>?</SERIALNUM></RQ460>\n");
    QTest::newRow("serial RQ-410") << QByteArray("querySerialNum") << "<RQ410>" << false
                                   << QByteArray("<RQ410><SERIALNUM>?</SERIALNUM></RQ410>\n");
    QTest::newRow("serial other root")
            << QByteArray("querySerialNum") << "<RQ499>" << false << QByteArray("\n");
    QTest::newRow("bare root default")
            << QByteArray("queryInstrument") << "" << false << QByteArray("<RQ460>?</RQ460>\n");
    // Unlike the version and serial questions, this one wraps whatever root is set, so <rq460>
    // passes through unchanged.
    QTest::newRow("bare root other") << QByteArray("queryInstrument") << "<rq460>" << false
                                     << QByteArray("<rq460>?</rq460>\n");
    // Update mode silences all four queries; the empty QByteArray expects not even a line end.
    for (const char *slot : { "queryWho", "queryEmbVer", "querySerialNum", "queryInstrument" }) {
        QTest::addRow("%s in update mode", slot) << QByteArray(slot) << "" << true << QByteArray();
    }
}

void Queries::query_writesExactBytes()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, rootNode);
    QFETCH(bool, updateMode);
    QFETCH(QByteArray, written);

    UpdaterOnPty line;
    QVERIFY(line.opened);
    // Without this call the updater keeps its built-in root, which the default rows rely on.
    if (!rootNode.isEmpty())
        line.updater.configXML(rootNode);
    line.updater.setUpdateModeOn(updateMode);
    // The slot is looked up by name at run time. A misspelt name makes invokeMethod return false,
    // so an update-mode row cannot pass merely because nothing ran.
    QVERIFY(QMetaObject::invokeMethod(&line.updater, slot.constData()));
    QCOMPARE(line.pty.drain(100), written);
}

void Queries::endNode_closesInReverse_data()
{
    QTest::addColumn<QString>("startNode");
    QTest::addColumn<QString>("closing");
    QTest::newRow("RQ-410") << "<RQ410>"
                            << "</RQ410>";
    QTest::newRow("nested") << "<RQ460><SERIALNUM>"
                            << "</SERIALNUM></RQ460>";
    // The result is as if the text were cut at each '<', the pieces reversed and each given "</":
    // "RQ460>x" and "VER>" become "</VER>" and "</RQ460>x", so the x stays with its tag.
    QTest::newRow("text between") << "<RQ460>x<VER>"
                                  << "</VER></RQ460>x";
    QTest::newRow("no bracket") << "VER"
                                << "</VER";
    QTest::newRow("empty") << ""
                           << "";
}

void Queries::endNode_closesInReverse()
{
    QFETCH(QString, startNode);
    QFETCH(QString, closing);
    SerialUpdater updater;
    QString result;
    QVERIFY(QMetaObject::invokeMethod(&updater, "endNode", Q_RETURN_ARG(QString, result),
                                      Q_ARG(QString, startNode)));
    QCOMPARE(result, closing);
}

// The port belongs to another object; whichever goes first at shutdown, the updater must not
// reach through a dangling pointer.
void Queries::destroyedPortIsNeverTouched()
{
    SerialUpdater updater;
    updater.setTimingForTesting({ 20ms, 20ms, 1ms, 2000ms });
    auto port = std::make_unique<QSerialPort>();
    updater.setSerial(port.get());
    QCOMPARE(updater.serial(), port.get());
    // From here the updater must see a null port by itself; nobody calls setSerial again.
    port.reset();
    QCOMPARE(updater.serial(), nullptr);
    updater.queryWho();
    updater.queryEmbVer();
    updater.setUpdateModeOn(true);
    updater.startUpdate();
    QTRY_COMPARE(updater.currentStep(), SerialUpdater::NotUpdating);
    // The message shows that startUpdate got as far as the sync command and failed there, rather
    // than stopping silently.
    QCOMPARE(updater.errorMessage(), QStringLiteral("Failed to send sync command"));
}

QTEST_GUILESS_MAIN(Queries)
#include "tst_queries.moc"
