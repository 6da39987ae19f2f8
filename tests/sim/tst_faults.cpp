// Fault injection: the command-line form, and each kind of fault on the wire, aimed at a step or
// a block, with everything around it left as it was.

#include "rawport.h"
#include "simsupport.h"

#include "sim/fault.h"
#include "sim/firmwareimage.h"
#include "sim/simulator.h"

#include <QtTest>

#include <limits>

using namespace rq4x0sim;

// Qt Test stores each data column as a QVariant, so the types used in addColumn and QFETCH are
// made known to the meta-type system here. The macro has to stand outside any namespace, hence the
// fully qualified names.
Q_DECLARE_METATYPE(rq4x0sim::Fault::Kind)
Q_DECLARE_METATYPE(rq4x0sim::Step)
Q_DECLARE_METATYPE(rq4x0sim::Fault)

namespace {

// The whole reply of a simulator that still runs its initial firmware. Tests compare it byte for
// byte and also take its length as the number of bytes to wait for.
const QByteArray kVersionReply("<rq460><ver>1.0.4</ver></rq460>");
// At 1300 bytes the image reaches past the 16-byte label field at offset 1024, so it carries its
// label, and the last block is shorter than the others. The label differs from the 1.0.4 in
// kVersionReply, so an installed image can be told from the old firmware.
const QByteArray kImage = makeFirmwareImage(1300, "1.0.6S"); // blocks of 512, 512 and 276

// Takes the bytes by value, so the caller's array stays as it was. Flipping all eight bits ensures
// that the result differs from the original whatever the byte was: 0xAA becomes 0x55. The index
// must lie inside the array.
QByteArray inverted(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes.at(at) ^ 0xFF);
    return bytes;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. The tests that
// use the wire each build their own simulator and inject the fault before the port is opened, so
// no pending fault leaks from one row into the next.
class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a spec of the form KIND@STEP[:BLOCK][=VALUE][*TIMES] with the fields it must
    // fill. A VALUE lands in param or in bytes depending on the kind, so in these rows at most one
    // of the two is set.
    void parseFault_readsTheSpec_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Fault::Kind>("kind");
        QTest::addColumn<Step>("step");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("param"); // -999: none
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("times");

