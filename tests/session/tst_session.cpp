// One instrument's course (connect, identify, update, end), driven directly as the command-line
// updater drives it, against the simulator: how it ends, and what the person is told.
#include "sessionfixture.h"

#include "session/instrumentsession.h"
#include "session/plaintext.h"
#include "session/verification.h"
#include "sim/fault.h"
#include "sim/simulator.h"
#include "support/faultcases.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(SerialUpdater::Pacing)

namespace {
// How long the restarted instrument is given to report its version again.
constexpr std::chrono::milliseconds kComeback { 3000 };
// The window's receive tick, shortened so that a whole image goes over in seconds.
constexpr std::chrono::milliseconds kShortTick { 50 };

const QList<QPair<const char *, SerialUpdater::Pacing>> kPaces {
    { "prompt", SerialUpdater::Pacing::Prompt },
    { "tick", SerialUpdater::Pacing::Tick },
};

// The errors as they came, against the expected ones, where "{recover}" stands for the port's
// recover command and "{n}" for a count that depends on how the line went.
void compareErrors(const QStringList &actual, QStringList expected, const QString &recover)
{
    expected.replaceInStrings(QStringLiteral("{recover}"), recover);
    bool same = actual.size() == expected.size();
    for (qsizetype i = 0; same && i < actual.size(); ++i) {
        const QString pattern = QRegularExpression::escape(expected.at(i))
                                        .replace(QStringLiteral("\\{n\\}"), QStringLiteral("\\d+"));
        same = QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'))
                       .match(actual.at(i))
                       .hasMatch();
    }
    if (!same) {
        qWarning().noquote() << "errors:\n " << actual.join(QStringLiteral("\n  "));
        QCOMPARE(actual, expected);
    }
}

// What a reply that is not well-formed makes the session say, once and counted.
QString sentOneNotWellFormed()
{
    return QStringLiteral("The instrument sent a reply that is not well-formed XML.");
}
QString sentManyNotWellFormed()
{
    return QStringLiteral("The instrument sent {n} replies that are not well-formed XML.");
}

} // namespace

class Session : public QObject
{
    Q_OBJECT

private slots:
    void course_endsAsTheLineBehaves_data();
    void course_endsAsTheLineBehaves();
    void identification_takesOnlyWellFormedValuesAsFacts_data();
    void identification_takesOnlyWellFormedValuesAsFacts();
    void replyFlood_fromTheEraseOn_leadsToRecover_data();
    void replyFlood_fromTheEraseOn_leadsToRecover();
    void replyFlood_isSaidOnceWithItsCount_data();
    void replyFlood_isSaidOnceWithItsCount();
};

void Session::course_endsAsTheLineBehaves_data()
{
    QTest::addColumn<QString>("fault"); // in the simulator's command-line form; several with ';'
    QTest::addColumn<int>("reenumerateMs");
    QTest::addColumn<SerialUpdater::Pacing>("pacing");
    QTest::addColumn<bool>("identifiesFirst");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<bool>("inBootloader");

    for (const auto &[pace, pacing] : kPaces) {
        const auto row = [pace = pace](const char *tag) -> QTestData & {
            return QTest::addRow("%s, %s", tag, pace);
        };
        // The rows the window's tests run too, with the session's part of their texts.
        for (const FaultCase &fault : faultCases())
            row(fault.tag) << fault.fault << fault.reenumerateMs << pacing << true << fault.outcome
                           << fault.engineTexts + fault.sessionEndings << fault.inBootloader;

        row("lost while identifying")
                << "vanish@serial=-1" << -1 << pacing << false << Outcome::ConnectionFailed
                << QStringList { FaultTexts::portLost() } << false;
        row("restart not acknowledged, not back after it")
                << "vanish@restart=-1" << -1 << pacing << true << Outcome::ManualRestart
                << QStringList { FaultTexts::restartUnacknowledged(),
                                 comebackMissedText(kComeback, QString(), QString()),
                                 QStringLiteral("image written and verified, restart not "
                                                "confirmed: restart the instrument by hand, then "
                                                "check its version") }
                << false;
    }
}

