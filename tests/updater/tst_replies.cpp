// Replies from the instrument, fed through a real port: framing, parsing, dispatch and what the
// window then reads from the updater.
#include "support/stdoutcapture.h"
#include "updater/framing.h"
#include "updaterfixture.h"

#include <QtTest>

// Heard travels through the test table as a QVariant, for addColumn and QFETCH. The macro
// specialises a Qt template, so it stays at global scope and ahead of the first use.
Q_DECLARE_METATYPE(SerialUpdater::Heard)

class Replies : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a test with its table by name alone: the slot ending in _data runs first and
    // fills the rows, so the two are renamed together.
    void reply_setsWhatItCarries_data();
    void reply_setsWhatItCarries();
    void burst_handledInOneTickReportedOnce();
    void reply_onlyAWellFormedOneIsAFact_data();
    void reply_onlyAWellFormedOneIsAFact();
    void problems_saidOnceAStepWithTheirCount();
    void model_titleShownNamesTheModelThatAnswered_data();
    void model_titleShownNamesTheModelThatAnswered();
    void tally_summary_data();
    void tally_summary();
};

// Values are streamed into a row in the order the columns are added, and QtTest checks each type
// against its column. A bare literal goes in as a QString, so the byte-array columns need
// QByteArray spelled out, even for an empty value.
void Replies::reply_setsWhatItCarries_data()
{
    QTest::addColumn<QByteArrayList>("chunks"); // sent some ticks apart
    QTest::addColumn<QString>("title");
    // Rows in which no reply is framed expect "<RQ460>" too, beside an empty title, so this column
    // alone does not show that a reply was handled.
    QTest::addColumn<QString>("rootNode");
    QTest::addColumn<QString>("embver");
    QTest::addColumn<QString>("serialNum");
    QTest::addColumn<bool>("connected");
    // The signals in the order they come, over all chunks of the row. The title is signalled for
    // each reply framed, changed or not; "connected" appears only where the state turns true.
    QTest::addColumn<QStringList>("notifications");
    QTest::addColumn<QByteArray>("printed");
    // What stays in the receive buffer once the last chunk has been handled.
    QTest::addColumn<QByteArray>("left");

    // For a reply of a known model that carries neither a version nor a serial number: it still
    // marks the instrument as connected.
    const QStringList titleConnected { "title", "connected" };

    QTest::newRow("version") << QByteArrayList { "<rq460><ver>2.0</ver></rq460>" } << "RQ-460"
                             << "<RQ460>"
                             << "2.0"
                             << "" << true << QStringList { "title", "connected", "embver" }
                             << QByteArray() << QByteArray();
    // The second reply adds "title" but no second "connected", as that state is already true. The
    // third has no closing tag, so its 3 must not replace the version 2.0 and its bytes wait in
    // the buffer.
    QTest::newRow("two replies and a third incomplete")
            << QByteArrayList { "<rq460><ver>2.0</ver></rq460><rq460><serialnum>46001</serialnum>"
                                "</rq460><rq460><ver>3" }
            << "RQ-460"
            << "<RQ460>"
            << "2.0"
            << "46001" << true << QStringList { "title", "connected", "embver", "title", "serial" }
            << QByteArray() << QByteArray("<rq460><ver>3");
    // The cut runs through the value itself. Nothing may be signalled for the first part: one
    // "embver" comes, with 1.0.4 and not 1.0.
    QTest::newRow("reply split over two reads")
            << QByteArrayList { "<rq460><ver>1.0", ".4</ver></rq460>" } << "RQ-460"
            << "<RQ460>"
            << "1.0.4"
            << "" << true << QStringList { "title", "connected", "embver" } << QByteArray()
            << QByteArray();
    // Framing looks for a lower-case root, so these bytes are neither handled nor dropped, and no
    // error is printed.
    QTest::newRow("upper-case root never framed")
            << QByteArrayList { "<RQ460><VER>2.0</VER></RQ460>" } << ""
            << "<RQ460>"
            << ""
            << "" << false << QStringList {} << QByteArray()
            << QByteArray("<RQ460><VER>2.0</VER></RQ460>");
    QTest::newRow("bytes ahead of a reply go with it")
            << QByteArrayList { "noise\r\n<rq460><ver>1</ver></rq460>" } << "RQ-460"
            << "<RQ460>"
            << "1"
            << "" << true << QStringList { "title", "connected", "embver" } << QByteArray()
            << QByteArray();
    // A frame ends at the '>' of its closing tag, whenever that comes and however long the tag.
    QTest::newRow("read stops inside the closing tag")
            << QByteArrayList { "<rq460><ver>1.0.4</ver></rq4", "60>" } << "RQ-460"
            << "<RQ460>"
            << "1.0.4"
            << "" << true << QStringList { "title", "connected", "embver" } << QByteArray()
            << QByteArray();
    // The frame ends at "</rq46>" although the name does not match. The version read before the
    // mismatch stands, and the next reply is not swallowed by the search for a proper closing tag.
    QTest::newRow("shorter closing tag, then the next reply")
            << QByteArrayList { "<rq460><ver>1</ver></rq46><rq460><serialnum>46001</serialnum>"
                                "</rq460>" }
            << "RQ-460"
            << "<RQ460>"
            << "1"
            << "46001" << true << QStringList { "title", "connected", "embver", "title", "serial" }
            << QByteArray("QXmlStreamReader::NotWellFormedError\n") << QByteArray();
    // Were the frame cut at the length of the opening name, "0>" would be left in front of the
    // next reply. Ending it at the '>' takes the whole wrong tag away.
    QTest::newRow("longer closing tag, then the next reply")
            << QByteArrayList { "<rq460><ver>1</ver></rq4600><rq460><serialnum>46001</serialnum>"
                                "</rq460>" }
            << "RQ-460"
            << "<RQ460>"
            << "1"
            << "46001" << true << QStringList { "title", "connected", "embver", "title", "serial" }
            << QByteArray("QXmlStreamReader::NotWellFormedError\n") << QByteArray();
    QTest::newRow("no end marker waits")
            << QByteArrayList { "<rq460><ver>1</ver>" } << ""
            << "<RQ460>"
            << ""
            << "" << false << QStringList {} << QByteArray() << QByteArray("<rq460><ver>1</ver>");
    // An empty serial number is replaced by a word to show, and unlike a real one it does not mark
    // the instrument as connected.
    QTest::newRow("empty serial number is Unknown")
            << QByteArrayList { "<rq460><serialnum></serialnum></rq460>" } << "RQ-460"
            << "<RQ460>"
            << ""
            << "Unknown" << false << QStringList { "title", "serial" } << QByteArray()
            << QByteArray();
    // The second reply gives the same "Unknown", so only its title is signalled.
    QTest::newRow("self-closing serial number twice signals once")
            << QByteArrayList { "<rq460><serialnum/></rq460><rq460><serialnum/></rq460>" }
            << "RQ-460"
            << "<RQ460>"
            << ""
            << "Unknown" << false << QStringList { "title", "serial", "title" } << QByteArray()
            << QByteArray();
    // Only the root has to be lower case for framing; the element inside is matched without regard
    // to case.
    QTest::newRow("inner names in any case")
            << QByteArrayList { "<rq460><SerialNum>x</SerialNum></rq460>" } << "RQ-460"
            << "<RQ460>"
            << ""
            << "x" << true << QStringList { "title", "connected", "serial" } << QByteArray()
            << QByteArray();
    QTest::newRow("same serial number twice signals once")
            << QByteArrayList { "<rq460><serialnum>7</serialnum></rq460>",
                                "<rq460><serialnum>7</serialnum></rq460>" }
            << "RQ-460"
            << "<RQ460>"
            << ""
            << "7" << true << QStringList { "title", "connected", "serial", "title" }
            << QByteArray() << QByteArray();
    // Unlike the serial number, the version is signalled for each reply that carries it, even when
    // the value is the same.
    QTest::newRow("same version twice signals twice")
            << QByteArrayList { "<rq460><ver>1</ver></rq460><rq460><ver>1</ver></rq460>" }
            << "RQ-460"
            << "<RQ460>"
            << "1"
            << "" << true << QStringList { "title", "connected", "embver", "title", "embver" }
            << QByteArray() << QByteArray();
    // The reader has already delivered the text 1 when it meets "</vr>", so the value is shown
    // although the reply is reported as malformed.
    QTest::newRow("not well formed keeps what came before")
            << QByteArrayList { "<rq460><ver>1</vr></rq460>" } << "RQ-460"
            << "<RQ460>"
            << "1"
            << "" << true << QStringList { "title", "connected", "embver" }
            << QByteArray("QXmlStreamReader::NotWellFormedError\n") << QByteArray();
    // The text sits at rq460/ver/x, one level below the version, so embver stays empty and is not
    // signalled.
    QTest::newRow("deeper paths ignored")
            << QByteArrayList { "<rq460><ver><x>1</x></ver></rq460>" } << "RQ-460"
            << "<RQ460>"
            << ""
            << "" << true << titleConnected << QByteArray() << QByteArray();
    // The printed line is made from the model; the text inside the error element does not appear
    // in it.
    QTest::newRow("error reply of an RQ-410")
            << QByteArrayList { "<rq410><error>flash fault</error></rq410>" } << "RQ-410"
            << "<RQ410>"
            << ""
            << "" << true << titleConnected << QByteArray("RQ410_ERROR!!!\n") << QByteArray();
    QTest::newRow("error reply of an RQ-460")
            << QByteArrayList { "<rq460><error>x</error></rq460>" } << "RQ-460"
            << "<RQ460>"
            << ""
            << "" << true << titleConnected << QByteArray("RQ460_ERROR!!!\n") << QByteArray();
    QTest::newRow("acknowledgement")
            << QByteArrayList { "<rq460><ack>RQ460</ack></rq460>" } << "RQ-460"
            << "<RQ460>"
            << ""
            << "" << true << titleConnected << QByteArray() << QByteArray();
    // The title is formed from the root even for a model without a handler. The version is passed
    // over, while the empty serial number still becomes "Unknown".
    QTest::newRow("unknown model has no handler")
            << QByteArrayList { "<rq499><ver>5</ver><serialnum/></rq499>" } << "RQ-499"
            << "<RQ499>"
            << ""
            << "Unknown" << false << QStringList { "title", "serial" } << QByteArray()
            << QByteArray();
    // Each frame signals its title, but the errors of one read are gathered into one line with
    // their count.
    QTest::newRow("malformed replies in one read reported once")
            << QByteArrayList { "<rq460></rq461><rq460></rq461><rq460></rq461>" } << "RQ-460"
            << "<RQ460>"
            << ""
            << "" << false << QStringList { "title", "title", "title" }
            << QByteArray("QXmlStreamReader::NotWellFormedError (3 replies)\n") << QByteArray();
    QTest::newRow("error replies in one read reported once")
            << QByteArrayList { "<rq460><error>a</error></rq460><rq460><error>b</error></rq460>" }
            << "RQ-460"
            << "<RQ460>"
            << ""
            << "" << true << QStringList { "title", "connected", "title" }
            << QByteArray("RQ460_ERROR!!! (2 replies)\n") << QByteArray();
    // Tab and newline become spaces, the control characters 7F and U+009B become U+FFFD, and the
    // direction override U+202E is dropped, so 00 and 12 join to 0012. The literal is broken
    // before "12" because a hex escape takes in all hex digits that follow it.
    QTest::newRow("controls and overrides in values made safe")
            << QByteArrayList { "<rq460><ver>1.0\t4\x7f</ver></rq460><rq460><serialnum>46\n"
                                "00\xe2\x80\xae"
                                "12\xc2\x9b</serialnum></rq460>" }
            << "RQ-460"
            << "<RQ460>" << QString::fromUtf8("1.0 4\xEF\xBF\xBD")
            << QString::fromUtf8("46 0012\xEF\xBF\xBD") << true
            << QStringList { "title", "connected", "embver", "title", "serial" } << QByteArray()
            << QByteArray();
    // The reader resolves the references after the markup is parsed, so the tags arrive as
    // characters of the value and make no deeper element.
    QTest::newRow("markup in a value is kept as text")
            << QByteArrayList { "<rq460><ver>&lt;b&gt;1&lt;/b&gt;</ver></rq460>" } << "RQ-460"
            << "<RQ460>"
            << "<b>1</b>"
            << "" << true << QStringList { "title", "connected", "embver" } << QByteArray()
            << QByteArray();
}

