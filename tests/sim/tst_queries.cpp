// The firmware side: the four queries, the envelope rule, the speed rule and line pacing, all
// from a raw descriptor on the simulator's slave.

#include "rawport.h"
#include "simsupport.h"

#include "sim/simulator.h"

#include <QtTest>

using namespace rq4x0sim;

// Each test sets up its options, opens the port at a chosen speed and compares raw bytes, so tags
// and letter case count. The tests of speed and pacing also read the simulator's log, which tells
// what it received and sent at which baud rate.
class TestQueries : public QObject
{
    Q_OBJECT

private slots:
    // The rows pair each request with its exact reply for both models. The who query is the only
    // one that takes no model name; the others are built for the model in their row.
    void query_getsItsReply_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("queryBaud");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");

        QTest::newRow("RQ460 who")
                << "RQ460" << 9600 << whoQuery() << QByteArray("<rq460><ack>RQ460</ack></rq460>");
        QTest::newRow("RQ460 version") << "RQ460" << 9600 << versionQuery("RQ460")
                                       << QByteArray("<rq460><ver>1.0.4</ver></rq460>");
        QTest::newRow("RQ460 serial number")
                << "RQ460" << 9600 << serialQuery("RQ460")
                << QByteArray("<rq460><serialnum>46001234</serialnum></rq460>");
        QTest::newRow("RQ460 bare root") << "RQ460" << 9600 << rootQuery("RQ460")
                                         << QByteArray("<rq460><ack>RQ460</ack></rq460>");
        // Inside a proper envelope even an unknown command gets an answer, an error. That differs
        // from a wrong envelope, which is met with silence in the test further down.
        QTest::newRow("RQ460 unknown command in its envelope")
                << "RQ460" << 9600 << QByteArray("<RQ460><FOO>?</FOO></RQ460>\n")
                << QByteArray("<rq460><error>UNKNOWN COMMAND</error></rq460>");
        // Names are matched by case: ver in lower case is an unknown command, although the reply
        // itself uses lower case.
        QTest::newRow("RQ460 inner element in lower case")
                << "RQ460" << 9600 << QByteArray("<RQ460><ver>?</ver></RQ460>\n")
                << QByteArray("<rq460><error>UNKNOWN COMMAND</error></rq460>");
        QTest::newRow("RQ410 who at 38400")
                << "RQ410" << 38400 << whoQuery() << QByteArray("<rq410><ack>RQ410</ack></rq410>");
        QTest::newRow("RQ410 version at 38400") << "RQ410" << 38400 << versionQuery("RQ410")
                                                << QByteArray("<rq410><ver>1.0.4</ver></rq410>");
        QTest::newRow("RQ410 serial number at 38400")
                << "RQ410" << 38400 << serialQuery("RQ410")
                << QByteArray("<rq410><serialnum>41001234</serialnum></rq410>");
        // The same model is asked at 9600 here and at 38400 above: the speed comes from the
        // options and is not tied to the model.
        QTest::newRow("RQ410 bare root") << "RQ410" << 9600 << rootQuery("RQ410")
                                         << QByteArray("<rq410><ack>RQ410</ack></rq410>");
    }

    void query_getsItsReply()
    {
        QFETCH(QString, model);
        QFETCH(int, queryBaud);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);

        // The changes are made to the options before the simulator is built from them, so model
        // and speed are in place from the start.
        QuickSimulator sim([&](Options &options) {
            options.model = model;
            options.queryBaud = queryBaud;
        });
        RawPort port;
        // The host opens at the speed the row gives the instrument; with any other there would be
        // no reply to compare.
        QVERIFY(startAndOpen(sim, port, queryBaud));

        QCOMPARE(ask(port, request, reply.size()).bytes, reply);
        // Asked twice, answered twice: the firmware keeps no state between queries.
        QCOMPARE(ask(port, request, reply.size()).bytes, reply);
    }

    void options_setVersionAndSerialNumber()
    {
        QuickSimulator sim([](Options &options) {
            // The trailing letter shows that the version is handed through as text and not taken
            // apart into numbers.
            options.installedVersion = QStringLiteral("2.3.1b");
            options.serialNumber = QStringLiteral("46009876");
        });
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        const QByteArray version("<rq460><ver>2.3.1b</ver></rq460>");
        const QByteArray serial("<rq460><serialnum>46009876</serialnum></rq460>");
        QCOMPARE(ask(port, versionQuery(), version.size()).bytes, version);
        QCOMPARE(ask(port, serialQuery(), serial.size()).bytes, serial);
        // The version set in the options must come out the same way through the interface as over
        // the line.
        QCOMPARE(sim.installedVersion(), QStringLiteral("2.3.1b"));
    }

    // Each row breaks the envelope rule in another way: wrong model, wrong case, not closed before
    // the line feed, or no envelope at all. The right answer to all of them is silence.
    void request_outsideTheEnvelopeGetsNoReply_data()
    {
        QTest::addColumn<QByteArray>("request");

        QTest::newRow("RQ410 envelope to an RQ460") << versionQuery("RQ410");
        // The wrong model's update request must not only go unanswered: the mode check in the test
        // makes sure that it does not start the bootloader either.
        QTest::newRow("RQ410 update request to an RQ460") << programRequest("RQ410");
        QTest::newRow("envelope in lower case") << QByteArray("<rq460><VER>?</VER></rq460>\n");
        // The closing tag does arrive, but only after the line feed. A request has to be complete
        // within one line, so neither half counts.
        QTest::newRow("envelope spread over two lines")
                << QByteArray("<RQ460><VER>?</VER>\n</RQ460>\n");
        QTest::newRow("line feed alone") << QByteArray("\n");
        QTest::newRow("envelope never closed") << QByteArray("<RQ460><VER>?</VER>\n");
        // This row has no line feed, so the valid query that follows it in the test arrives on the
        // same line, straight behind it.
        QTest::newRow("who in lower case") << QByteArray("<who>");
        QTest::newRow("a tag that is no envelope") << QByteArray("<VER>?</VER>\n");
        // The hex escape ends before the g, which is no hex digit, so the request begins with the
        // two bytes FF and 13, followed by plain text.
        QTest::newRow("noise") << QByteArray("\xFF\x13garbage\r\n");
    }

    void request_outsideTheEnvelopeGetsNoReply()
    {
        QFETCH(QByteArray, request);

        QuickSimulator sim;
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        QVERIFY(port.write(request));
        // Reads for the whole silence time instead of for a given length, so a reply of any kind,
        // an error included, would be seen.
        QCOMPARE(port.readFor(kSilenceMs), QByteArray());
        QCOMPARE(sim.mode(), Simulator::Mode::Firmware);

        // What came before does not spoil the next proper query.
        const QByteArray reply("<rq460><ver>1.0.4</ver></rq460>");
        // A valid query right after the bad one must be answered in full, which fails if leftovers
        // of the bad request are read as part of it.
        QCOMPARE(ask(port, versionQuery(), reply.size()).bytes, reply);
    }

    void request_inPiecesOrTogether()
    {
        QuickSimulator sim;
        RawPort port;
        QVERIFY(startAndOpen(sim, port));

        const QByteArray version("<rq460><ver>1.0.4</ver></rq460>");
        // One byte per write with a pause between them, so the request reaches the simulator in
        // many small reads and has to be put together there.
        for (const char byte : versionQuery()) {
            QVERIFY(port.write(QByteArray(1, byte)));
            spin(2);
        }
        QCOMPARE(port.read(version.size()), version);
        // After the one reply nothing more may come: the pieces must not have been answered one by
        // one.
        QCOMPARE(port.readFor(kSettleMs), QByteArray());

        const QByteArray who("<rq460><ack>RQ460</ack></rq460>");
        const QByteArray serial("<rq460><serialnum>46001234</serialnum></rq460>");
        const QByteArray both = who + serial;
        // Two requests in a single write must bring two replies in the order asked, so the first
        // must not swallow the bytes behind it.
        QCOMPARE(ask(port, whoQuery() + serialQuery(), both.size()).bytes, both);

        // A broken line is dropped up to its line feed; the query behind it still counts.
        const QByteArray broken("<RQ460><VER>?</VER>\n");
        // Both lines arrive in one write, and only the version reply is expected: the broken line
        // adds no answer and takes nothing from the query behind it.
        QCOMPARE(ask(port, broken + versionQuery(), version.size()).bytes, version);
    }

    // Both directions are covered, a host too fast and one too slow, for either instrument speed.
    // In the row with two stop bits the speed is right and the framing alone makes the request
    // unreadable.
    void speed_onlyTheQuerySpeedIsUnderstood_data()
    {
        QTest::addColumn<int>("queryBaud");
        QTest::addColumn<int>("hostBaud");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<bool>("answered");

        QTest::newRow("9600 instrument, host at 9600") << 9600 << 9600 << 1 << true;
        QTest::newRow("9600 instrument, host at 38400") << 9600 << 38400 << 1 << false;
        QTest::newRow("9600 instrument, host at 115200") << 9600 << 115200 << 1 << false;
        QTest::newRow("9600 instrument, host at 4800") << 9600 << 4800 << 1 << false;
        QTest::newRow("9600 instrument, host with two stop bits") << 9600 << 9600 << 2 << false;
        QTest::newRow("38400 instrument, host at 38400") << 38400 << 38400 << 1 << true;
        QTest::newRow("38400 instrument, host at 9600") << 38400 << 9600 << 1 << false;
    }

    void speed_onlyTheQuerySpeedIsUnderstood()
    {
        QFETCH(int, queryBaud);
        QFETCH(int, hostBaud);
        QFETCH(int, stopBits);
        QFETCH(bool, answered);

        QuickSimulator sim([&](Options &options) { options.queryBaud = queryBaud; });
        RawPort port;
        QVERIFY(startAndOpen(sim, port, hostBaud, stopBits));

        const QByteArray reply("<rq460><ver>1.0.4</ver></rq460>");
        // The limit is the silence time in every row, answered or not, as the test must also be
        // able to end without a reply.
        const QByteArray got = ask(port, versionQuery(), reply.size(), kSilenceMs).bytes;
        QCOMPARE(got, answered ? reply : QByteArray());

        // The log says at which speed the request came, and why it was not understood.
        const auto entries = sim.log();
        // The first incoming entry is the request just sent, since nothing else has been written
        // to this port yet.
        const auto in = std::find_if(entries.cbegin(), entries.cend(), [](const LogEntry &e) {
            return e.direction == LogEntry::Direction::In;
        });
        // Must come before the entry is used: without a match the iterator points past the end of
        // the list.
        QVERIFY(in != entries.cend());
        QCOMPARE(in->baud, hostBaud);
        // The log keeps the bytes as the host wrote them even when the instrument could not
        // understand them; only the note tells the two cases apart. It is empty exactly when the
        // request was answered.
        QCOMPARE(in->bytes, versionQuery());
        QCOMPARE(in->note.isEmpty(), answered);

        // Set right, the same line is answered.
        QVERIFY(port.setLine(queryBaud));
        // The port was not closed in between, so the simulator must notice a change of speed on an
        // open line. In the row with two stop bits the same call brings the framing back to one.
        QCOMPARE(ask(port, versionQuery(), reply.size()).bytes, reply);
    }

    // The same exchange at two speeds: the 46 bytes of the reply alone take about 48 ms at 9600
    // and about 12 ms at 38400, so a fixed delay would not match both.
    void pacing_replyTakesTheLineTime_data()
    {
        QTest::addColumn<int>("baud");
        QTest::newRow("9600") << 9600;
        QTest::newRow("38400") << 38400;
    }

    void pacing_replyTakesTheLineTime()
    {
        QFETCH(int, baud);

        QuickSimulator sim([&](Options &options) {
            // Pacing is switched on here explicitly, as the time on the line is what this test
            // measures.
            options.paced = true;
            options.queryBaud = baud;
        });
        RawPort port;
        QVERIFY(startAndOpen(sim, port, baud));

        const QByteArray reply("<rq460><serialnum>46001234</serialnum></rq460>");
        QElapsedTimer clock;
        // The clock starts before the request is written, so the measured time covers both
        // directions, as the line time below does.
        clock.start();
        QCOMPARE(ask(port, serialQuery(), reply.size()).bytes, reply);
        const qint64 elapsed = clock.elapsed();
        // The request has to arrive and the reply to go out, 10 bits a byte each way. Only a
        // lower bound: a busy machine makes it slower, never faster.
        const double lineMs = (serialQuery().size() + reply.size()) * 10 * 1000.0 / baud;
        // A tenth below the nominal time is still accepted, so timers that fire slightly early do
        // not fail the test. A reply written out at once would stay far below that.
        QVERIFY2(elapsed >= 0.9 * lineMs,
                 qPrintable(
                         QStringLiteral("%1 ms for %2 ms of line time").arg(elapsed).arg(lineMs)));

        const auto entries = sim.log();
        const auto out = std::find_if(entries.cbegin(), entries.cend(), [](const LogEntry &e) {
            return e.direction == LogEntry::Direction::Out;
        });
        QVERIFY(out != entries.cend());
        QCOMPARE(out->baud, baud);
        // Although it goes out over time, the reply is logged as one entry that holds all of its
        // bytes.
        QCOMPARE(out->bytes, reply);
    }
};

// The main function brings only the event loop that the simulator needs and no graphical part, so
// the tests run without a display.
QTEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