        using K = Fault::Kind;
        // Stands for an empty optional, as the column is a plain int. It must be a number no row
        // uses as a real parameter; -1 would not do, since vanish takes it as a value.
        const int none = -999;
        // What a spec without a block yields, also for steps that have no blocks at all.
        const int any = Fault::kAnyBlock;
        // The shortest form: with no VALUE and no TIMES, param and bytes stay empty and the fault
        // strikes once.
        QTest::newRow("no answer") << "no-answer@sync" << K::NoAnswer << Step::Sync << any << none
                                   << QByteArray() << 1;
        QTest::newRow("status byte as hex")
                << "wrong-ack@status=0x01" << K::WrongAck << Step::Status << any << none
                << QByteArray("\x01") << 1;
        QTest::newRow("byte in decimal") << "wrong-ack@erase=7" << K::WrongAck << Step::Erase << any
                                         << none << QByteArray("\x07") << 1;
        // Hex digits are read in pairs, so 0x4142 gives the two bytes 0x41 and 0x42, which are the
        // letters AB.
        QTest::newRow("extra bytes") << "extra-byte@restart=0x4142" << K::ExtraByte << Step::Restart
                                     << any << none << QByteArray("AB") << 1;
        QTest::newRow("late") << "late@status=700" << K::Late << Step::Status << any << 700
                              << QByteArray() << 1;
        QTest::newRow("short echo of block 3") << "echo-short@data:3" << K::EchoShort << Step::Data
                                               << 3 << none << QByteArray() << 1;
        QTest::newRow("corrupt byte 17 of block 0") << "echo-corrupt@data:0=17" << K::EchoCorrupt
                                                    << Step::Data << 0 << 17 << QByteArray() << 1;
        // TIMES of 0 means without end, and leaving out the block means every block. The 80 goes
        // to param because a split takes a pause and not bytes.
        QTest::newRow("split echo of every block, always")
                << "echo-split@data=80*0" << K::EchoSplit << Step::Data << any << 80 << QByteArray()
                << 0;
        QTest::newRow("error reply with text")
                << "error-reply@version=BUSY" << K::ErrorReply << Step::Version << any << none
                << QByteArray("BUSY") << 1;
        QTest::newRow("upper-case root, three times")
                << "upper-root@serial*3" << K::UpperCaseRoot << Step::SerialNumber << any << none
                << QByteArray() << 3;
        QTest::newRow("garbage as text") << "garbage@who=noise" << K::Garbage << Step::Who << any
                                         << none << QByteArray("noise") << 1;
        // Vanish is the kind whose number may be negative: -1 means the port does not come back.
        // The same sign on a delay is refused, as the rejection rows show.
        QTest::newRow("vanish for good")
                << "vanish@data:10=-1" << K::Vanish << Step::Data << 10 << -1 << QByteArray() << 1;
        QTest::newRow("ignored update request")
                << "no-answer@program" << K::NoAnswer << Step::Program << any << none
                << QByteArray() << 1;
        QTest::newRow("data command step") << "late@data-command=50" << K::Late << Step::DataCommand
                                           << any << 50 << QByteArray() << 1;
        // A flood without a size leaves param empty, so the parser does not fill in the default
        // itself.
        QTest::newRow("reply flood of the default size")
                << "reply-flood@who" << K::ReplyFlood << Step::Who << any << none << QByteArray()
                << 1;
        // VALUE ends TIMES' '*' and nothing else: a text may hold ':' and '='.
        QTest::newRow("garbage text with a colon and an equals sign")
                << "garbage@who=a:b=c" << K::Garbage << Step::Who << any << none
                << QByteArray("a:b=c") << 1;
        // Kinds that take text also accept hex: 0x4f4b is read as the bytes of OK, not as the six
        // characters typed.
        QTest::newRow("error reply as hex, twice")
                << "error-reply@root=0x4f4b*2" << K::ErrorReply << Step::Root << any << none
                << QByteArray("OK") << 2;
        QTest::newRow("noise flood of a chosen size, always")
                << "noise-flood@version=5000*0" << K::NoiseFlood << Step::Version << any << 5000
                << QByteArray() << 0;
    }

    void parseFault_readsTheSpec()
    {
        QFETCH(QString, text);
        QFETCH(Fault::Kind, kind);
        QFETCH(Step, step);
        QFETCH(int, block);
        QFETCH(int, param);
        QFETCH(QByteArray, bytes);
        QFETCH(int, times);

        QString error;
        const auto fault = parseFault(text, &error);
        // Returns from the test when parsing failed, showing the parser's message, so the
        // dereferences below are reached only with a fault present.
        QVERIFY2(fault, qPrintable(error));
        QCOMPARE(fault->kind, kind);
        QCOMPARE(fault->step, step);
        QCOMPARE(fault->block, block);
        // Presence is compared first, so an unset parameter and one set to a wrong value both
        // fail. The value itself is compared only when there is one.
        QCOMPARE(fault->param.has_value(), param != -999);
        if (fault->param)
            QCOMPARE(*fault->param, param);
        QCOMPARE(fault->bytes, bytes);
        QCOMPARE(fault->times, times);
        // The log and faultFired name a fault in the same form, and it reads back the same.
        const auto again = parseFault(faultToString(*fault));
        QVERIFY(again);
        // The written form is not held against the original text, because one fault has several
        // spellings: a byte may be given as 7 or as 0x07. Comparing the bytes as well catches
        // content that was lost in writing, which two equal texts would hide.
        QCOMPARE(faultToString(*again), faultToString(*fault));
        QCOMPARE(again->bytes, fault->bytes);
    }

    // The second column is a fragment of the expected message, so each row proves that the spec
    // failed for its own reason and not for some other fault in the text.
    void parseFault_rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("because");

        QTest::newRow("no step") << "no-answer"
                                 << "KIND@STEP";
        QTest::newRow("unknown kind") << "explode@sync"
                                      << "unknown kind";
        QTest::newRow("unknown step") << "no-answer@nowhere"
                                      << "unknown step";
        QTest::newRow("block outside the data step") << "echo-short@sync:3"
                                                     << "blocks";
        QTest::newRow("negative block") << "echo-short@data:-2"
                                        << "BLOCK";
        // Sync is answered by the bootloader with a single byte, so there is no framed firmware
        // reply that could carry an error text or a changed root.
        QTest::newRow("error reply from the bootloader") << "error-reply@sync"
                                                         << "firmware reply";
        QTest::newRow("upper-case root of an echo") << "upper-root@data"
                                                    << "firmware reply";
        // The update request normally gets no answer, so there is nothing to delay. Garbage at the
        // same step is accepted, since it adds bytes of its own.
        QTest::newRow("late answer to the update request") << "late@program=5"
                                                           << "gets none";
        QTest::newRow("value that is no number") << "late@sync=soon"
                                                 << "number";
        QTest::newRow("negative delay") << "late@sync=-5"
                                        << "0 or more";
        QTest::newRow("value for a kind without one") << "no-answer@sync=5"
                                                      << "takes no value";
        QTest::newRow("byte out of range") << "wrong-ack@sync=300"
                                           << "byte";
        // One digit is only half a byte. It is refused and not padded to 0x01.
        QTest::newRow("odd hex digits") << "wrong-ack@sync=0x1"
                                        << "hex";
        QTest::newRow("times that is no number") << "no-answer@sync*x"
                                                 << "TIMES";
        // Numbers are ASCII digits that fit an int, nothing else.
        QTest::newRow("delay beyond an int") << "late@sync=2147483648"
                                             << "from 0 to 2147483647";
        QTest::newRow("return beyond an int") << "vanish@sync=-99999999999"
                                              << "from -2147483647 to 2147483647";
        QTest::newRow("block beyond an int") << "echo-short@data:99999999999"
                                             << "BLOCK";
        // This is 2 to the power of 32 plus 1. Cut down to 32 bits it would become 1 and pass as a
        // fault that strikes once, so the range has to be checked before narrowing.
        QTest::newRow("times beyond an int") << "no-answer@sync*4294967297"
                                             << "TIMES";
        QTest::newRow("index beyond an int") << "echo-corrupt@data=12345678901234567890"
                                             << "VALUE";
        // These characters count as decimal digits in Unicode, so a digit test that goes by
        // character class would read this delay as 300. The rows that follow try the same on
        // blocks, times, bytes and hex.
        QTest::newRow("Arabic-Indic digits as a delay")
                << QString::fromUtf8("late@sync=\u0663\u0660\u0660") << "number";
        QTest::newRow("fullwidth digits as a delay")
                << QString::fromUtf8("late@sync=\uFF11\uFF12") << "number";
        QTest::newRow("Devanagari digits as a block")
                << QString::fromUtf8("echo-short@data:\u0967") << "BLOCK";
        QTest::newRow("Arabic-Indic digits as times")
                << QString::fromUtf8("no-answer@sync*\u0663") << "TIMES";
        QTest::newRow("Arabic-Indic digits as a byte")
                << QString::fromUtf8("wrong-ack@sync=\u0663") << "byte";
        QTest::newRow("Arabic-Indic digits as hex bytes")
                << QString::fromUtf8("wrong-ack@sync=0x\u0663\u0660") << "hex";
        QTest::newRow("Arabic-Indic digits as hex text")
                << QString::fromUtf8("garbage@who=0x\u0663\u0660") << "hex";
        QTest::newRow("negative flood") << "noise-flood@who=-1"
                                        << "0 or more";
        // One more than the bound, so this row fails if the limit is off by one upwards.
        QTest::newRow("flood beyond its bound") << "reply-flood@who=100000001"
                                                << "at most 100000000 bytes";
        // General number conversions often take a leading plus sign or blank. The spec allows
        // neither, which this row and the next one hold in place.
        QTest::newRow("signed delay") << "late@sync=+5"
                                      << "number";
        QTest::newRow("spaced delay") << "late@sync= 5"
                                      << "number";
    }

    // What the log and faultFired write reads back as the same fault, whatever it holds.
    void faultToString_readsBackAsItself_data()
    {
        QTest::addColumn<Fault>("fault");

        // Builds the fault directly, without parseFault, so a row can hold contents that a typed
        // spec might not express in the obvious way.
        const auto make = [](Fault::Kind kind, Step step, int block, std::optional<int> param,
                             const QByteArray &bytes, int times) {
            Fault fault { kind, step, block };
            fault.param = param;
            fault.bytes = bytes;
            fault.times = times;
            return fault;
        };
        using K = Fault::Kind;
        const int any = Fault::kAnyBlock;
        const int max = std::numeric_limits<int>::max();
        // Written out plainly, this text would be taken for the start of a hex value when read
        // back, so the writer has to choose another form for it.
        QTest::newRow("text that looks like hex") << make(K::Garbage, Step::Who, any, {}, "0x", 1);
        // Six plain characters that are themselves valid hex: read naively, 0x3078 would come back
        // as the two bytes 0x30 and 0x78, which is the text of the row above.
        QTest::newRow("text that is hex digits")
                << make(K::Garbage, Step::Who, any, {}, "0x3078", 1);
        QTest::newRow("text with a space")
                << make(K::ErrorReply, Step::Version, any, {}, "NOT READY", 1);
        // Written as it stands, this would read back as the text a with TIMES of 2.
        QTest::newRow("text with the times separator")
                << make(K::ErrorReply, Step::Version, any, {}, "a*2", 1);
        QTest::newRow("text with the other separators")
                << make(K::Garbage, Step::Root, any, {}, "a=b:c@d", 1);
        // The length is given because the data holds a NUL: C3 A9, FF, 00 and z make five bytes.
        // C3 A9 is valid UTF-8 but FF never is, so a detour through a QString would not bring
        // these bytes back.
        QTest::newRow("text beyond ASCII")
                << make(K::Garbage, Step::Who, any, {}, QByteArray("\xC3\xA9\xFF\x00z", 5), 1);
        QTest::newRow("text with a line feed")
                << make(K::Garbage, Step::Program, any, {}, "bye\n", 1);
        // Empty bytes mean the default text. They have to come back empty, not replaced by the
        // default.
        QTest::newRow("default text") << make(K::Garbage, Step::Who, any, {}, {}, 1);
        QTest::newRow("bytes") << make(K::ExtraByte, Step::Restart, any, {}, "\x00\x41", 1);
        QTest::newRow("byte") << make(K::WrongAck, Step::Status, any, {}, "\x01", 1);
        QTest::newRow("longest delay") << make(K::Late, Step::Sync, any, max, {}, 1);
        QTest::newRow("no delay") << make(K::Late, Step::Sync, any, 0, {}, 1);
        QTest::newRow("gone for good") << make(K::Vanish, Step::Data, 7, -1, {}, 1);
        QTest::newRow("last block and index")
                << make(K::EchoCorrupt, Step::Data, max, max, {}, max);
        QTest::newRow("without end") << make(K::NoAnswer, Step::Version, any, {}, {}, 0);
        // A negative count is accepted as well and has to keep its exact value, not be turned into
        // 0.
        QTest::newRow("negative times") << make(K::NoAnswer, Step::Version, any, {}, {}, -3);
        QTest::newRow("split of one block") << make(K::EchoSplit, Step::Data, 0, 80, {}, 2);
        QTest::newRow("flood of a chosen size")
                << make(K::ReplyFlood, Step::Who, any, 12345, {}, 1);
        QTest::newRow("flood of the default size")
                << make(K::NoiseFlood, Step::Version, any, {}, {}, 0);
    }

    void faultToString_readsBackAsItself()
    {
        QFETCH(Fault, fault);
        // Makes sure first that the row holds a valid fault. A later failure then lies in writing
        // or reading it, not in the row.
        QCOMPARE(faultProblem(fault), QString());
        const QString text = faultToString(fault);
        QString error;
        const auto again = parseFault(text, &error);
        QVERIFY2(again, qPrintable(error));
        QCOMPARE(again->kind, fault.kind);
        QCOMPARE(again->step, fault.step);
        QCOMPARE(again->block, fault.block);
        QCOMPARE(again->param, fault.param);
        QCOMPARE(again->bytes, fault.bytes);
        QCOMPARE(again->times, fault.times);
        // Writing the reread fault gives the very same text, so the form is stable and can be
        // compared as a string, as the faultFired check does.
        QCOMPARE(faultToString(*again), text);
    }

    // Late faults on one answer add up, and stop at the longest pause an int holds.
    void lateFaults_addUpWithoutOverflow_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("two small") << QStringList { "late@sync=300", "late@sync=200" } << 500;
        // The sum of 4000000000 lies above 2147483647, the largest int, so the pause has to stop
        // there and not wrap to a negative number.
        QTest::newRow("two beyond an int together")
                << QStringList { "late@sync=2000000000", "late@sync=2000000000" }
                << std::numeric_limits<int>::max();
        QTest::newRow("the longest and a default")
                << QStringList { "late@sync=2147483647", "late@sync" }
                << std::numeric_limits<int>::max();
    }

    void lateFaults_addUpWithoutOverflow()
    {
        QFETCH(QStringList, faults);
        QFETCH(int, pauseMs);
        QList<Fault> hits;
        for (const QString &text : std::as_const(faults)) {
            QString error;
            const auto fault = parseFault(text, &error);
            QVERIFY2(fault, qPrintable(error));
            hits << *fault;
        }
        // Calls the shaping function directly, with no simulator and no waiting: the longest pause
        // is 2147483647 ms, nearly 25 days, and could not be tried on the wire.
        const ShapedAnswer shaped = shapeAnswer(Step::Sync, QByteArray(1, SyncAck), hits, "rq460");
        // Late faults must not cut the answer up. Both delays end in the pause of a single piece,
        // and its bytes stay the normal acknowledgement.
        QCOMPARE(shaped.pieces.size(), 1);
        QCOMPARE(shaped.pieces.first().pauseMs, pauseMs);
        QCOMPARE(shaped.pieces.first().bytes, QByteArray(1, SyncAck));
    }

    void parseFault_rejects()
    {
        QFETCH(QString, text);
        QFETCH(QString, because);
        QString error;
        QVERIFY(!parseFault(text, &error));
        // The message has to quote the whole spec besides giving the reason, so that someone who
        // passed several faults can see which one was refused.
        QVERIFY2(error.contains(because) && error.contains(text), qPrintable(error));
    }

    // These faults are built by hand and never pass the parser, so injectFault has to check them
    // itself. A refused fault must not be queued either, which the empty pending list shows.
    void injectFault_refusesWhatCannotHit()
    {
        QuickSimulator sim;
        QVERIFY(!sim.injectFault({ Fault::Kind::ErrorReply, Step::Sync }));
        // A block number makes sense only for the data step, so one on an erase is refused.
        QVERIFY(!sim.injectFault({ Fault::Kind::EchoShort, Step::Erase, 2 }));
        QVERIFY(sim.pendingFaults().isEmpty());
        QVERIFY(sim.injectFault({ Fault::Kind::EchoShort, Step::Data, 2 }));
        QCOMPARE(sim.pendingFaults().size(), 1);
    }

    void bootloaderFault_spoilsOneAnswer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spoilt"); // the answer it spoils, as runUpdate names it
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("delayMs"); // at least this long before the answer starts
        QTest::addColumn<int>("gapMs"); // at least this long inside it

        const QByteArray block0 = kImage.left(512);
        const QByteArray block1 = kImage.mid(512, 512);
        // Runs from offset 1024 to the end, 276 bytes. Its echo and the status byte are treated as
        // one answer, named block 2 + status in the rows below.
        const QByteArray block2 = kImage.mid(1024);
        const QByteArray status(1, StatusOk);

        QTest::newRow("no answer to the sync") << "no-answer@sync"
                                               << "sync" << QByteArray() << 0 << 0;
        // With no VALUE the wrong byte is 0x55, while the right acknowledgement is 0xAA. The
        // default extra byte is 0x55 too.
        QTest::newRow("wrong sync acknowledgement") << "wrong-ack@sync"
                                                    << "sync" << QByteArray("\x55") << 0 << 0;
        QTest::newRow("chosen wrong erase acknowledgement")
                << "wrong-ack@erase=0x07"
                << "erase" << QByteArray("\x07") << 0 << 0;
        QTest::newRow("extra byte after the sync acknowledgement")
                << "extra-byte@sync"
                << "sync" << QByteArray("\xAA\x55") << 0 << 0;
        QTest::newRow("extra byte after the restart acknowledgement")
                << "extra-byte@restart=0x41"
                << "restart" << QByteArray("\x06\x41") << 0 << 0;
        QTest::newRow("garbage for the length acknowledgement")
                << "garbage@length"
                << "length" << kDefaultGarbage << 0 << 0;
        QTest::newRow("late data acknowledgement")
                << "late@data-command=300"
                << "data-command" << QByteArray("\x04") << 300 << 0;
        QTest::newRow("echo one byte short") << "echo-short@data:1"
                                             << "block 1" << block1.chopped(1) << 0 << 0;
        QTest::newRow("one echo byte corrupted") << "echo-corrupt@data:0=5"
                                                 << "block 0" << inverted(block0, 5) << 0 << 0;
        // The bytes are all there and in order; only the pause between the two parts shows the
        // fault, so this row relies on the gap column.
        QTest::newRow("echo in two parts") << "echo-split@data:1=200"
                                           << "block 1" << block1 << 0 << 200;
        QTest::newRow("no echo") << "no-answer@data:0"
                                 << "block 0" << QByteArray() << 0 << 0;
        QTest::newRow("extra byte after an echo") << "extra-byte@data:0"
                                                  << "block 0" << block0 + '\x55' << 0 << 0;
        // Only the echo is shortened. The status byte still follows, so 275 echoed bytes and the
        // status arrive, 276 in all.
        QTest::newRow("short last echo")
                << "echo-short@data:2"
                << "block 2 + status" << block2.chopped(1) + status << 0 << 0;
        QTest::newRow("non-zero status byte") << "wrong-ack@status=0x01"
                                              << "block 2 + status" << block2 + '\x01' << 0 << 0;
        QTest::newRow("missing status byte") << "no-answer@status"
                                             << "block 2 + status" << block2 << 0 << 0;
        // The echo starts on time and the status byte trails it, so the delay shows up as a gap
        // inside the combined answer and not before its first byte.
        QTest::newRow("late status byte") << "late@status=300"
                                          << "block 2 + status" << block2 + status << 0 << 300;
        QTest::newRow("no restart acknowledgement") << "no-answer@restart"
                                                    << "restart" << QByteArray() << 0 << 0;
    }

    void bootloaderFault_spoilsOneAnswer()
    {
        QFETCH(QString, text);
        QFETCH(QString, spoilt);
        QFETCH(QByteArray, answer);
        QFETCH(int, delayMs);
        QFETCH(int, gapMs);

        QuickSimulator sim;
        QSignalSpy fired(&sim, &Simulator::faultFired);
        const auto fault = parseFault(text);
        QVERIFY(fault);
        QVERIFY(sim.injectFault(*fault));
        RawPort port;
        QVERIFY(startInBootloader(sim, port));

        // Two lists are kept: awaited holds the spoilt bytes and tells runUpdate what will come,
        // while expected keeps the normal answers that the other steps are checked against.
        const NamedAnswers expected = expectedUpdateAnswers(kImage);
        NamedAnswers awaited = expected;
        for (auto &step : awaited) {
            if (step.first == spoilt)
                step.second = answer;
        }
        const auto answers = runUpdate(port, kImage, awaited);
        // The same number of answers means that the update ran through to its last step in spite
        // of the spoilt one.
        QCOMPARE(answers.size(), expected.size());
        for (qsizetype i = 0; i < answers.size(); ++i) {
            const QString &name = answers.at(i).first;
            QCOMPARE(name, expected.at(i).first);
            const Answer &got = answers.at(i).second;
            if (name != spoilt) {
                QVERIFY2(got.bytes == expected.at(i).second, qPrintable(name));
                continue;
            }
            QCOMPARE(got.bytes, answer);
            // Lower bounds only: a busy machine can make any answer later, none earlier.
            if (delayMs > 0)
                QVERIFY2(got.firstByteAfterMs >= delayMs * 9 / 10,
                         qPrintable(QStringLiteral("came after %1 ms").arg(got.firstByteAfterMs)));
            // A tenth of slack allows for timer and clock granularity: a gap of 200 ms passes from
            // 180 ms on. Rows with a gap of 0 ask for nothing here.
            QVERIFY2(got.largestGapMs >= gapMs * 9 / 10,
                     qPrintable(QStringLiteral("largest gap %1 ms").arg(got.largestGapMs)));
        }

        // A fault changes the wire, not what the instrument did.
        QCOMPARE(sim.receivedImage(), kImage);
        // The switch to the new firmware may come a little after the last answer, so this keeps
        // the event loop running until the mode changes or the wait times out.
        QTRY_COMPARE(sim.mode(), Simulator::Mode::Firmware);
        QCOMPARE(sim.installedVersion(), QStringLiteral("1.0.6S"));
        // Exactly one signal, carrying the fault in its written form. With TIMES of 1 the fault is
        // then used up, so the pending list is empty.
        QCOMPARE(fired.count(), 1);
        QCOMPARE(fired.at(0).at(0).toString(), faultToString(*fault));
        QVERIFY(sim.pendingFaults().isEmpty());
    }

    void firmwareFault_spoilsOneReply_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("normal");
        QTest::addColumn<QByteArray>("spoilt");
        QTest::addColumn<int>("delayMs");

        const QByteArray who("<rq460><ack>RQ460</ack></rq460>");
        const QByteArray serial("<rq460><serialnum>46001234</serialnum></rq460>");
        QTest::newRow("error reply")
                << "error-reply@version=BUSY" << versionQuery() << kVersionReply
                << QByteArray("<rq460><error>BUSY</error></rq460>") << 0;
        QTest::newRow("error reply, default text")
                << "error-reply@who" << whoQuery() << who
                << QByteArray("<rq460><error>COMMAND FAILED</error></rq460>") << 0;
        // Only the root tags change case; the inner element and its value stay as they were.
        QTest::newRow("root in upper case")
                << "upper-root@serial" << serialQuery() << serial
                << QByteArray("<RQ460><serialnum>46001234</serialnum></RQ460>") << 0;
        QTest::newRow("unframed garbage")
                << "garbage@who" << whoQuery() << who << kDefaultGarbage << 0;
        QTest::newRow("chosen garbage")
                << "garbage@root=0x0102" << rootQuery() << who << QByteArray("\x01\x02") << 0;
        QTest::newRow("no reply") << "no-answer@version" << versionQuery() << kVersionReply
                                  << QByteArray() << 0;
        QTest::newRow("late reply") << "late@root=250" << rootQuery() << who << who << 250;
        QTest::newRow("line feed after the reply")
                << "extra-byte@who=0x0a" << whoQuery() << who << who + '\n'
                << 0;
        // The size counts bytes, not replies: each short reply has 18 bytes, so 40 bytes hold two
        // of them and the first 4 bytes of a third.
        QTest::newRow("flood of short replies")
                << "reply-flood@who=40" << whoQuery() << who
                << QByteArray("<rq460><x></rq460><rq460><x></rq460><rq4") << 0;
        // One line of noise is 15 bytes including its line end, so 20 bytes are one line and 5
        // bytes of the next.
        QTest::newRow("flood without markup") << "noise-flood@serial=20" << serialQuery() << serial
                                              << QByteArray("#?!~noise~!?#\r\n#?!~n") << 0;
        // The echo kinds work on firmware replies too: here the closing bracket is missing, so the
        // frame never ends.
        QTest::newRow("reply cut short") << "echo-short@version" << versionQuery() << kVersionReply
                                         << kVersionReply.chopped(1) << 0;
    }

    void firmwareFault_spoilsOneReply()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, normal);
        QFETCH(QByteArray, spoilt);
        QFETCH(int, delayMs);

        QuickSimulator sim;
        QVERIFY(sim.injectFault(*parseFault(text)));
        RawPort port;
        QVERIFY(startAndOpen(sim, port));

        // Another query first: the fault waits for its own step.
        const QByteArray other = request == versionQuery() ? serialQuery() : versionQuery();
        const QByteArray otherReply = other == versionQuery()
                ? kVersionReply
                : QByteArray("<rq460><serialnum>46001234</serialnum></rq460>");
        QCOMPARE(ask(port, other, otherReply.size()).bytes, otherReply);

        // When silence is expected, it asks for one byte and waits only kSilenceMs: a single byte
        // arriving would make the result non-empty and fail the comparison.
        const Answer got = ask(port, request, spoilt.isEmpty() ? 1 : spoilt.size(),
                               spoilt.isEmpty() ? kSilenceMs : kReplyTimeoutMs);
        QCOMPARE(got.bytes, spoilt);
        if (delayMs > 0)
            QVERIFY2(got.firstByteAfterMs >= delayMs * 9 / 10,
                     qPrintable(QString::number(got.firstByteAfterMs)));
        // Spent: the next time the reply is whole again.
        QCOMPARE(ask(port, request, normal.size()).bytes, normal);
    }

    void times_countsTheAnswersSpoilt_data()
    {
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("silent"); // of five queries
        QTest::newRow("once") << 1 << 1;
        QTest::newRow("twice") << 2 << 2;
        QTest::newRow("without end") << 0 << 5;
    }

    void times_countsTheAnswersSpoilt()
    {
        QFETCH(int, times);
        QFETCH(int, silent);

        QuickSimulator sim;
        Fault fault { Fault::Kind::NoAnswer, Step::Version };
        fault.times = times;
        QVERIFY(sim.injectFault(fault));
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        int unanswered = 0;
        // Each query either stays silent or gets the complete normal reply; a damaged one fails at
        // once. With TIMES of 2, two queries are silent and three are answered.
        for (int i = 0; i < 5; ++i) {
            const QByteArray got =
                    ask(port, versionQuery(), kVersionReply.size(), kSilenceMs).bytes;
            if (got.isEmpty())
                ++unanswered;
            else
                QCOMPARE(got, kVersionReply);
        }
        QCOMPARE(unanswered, silent);
    }

    void anyBlock_hitsEveryBlockUntilSpent()
    {
        QuickSimulator sim;
        QVERIFY(sim.injectFault(*parseFault("echo-short@data*2")));
        RawPort port;
        QVERIFY(startInBootloader(sim, port));
        NamedAnswers awaited = expectedUpdateAnswers(kImage);
        // Entries 4, 5 and 6 are the echoes of blocks 0, 1 and 2. The fault names no block and
        // strikes twice, so the first two echoes lose a byte and the third arrives whole with its
        // status.
        awaited[4].second.chop(1);
        awaited[5].second.chop(1);
        const auto answers = runUpdate(port, kImage, awaited);
        QCOMPARE(answers.at(4).second.bytes, kImage.left(511));
        QCOMPARE(answers.at(5).second.bytes, kImage.mid(512, 511));
        QCOMPARE(answers.at(6).second.bytes, kImage.mid(1024) + StatusOk);
    }

    void program_ignoredRequestKeepsTheFirmware()
    {
        QuickSimulator sim;
        QVERIFY(sim.injectFault(*parseFault("no-answer@program")));
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        // The request has no answer even when it is obeyed, so silence proves nothing. The version
        // reply that follows, still at the firmware's speed, shows that the request was ignored.
        QVERIFY(port.write(programRequest()));
        QCOMPARE(ask(port, versionQuery(), kVersionReply.size()).bytes, kVersionReply);
        QCOMPARE(sim.mode(), Simulator::Mode::Firmware);
        // Asked again, it goes.
        QVERIFY(enterBootloader(sim, port));
        QCOMPARE(ask(port, QByteArray(1, SyncCommand), 1).bytes, QByteArray(1, SyncAck));
    }

    void program_partingGarbageAtTheQuerySpeed()
    {
        QuickSimulator sim;
        QVERIFY(sim.injectFault(*parseFault("garbage@program=bye")));
        RawPort port;
        QVERIFY(startAndOpen(sim, port));
        // The port stays open at the speed used for queries, so the three bytes are readable only
        // if they are sent before the change to the bootloader's speed. Unlike no-answer at this
        // step, garbage does not stop the change itself.
        QCOMPARE(ask(port, programRequest(), 3).bytes, QByteArray("bye"));
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
    }

    void vanish_inTheMiddleOfTheTransfer_data()
    {
        QTest::addColumn<int>("backAfterMs");
        QTest::newRow("for good") << -1;
        QTest::newRow("back after 200 ms") << 200;
    }

    void vanish_inTheMiddleOfTheTransfer()
    {
        QFETCH(int, backAfterMs);

        QuickSimulator sim;
        QSignalSpy images(&sim, &Simulator::imageReceived);
        QSignalSpy restored(&sim, &Simulator::portRestored);
        // Aimed at block 1, so block 0 is still echoed normally and the port disappears with a
        // transfer half done.
        Fault fault { Fault::Kind::Vanish, Step::Data, 1 };
        fault.param = backAfterMs;
        QVERIFY(sim.injectFault(fault));
        RawPort port;
        QVERIFY(startInBootloader(sim, port));
        QVERIFY(beginTransfer(port, kImage.size()));
        QCOMPARE(ask(port, kImage.left(512), 512).bytes, kImage.left(512));

        QVERIFY(port.write(kImage.mid(512, 512)));
        QVERIFY(port.waitForHangup());
        QVERIFY(!sim.isPortPresent());
        // A broken transfer must neither announce an image nor leave a partial one behind.
        QCOMPARE(images.count(), 0);
        QCOMPARE(sim.receivedImage(), QByteArray());
        // The old handle belongs to the port that hung up. It is released before the path is
        // opened again below.
        port.close();

        if (backAfterMs < 0) {
            // Waits longer than the 200 ms of the other row, so a port that wrongly returned after
            // that time would be noticed.
            spin(300);
            QVERIFY(!pathPresent(sim.linkPath()));
            QCOMPARE(restored.count(), 0);
            return;
        }
        // Back as a reset bootloader: a sync first, then a whole new transfer.
        QTRY_COMPARE(restored.count(), 1);
        QVERIFY(port.open(sim.portPath(), kBootloaderBaud));
        QCOMPARE(sim.mode(), Simulator::Mode::Bootloader);
        // An erase without a sync stays unanswered, which shows that the earlier sync did not
        // survive the reset.
        QCOMPARE(ask(port, QByteArray(1, EraseCommand), 1, kSilenceMs).bytes, QByteArray());
        // The fault was used up by the first attempt, so every answer of this second transfer has
        // to be normal.
        const auto answers = runUpdate(port, kImage);
        const auto expected = expectedUpdateAnswers(kImage);
        for (qsizetype i = 0; i < answers.size(); ++i)
            QVERIFY2(answers.at(i).second.bytes == expected.at(i).second,
                     qPrintable(answers.at(i).first));
        QCOMPARE(sim.receivedImage(), kImage);
    }
};

// Runs the tests under a QCoreApplication: there is an event loop for signals and timers, but no
// display is needed. The moc file is included below because the Q_OBJECT class lives in this
// source file.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