void Replies::reply_setsWhatItCarries()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QString, title);
    QFETCH(QString, rootNode);
    QFETCH(QString, embver);
    QFETCH(QString, serialNum);
    QFETCH(bool, connected);
    QFETCH(QStringList, notifications);
    QFETCH(QByteArray, printed);
    QFETCH(QByteArray, left);

    // A new port and updater for each row, so no value, signal or buffered byte carries over from
    // the row before.
    UpdaterOnPty line;
    QVERIFY(line.opened);
    SerialUpdater &updater = line.updater;
    QStringList seen;
    // The four connections are made before the first byte is sent, and record the same words as
    // the notifications column.
    connect(&updater, &SerialUpdater::titleChanged, this, [&] { seen << "title"; });
    connect(&updater, &SerialUpdater::tavrixConnectedChanged, this, [&] { seen << "connected"; });
    connect(&updater, &SerialUpdater::embverChanged, this, [&] { seen << "embver"; });
    connect(&updater, &SerialUpdater::tavrixSerialNumChanged, this, [&] { seen << "serial"; });

    StdoutCapture output;
    // The wait runs the event loop and keeps the chunks in separate reads. It is a fixed time
    // because some rows expect nothing to happen, which leaves no condition to wait for.
    for (const QByteArray &chunk : chunks) {
        line.pty.send(chunk);
        QTest::qWait(200); // ten receive ticks
    }
    QCOMPARE(output.text(), printed);
    QCOMPARE(seen, notifications);
    QCOMPARE(updater.title(), title);
    QCOMPARE(updater.rootNode(), rootNode);
    QCOMPARE(updater.embver(), embver);
    QCOMPARE(updater.tavrixSerialNum(), serialNum);
    QCOMPARE(updater.tavrixConnected(), connected);
    QCOMPARE(updater.receiveBuffer(), left);
}