void Session::course_endsAsTheLineBehaves()
{
    QFETCH(QString, fault);
    QFETCH(int, reenumerateMs);
    QFETCH(SerialUpdater::Pacing, pacing);
    QFETCH(bool, identifiesFirst);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, errors);
    QFETCH(bool, inBootloader);

    QTemporaryDir dir;
    rq4x0sim::Options options;
    options.linkPath = dir.filePath(QStringLiteral("ttyRQ"));
    options.paced = false;
    options.eraseTimeMs = 50;
    options.reenumerateDelayMs = reenumerateMs;
    rq4x0sim::Simulator sim(options);
    QString problem;
    QVERIFY2(sim.start(&problem), qPrintable(problem));
    for (const QString &text : fault.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const std::optional<rq4x0sim::Fault> parsed = rq4x0sim::parseFault(text, &problem);
        QVERIFY2(parsed, qPrintable(problem));
        QVERIFY(sim.injectFault(*parsed));
    }

    SerialUpdater::Timing timing = SerialUpdater::defaultTiming();
    timing.responseDeadline = 1500ms;
    if (pacing == SerialUpdater::Pacing::Tick)
        timing.receiveTick = kShortTick;
    InstrumentSession session(sim.portPath(), 0, 0, timing);
    session.setPacing(pacing);
    session.setVerification(true, kComeback);
    session.connectAndIdentify();
    QTRY_VERIFY_WITH_TIMEOUT(
            session.phase() == InstrumentSession::Phase::Ready || session.isFinished(), 15000);
    QCOMPARE(session.phase() == InstrumentSession::Phase::Ready, identifiesFirst);
    if (identifiesFirst) {
        QCOMPARE(session.model(), QStringLiteral("RQ-460"));
        session.beginUpdate();
    }
    QTRY_VERIFY_WITH_TIMEOUT(session.isFinished(), 60000);
    QCOMPARE(session.outcome(), outcome);
    compareErrors(session.errors(), errors, session.recoverCommand());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(session.inBootloader(), inBootloader);
    if (outcome == Outcome::Success) {
        QFile image(QStringLiteral(":/binary/rq460.bin"));
        QVERIFY(image.open(QIODevice::ReadOnly));
        QCOMPARE(sim.receivedImage(), image.readAll());
        QCOMPARE(session.bytesVerified(), image.size());
    }
    // Nothing more is said once the course has ended.
    const QStringList atEnd = session.errors();
    QTest::qWait(1000);
    QCOMPARE(session.errors(), atEnd);
}

void Session::identification_takesOnlyWellFormedValuesAsFacts_data()
{
    QTest::addColumn<QString>("version"); // what the instrument reports, as it writes it
    QTest::addColumn<QString>("serial");
    QTest::addColumn<SerialUpdater::Pacing>("pacing");
    QTest::addColumn<QString>("knownVersion"); // as the session has it; empty: unknown
    QTest::addColumn<QString>("knownSerial");
    QTest::addColumn<QStringList>("errors");

    const QString notWellFormed = QStringLiteral("a reply that is not well-formed XML");
    const QString version = QStringLiteral("1.0.4");
    const QString serial = QStringLiteral("46001234");
    for (const auto &[pace, pacing] : kPaces) {
        const auto row = [pace = pace](const char *tag) -> QTestData & {
            return QTest::addRow("%s, %s", tag, pace);
        };
        row("well-formed") << version << serial << pacing << version << serial << QStringList();
        // A terminal's escape after the version: the reader stops at it, after "1.0.6".
        row("escape in the version")
                << QStringLiteral("1.0.6\x1b[2J") << serial << pacing << QString() << serial
                << QStringList { sentOneNotWellFormed(),
                                 PlainText::notKnown(QStringLiteral("version"),
                                                     QStringLiteral("1.0.6"), notWellFormed) };
        row("escape in the serial number")
                << version
                << QStringLiteral("46\x1b"
                                  "001234")
                << pacing << version << QString()
                << QStringList { sentOneNotWellFormed(),
                                 PlainText::notKnown(QStringLiteral("serial number"),
                                                     QStringLiteral("46"), notWellFormed) };
        // A reference to a character XML does not allow: nothing of the value comes through.
        row("escape's reference in the serial number")
                << version << QStringLiteral("46&#27;001234") << pacing << version << QString()
                << QStringList { sentOneNotWellFormed(),
                                 PlainText::notKnown(QStringLiteral("serial number"), QString(),
                                                     notWellFormed) };
    }
}

