// Identification against the simulated instrument through a real port at the program's own
// pacing: the bytes the instrument receives and what its replies set.
#include "updatedriver.h"

#include <QtTest>

// Each test runs an updater against a simulated instrument and checks both what the updater
// learned and which bytes the simulator logged. The WHO query has to come first, because its reply
// sets the root node that wraps the later queries. Replies arrive through the event loop, so
// expected values are polled for with a timeout, while silence is checked after a fixed wait.
class Instrument : public QObject
{
    Q_OBJECT

private slots:
    void identify_asTheWindowDoes_data();
    void identify_asTheWindowDoes();
    void rq410IgnoresQueriesInTheDefaultEnvelope();
    void updateModeSendsNoQueries();
};

// Keeps only the entries going into the instrument, in log order. Callers join them before
// comparing with a text, so it does not matter how the bytes were divided among entries.
static QByteArrayList receivedByInstrument(const rq4x0sim::Simulator &sim)
{
    QByteArrayList received;
    for (const rq4x0sim::LogEntry &entry : sim.log())
        if (entry.direction == rq4x0sim::LogEntry::Direction::In)
            received << entry.bytes;
    return received;
}

void Instrument::identify_asTheWindowDoes_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<int>("baud");
    QTest::newRow("RQ-460") << "RQ460"
                            << "RQ-460"
                            << "46001234" << 9600;
    QTest::newRow("RQ-410 at 38400") << "RQ410"
                                     << "RQ-410"
                                     << "41009876" << 38400;
}

void Instrument::identify_asTheWindowDoes()
{
    QFETCH(QString, model);
    QFETCH(QString, title);
    QFETCH(QString, serialNumber);
    QFETCH(int, baud);

    rq4x0sim::Options options;
    options.model = model;
    options.serialNumber = serialNumber;
    options.installedVersion = QStringLiteral("1.0.4");
    options.queryBaud = baud;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    // For the RQ460 row this gives "<RQ460>", the opening tag that the updater should adopt as its
    // root node.
    const QString root = QLatin1Char('<') + model + QLatin1Char('>');

    run.updater.queryWho();
    QTRY_COMPARE_WITH_TIMEOUT(run.updater.title(), title, 3000);
    QCOMPARE(run.updater.rootNode(), root);
    QCOMPARE(run.updater.tavrixConnected(), true);

    // What the window's poll does next, now in the envelope of the model that answered.
    run.updater.queryEmbVer();
    // Sent without waiting for the version reply, so both answers have to find their own property.
    run.updater.querySerialNum();
    QTRY_COMPARE_WITH_TIMEOUT(run.updater.embver(), QStringLiteral("1.0.4"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(run.updater.tavrixSerialNum(), serialNumber, 3000);

    const QByteArray received = receivedByInstrument(*run.sim).join();
    // The exact match also shows that nothing else was sent. WHO goes out bare, with no closing
    // tag or line feed, while the other queries are wrapped in the model's tags and end in a line
    // feed.
    QCOMPARE(received,
             "<WHO>" + root.toLatin1() + "<VER>?</VER></" + model.toLatin1() + ">\n"
                     + root.toLatin1() + "<SERIALNUM>?</SERIALNUM></" + model.toLatin1() + ">\n");
}

void Instrument::rq410IgnoresQueriesInTheDefaultEnvelope()
{
    rq4x0sim::Options options;
    options.model = QStringLiteral("RQ410");
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    run.updater.queryEmbVer(); // still in the RQ-460 envelope: no answer
    QTest::qWait(1500);
    QCOMPARE(run.updater.embver(), QString());
    run.updater.queryWho();
    QTRY_COMPARE_WITH_TIMEOUT(run.updater.rootNode(), QStringLiteral("<RQ410>"), 3000);
    run.updater.queryEmbVer();
    // The same query now gets an answer, which shows that the earlier silence came from the
    // envelope and not from a dead connection.
    QTRY_VERIFY_WITH_TIMEOUT(!run.updater.embver().isEmpty(), 3000);
}

void Instrument::updateModeSendsNoQueries()
{
    UpdateDriver run;
    QVERIFY(run.started && run.opened);
    // While this is set, all four query methods must send nothing.
    run.updater.setUpdateModeOn(true);
    run.updater.queryWho();
    run.updater.queryEmbVer();
    run.updater.querySerialNum();
    run.updater.queryInstrument();
    QTest::qWait(500);
    QCOMPARE(receivedByInstrument(*run.sim), QByteArrayList());
    run.updater.setUpdateModeOn(false);
    run.updater.queryWho();
    // The log still covers the whole run, so a query held back during update mode and sent ahead
    // of this one would keep the text from ever matching.
    QTRY_COMPARE_WITH_TIMEOUT(receivedByInstrument(*run.sim).join(), QByteArray("<WHO>"), 3000);
}

QTEST_GUILESS_MAIN(Instrument)
#include "tst_instrument.moc"