// The title the window shows for an instrument that names itself leads back, by the model table,
// to the model its replies were recognised as: what a firmware package's list of models is
// matched against.
void Replies::model_titleShownNamesTheModelThatAnswered_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("model"); // the title of the model recognised; empty: none
    // The rows come from the model table itself, so a model added there is tested without a change
    // here.
    for (const InstrumentModel *model : InstrumentModels::kAll) {
        // The instrument writes its root element in lower case.
        const QByteArray root = QByteArray(model->root.data(), model->root.size()).toLower();
        // The root includes its angle brackets: "<rq460>" without its first character is "rq460>",
        // which after "</" makes the closing tag. The title's characters serve as the row's name,
        // so they must end in a null.
        QTest::newRow(model->title.data())
                << root + "<ver>1.0.4</ver></" + root.mid(1) << QString(model->title);
    }
    QTest::newRow("a model of no row") << QByteArray("<rq499><ver>1.0.4</ver></rq499>") << "";
}

void Replies::model_titleShownNamesTheModelThatAnswered()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, model);
    UpdaterOnPty line;
    QVERIFY(line.opened);
    line.pty.send(reply);
    // The title is set for the unknown model as well, so it marks the reply as handled in each
    // row.
    QTRY_VERIFY(!line.updater.title().isEmpty());
    const InstrumentModel *answered = line.updater.recognisedModel();
    // Without a recognised model this compares a null QString with the row's empty one, which Qt
    // treats as equal.
    QCOMPARE(answered ? QString(answered->title) : QString(), model);
    // For the unknown model both sides must be null: a title made from its root must not lead to
    // some other row.
    QCOMPARE(InstrumentModels::byTitle(line.updater.title()), answered);
}