// A value from a reply that was not well-formed is shown, but recorded as unknown with the reason:
// it makes no version current and no record its unit's.
void Session::identification_takesOnlyWellFormedValuesAsFacts()
{
    QFETCH(QString, version);
    QFETCH(QString, serial);
    QFETCH(SerialUpdater::Pacing, pacing);
    QFETCH(QString, knownVersion);
    QFETCH(QString, knownSerial);
    QFETCH(QStringList, errors);

    rq4x0sim::Options options;
    options.installedVersion = version;
    options.serialNumber = serial;
    SessionOnInstrument run(options, 0, pacing);
    QVERIFY(run.sim());
    QVERIFY(run.connectAndIdentify());
    InstrumentSession &session = *run.session;
    QCOMPARE(session.model(), QStringLiteral("RQ-460"));
    QCOMPARE(session.installedVersion(), knownVersion);
    QCOMPARE(session.versionBefore(), knownVersion);
    QCOMPARE(session.serialNumber(), knownSerial);
    compareErrors(session.errors(), errors, session.recoverCommand());
}

void Session::replyFlood_fromTheEraseOn_leadsToRecover_data()
{
    QTest::addColumn<QString>("step"); // where the flood takes the bootloader's answer's place
    QTest::addColumn<SerialUpdater::Pacing>("pacing");
    for (const auto &[pace, pacing] : kPaces)
        for (const char *step : { "erase", "length", "data:3", "status" })
            QTest::addRow("%s, %s", step, pace) << QString::fromLatin1(step) << pacing;
}

// Replies that are not well-formed where the bootloader should answer, from the erase on: what is
// read of them after the failure names no firmware, and the way back is the recovery.
void Session::replyFlood_fromTheEraseOn_leadsToRecover()
{
    QFETCH(QString, step);
    QFETCH(SerialUpdater::Pacing, pacing);

    SessionOnInstrument run({}, 0, pacing);
    QVERIFY(run.sim());
    QVERIFY(run.inject(QStringLiteral("reply-flood@%1=999990").arg(step)));
    InstrumentSession &session = *run.session;
    QVERIFY(run.connectAndIdentify());
    session.beginUpdate();
    QVERIFY(run.finished());
    QCOMPARE(session.outcome(), Outcome::UpdateFailed);
    QCOMPARE(session.left(), InstrumentLeft::Erased);
    QVERIFY(session.inBootloader());
    QCOMPARE(session.installedVersion(), QString());

    const QString recover = FaultTexts::erasedRunRecover().replace(QStringLiteral("{recover}"),
                                                                   session.recoverCommand());
    QStringList endings = session.errors();
    endings.removeIf([](const QString &text) {
        return text.startsWith(QLatin1String("The instrument sent "));
    });
    QCOMPARE(endings.constLast(), recover);
    QVERIFY(!session.errors().contains(FaultTexts::powerCycle()));
    // Once as it first came, once more with its count as the step closed.
    QVERIFY2(session.errors().count(sentOneNotWellFormed()) <= 1,
             qPrintable(session.errors().join('\n')));
    QCOMPARE(run.sim()->mode(), rq4x0sim::Simulator::Mode::Bootloader);
}

void Session::replyFlood_isSaidOnceWithItsCount_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<SerialUpdater::Pacing>("pacing");
    QTest::addColumn<QStringList>("errors");
    for (const auto &[pace, pacing] : kPaces) {
        const auto row = [pace = pace](const char *tag) -> QTestData & {
            return QTest::addRow("%s, %s", tag, pace);
        };
        // Ten megabytes of whole replies that do not parse, for the identification query.
        row("at identification") << "reply-flood@who=9999990" << pacing
                                 << QStringList { sentOneNotWellFormed(), sentManyNotWellFormed() };
        row("for the first two version replies")
                << "reply-flood@version=999990*2" << pacing
                << QStringList { sentOneNotWellFormed(), sentManyNotWellFormed() };
        // Bytes that never begin a reply are no reply at all.
        row("noise at identification") << "noise-flood@who" << pacing << QStringList();
    }
}

// One fault, one line, and its count once the step is over: not a line for every reply it spoils.
void Session::replyFlood_isSaidOnceWithItsCount()
{
    QFETCH(QString, fault);
    QFETCH(SerialUpdater::Pacing, pacing);
    QFETCH(QStringList, errors);

    SessionOnInstrument run({}, 0, pacing);
    QVERIFY(run.sim());
    QVERIFY(run.inject(fault));
    InstrumentSession &session = *run.session;
    QVERIFY(run.connectAndIdentify());
    session.beginUpdate();
    QVERIFY(run.finished());
    QCOMPARE(session.outcome(), Outcome::Success);
    QCOMPARE(session.installedVersion(), QStringLiteral("1.0.6"));
    compareErrors(session.errors(), errors, session.recoverCommand());
}

QTEST_GUILESS_MAIN(Session)
#include "tst_session.moc"