// A burst that arrives within one tick is handled at that tick, reply by reply in order, and its
// parse errors make one line, not one per reply.
void Replies::burst_handledInOneTickReportedOnce()
{
    // The long tick gives the whole burst time to arrive before it is read; at a short tick it
    // would be split over several reads and several error lines.
    UpdaterOnPty line(2000ms);
    QVERIFY(line.opened);
    QByteArray burst;
    constexpr int kReplies = 1000;
    // Each round adds one good reply with its own number and one malformed reply, so versions and
    // errors both come to 1000.
    for (int i = 0; i < kReplies; ++i)
        burst += "<rq460><ver>" + QByteArray::number(i) + "</ver></rq460><rq460></rq461>";
    // A round takes 41 bytes and the digits of its number: 41000 + 2890 = 43890 bytes in all.
    // Raising kReplies much further would trip this check.
    QVERIFY(burst.size() < 64 * 1024);
    QSignalSpy versions(&line.updater, &SerialUpdater::embverChanged);

    StdoutCapture output;
    line.pty.send(burst);
    QTRY_COMPARE_WITH_TIMEOUT(versions.count(), kReplies, 10000);
    // The last malformed reply comes after the last version reply, so the output is read only
    // after a further pause.
    QTest::qWait(100);
    // The full count in one line also shows that the burst was handled at a single tick.
    QCOMPARE(output.text(), QByteArray("QXmlStreamReader::NotWellFormedError (1000 replies)\n"));
    QCOMPARE(line.updater.embver(), QString::number(kReplies - 1));
    QCOMPARE(line.updater.receiveBuffer(), QByteArray());
}

void Replies::reply_onlyAWellFormedOneIsAFact_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("answers"); // a firmware is taken to answer on the port
    QTest::addColumn<SerialUpdater::Heard>("version");
    QTest::addColumn<SerialUpdater::Heard>("serial");
    // The test joins the doubts about the version and the serial number into one text, so a row
    // can expect a doubt about one of them at most.
    QTest::addColumn<QString>("doubt"); // of the value that is not known

    using Heard = SerialUpdater::Heard;
    const QString notWellFormed = QStringLiteral("a reply that is not well-formed XML");
    QTest::newRow("version") << QByteArray("<rq460><ver>1.0.4</ver></rq460>") << true
                             << Heard::WellFormed << Heard::Nothing << QString();
    // A firmware can be known to answer while neither of its values has been heard.
    QTest::newRow("acknowledgement") << QByteArray("<rq460><ack>RQ460</ack></rq460>") << true
                                     << Heard::Nothing << Heard::Nothing << QString();
    // What came before the reader stopped is shown, and is no fact.
    QTest::newRow("version cut short by an escape")
            << QByteArray("<rq460><ver>1.0.6\x1b[2J</ver></rq460>") << false << Heard::NotWellFormed
            << Heard::Nothing << notWellFormed;
    // The escape character is not allowed in XML, so the reader stops after 46. The literal is
    // broken after it because the zeros that follow would otherwise be read as part of the hex
    // escape.
    QTest::newRow("serial number cut short by an escape")
            << QByteArray("<rq460><serialnum>46\x1b"
                          "001234</serialnum></rq460>")
            << false << Heard::Nothing << Heard::NotWellFormed << notWellFormed;
    // Nothing of the value comes through, and still it was asked and answered.
    QTest::newRow("serial number with a forbidden reference")
            << QByteArray("<rq460><serialnum>46&#27;001234</serialnum></rq460>") << false
            << Heard::Nothing << Heard::NotWellFormed << notWellFormed;
    // The reply is malformed but held neither value, so there is no doubt to voice about either.
    QTest::newRow("closing tag of another name") << QByteArray("<rq460><x></rq460>") << false
                                                 << Heard::Nothing << Heard::Nothing << QString();
    // The text 1.0.4 is complete, yet the root's closing tag comes while ver is still open, so the
    // value does not count as known.
    QTest::newRow("closing tags out of order")
            << QByteArray("<rq460><ver>1.0.4</rq460>") << false << Heard::NotWellFormed
            << Heard::Nothing << notWellFormed;
    // A model the table does not know is no firmware the program talks to.
    QTest::newRow("unknown model") << QByteArray("<rq499><ver>5</ver></rq499>") << false
                                   << Heard::Nothing << Heard::Nothing << QString();
}

// Only a reply that the reader goes through to its end, of a model the table knows, says that a
// firmware answers on the port (which ends the engine's word that the instrument waits in its
// bootloader), and only its values are known.
void Replies::reply_onlyAWellFormedOneIsAFact()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, answers);
    QFETCH(SerialUpdater::Heard, version);
    QFETCH(SerialUpdater::Heard, serial);
    QFETCH(QString, doubt);

    UpdaterOnPty line;
    QVERIFY(line.opened);
    SerialUpdater &updater = line.updater;
    // This brings the updater to Listening, so that a later Answering can only come from the
    // reply.
    updater.setTavrixConnected(true);
    QCOMPARE(updater.instrumentState(), SerialUpdater::Listening);
    StdoutCapture output;
    line.pty.send(reply);
    QTRY_VERIFY(!updater.title().isEmpty());
    // The title may be set before the rest of the reply has been judged, and rows that expect no
    // change need time in which a wrong one could show.
    QTest::qWait(100);
    QCOMPARE(updater.instrumentState() == SerialUpdater::Answering, answers);
    QCOMPARE(updater.versionHeard(), version);
    QCOMPARE(updater.serialNumberHeard(), serial);
    // A value heard in a malformed reply counts as heard but not as known.
    QCOMPARE(updater.versionKnown(), version == SerialUpdater::Heard::WellFormed);
    QCOMPARE(updater.serialNumberKnown(), serial == SerialUpdater::Heard::WellFormed);
    QCOMPARE(updater.versionDoubt() + updater.serialNumberDoubt(), doubt);
}

// The per-port account of bad replies says each kind once a step, and its count as the step
// closes; the next step starts afresh.
void Replies::problems_saidOnceAStepWithTheirCount()
{
    UpdaterOnPty line;
    QVERIFY(line.opened);
    SerialUpdater &updater = line.updater;
    QStringList said;
    connect(&updater, &SerialUpdater::diagnostic, this, [&](const QString &text) { said << text; });
    StdoutCapture output;
    const QByteArray bad = "<rq460><x></rq460>";
    const QByteArray error = "<rq460><error>BUSY</error></rq460>";
    for (int i = 0; i < 5; ++i) {
        // Two malformed replies and one error reply a round make 10 and 5 after five rounds. The
        // pause spreads the rounds over several ticks, so repeats must be held back across reads
        // and not just within one.
        line.pty.send(bad + error + bad);
        QTest::qWait(60);
    }
    const QString once = QStringLiteral("The instrument sent a reply that is not well-formed XML.");
    QCOMPARE(said, QStringList({ once, QStringLiteral("RQ460_ERROR!!!") }));
    updater.closeReplyProblems();
    // The first two entries are the lines said at first sight; the counts are added behind them,
    // in the same order.
    QCOMPARE(said.mid(2),
             QStringList({ QStringLiteral("The instrument sent 10 replies that are not well-formed "
                                          "XML."),
                           QStringLiteral("RQ460_ERROR!!! (5 replies)") }));
    said.clear();
    line.pty.send(bad);
    QTRY_COMPARE(said, QStringList { once });
    updater.closeReplyProblems();
    // A problem met once has been told in full already, so closing the step adds no line for it.
    QCOMPARE(said, QStringList { once });
}

void Replies::tally_summary_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("summary");
    QTest::newRow("nothing") << QByteArrayList {} << QByteArray();
    QTest::newRow("once, as it stands") << QByteArrayList { "A" } << QByteArray("A");
    QTest::newRow("one line many times")
            << QByteArrayList { "A", "A", "A" } << QByteArray("A (3 replies)");
    // With more than one kind of line each gets its count, even a count of one, and the order is
    // that of first appearance, not of the alphabet.
    QTest::newRow("several lines, first seen first")
            << QByteArrayList { "B", "A", "B" } << QByteArray("B (2 replies), A (1 reply)");
}

void Replies::tally_summary()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, summary);
    Framing::Tally tally;
    // as_const keeps the loop from detaching the shared list, which a range-for over a non-const
    // Qt container may do.
    for (const QByteArray &text : std::as_const(lines))
        tally.count(text);
    QCOMPARE(tally.isEmpty(), lines.isEmpty());
    QCOMPARE(tally.summary(), summary);
    // A cleared tally must be as empty as a new one, so that it can be used again for the next
    // count.
    tally.clear();
    QVERIFY(tally.isEmpty());
}

// The tests need an event loop for the port and the timers but no window, so a core application is
// enough and no display is required.
QTEST_GUILESS_MAIN(Replies)
#include "tst_replies.moc"
