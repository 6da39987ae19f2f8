// What reaches the bootloader when an echo or the status byte goes wrong: only whole blocks of the
// image, each from a block boundary, and after a failed block nothing at all, neither further
// image bytes nor a restart; the instrument never ends up running an image that differs from the
// one sent. What happens at the image's end is shown on a cut-down image of three blocks.
#include "cutdownimage.h"
#include "updatedriver.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using rq4x0sim::Fault;
using rq4x0sim::Step;
using Kind = rq4x0sim::Fault::Kind;

namespace {

constexpr auto kTick = 10ms;
constexpr auto kStepDelay = 100ms;
constexpr auto kDeadline = 1500ms;

// An image of `size` bytes that no shifted copy of itself matches.
QByteArray imageOfSize(qint64 size)
{
    QByteArray image(size, Qt::Uninitialized);
    QRandomGenerator generator { quint32(size) };
    for (char &byte : image)
        byte = char(generator.bounded(256));
    return image;
}

int blocksOf(qint64 size)
{
    return int((size + 511) / 512);
}

} // namespace

class Transfer : public QObject
{
    Q_OBJECT

private slots:
    void badBytes_neverReachTheBootloader_data();
    void badBytes_neverReachTheBootloader();
};

void Transfer::badBytes_neverReachTheBootloader_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<bool>("succeeds");
    // The blocks the bootloader receives: all of them on success, else up to the failed one.
    QTest::addColumn<int>("blocksSent");

    const qint64 full = 146656;
    const qint64 cutDown = kCutDownImageSize;
    const int last = kCutDownLastBlock;
    QTest::newRow("echo corrupt") << full
                                  << QList<Fault> { fault(Kind::EchoCorrupt, Step::Data, 3, 17) }
                                  << false << 4;
    QTest::newRow("echo short") << full << QList<Fault> { fault(Kind::EchoShort, Step::Data, 3) }
                                << false << 4;
    QTest::newRow("echo long") << full << QList<Fault> { fault(Kind::ExtraByte, Step::Data, 3) }
                               << false << 4;
    QTest::newRow("echo short on the first block")
            << full << QList<Fault> { fault(Kind::EchoShort, Step::Data, 0) } << false << 1;
    QTest::newRow("echo split across a tick")
            << cutDown << QList<Fault> { fault(Kind::EchoSplit, Step::Data, 1, 120) } << true
            << blocksOf(cutDown);
    QTest::newRow("extra byte before the status")
            << cutDown << QList<Fault> { fault(Kind::ExtraByte, Step::Data, last, {}, "\x00") }
            << false << blocksOf(cutDown);
    QTest::newRow("status missing")
            << cutDown << QList<Fault> { fault(Kind::EchoShort, Step::Status) } << false
            << blocksOf(cutDown);
    QTest::newRow("status bad") << cutDown
                                << QList<Fault> { fault(Kind::WrongAck, Step::Status,
                                                        Fault::kAnyBlock, {}, "\x01") }
                                << false << blocksOf(cutDown);
    QTest::newRow("status late") << cutDown
                                 << QList<Fault> { fault(Kind::Late, Step::Status, Fault::kAnyBlock,
                                                         700) }
                                 << true << blocksOf(cutDown);
    for (const qint64 size : { qint64(1), qint64(511), qint64(512), qint64(513), full })
        QTest::addRow("image of %lld bytes", size)
                << size << QList<Fault>() << true << blocksOf(size);
    // A stray byte after the second-to-last echo must not make the image look complete.
    QTest::newRow("513 bytes, stray byte after the first echo")
            << qint64(513) << QList<Fault> { fault(Kind::ExtraByte, Step::Data, 0, {}, "\x00") }
            << false << 1;
}

void Transfer::badBytes_neverReachTheBootloader()
{
    QFETCH(qint64, size);
    QFETCH(QList<Fault>, faults);
    QFETCH(bool, succeeds);
    QFETCH(int, blocksSent);

    rq4x0sim::Options options;
    options.paced = false;
    options.eraseTimeMs = 50;
    UpdateDriver run(options);
    QVERIFY(run.started && run.opened);
    const QByteArray image = size == 146656 ? QByteArray() : imageOfSize(size);
    if (!image.isEmpty()) {
        QFile file(run.dir.filePath(QStringLiteral("image.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == size);
        run.updater.setImagePathForTesting(file.fileName());
    }
    QFile embedded(QStringLiteral(":/binary/rq460.bin"));
    QVERIFY(embedded.open(QIODevice::ReadOnly));
    const QByteArray sent = image.isEmpty() ? embedded.readAll() : image;
    QCOMPARE(sent.size(), size);

    run.updater.setTimingForTesting({ kTick, kStepDelay, 10ms, kDeadline, kDeadline });
    QVERIFY(run.identify());
    for (const Fault &f : faults)
        QVERIFY(run.sim->injectFault(f));
    QSignalSpy finished(&run.updater, &SerialUpdater::updateFinished);
    run.seen.clear();
    run.updater.prepareInstrument();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
    QTest::qWait(300);

    // A fault aimed past the image's end would leave a passing row untested.
    QVERIFY(run.sim->pendingFaults().isEmpty());
    QCOMPARE(run.names().count("updateCompleted"), succeeds ? 1 : 0);
    QCOMPARE(finished.count(), 1);
    const UpdateResult result = finished.first().first().value<UpdateResult>();
    QCOMPARE(result.succeeded(), succeeds);

    // Everything the host sent at the bootloader's speed, as the instrument read it.
    QByteArray heard;
    for (const rq4x0sim::LogEntry &entry : run.sim->log())
        if (entry.direction == rq4x0sim::LogEntry::Direction::In
            && entry.baud == rq4x0sim::kBootloaderBaud)
            heard += entry.bytes;
    const QByteArray preamble = QByteArray("\x0D\x02\x03", 3) + "DATA:" + QByteArray::number(size)
            + ":" + QByteArray(1, 0x04);
    const qint64 dataBytes = qMin<qint64>(size, qint64(blocksSent) * 512);
    const QByteArray expected =
            preamble + sent.left(dataBytes) + (succeeds ? QByteArray(1, 0x06) : QByteArray());
    QCOMPARE(heard.size(), expected.size());
    QVERIFY(heard == expected);
    QCOMPARE(result.bytesVerified, succeeds ? size : qMin<qint64>(size, (blocksSent - 1) * 512));
    if (succeeds) {
        QCOMPARE(run.sim->receivedImage(), sent);
    } else {
        QCOMPARE(run.valuesOf("errorMessage").last(),
                 QStringLiteral("Problem transfering data - Failed to update firmware."));
        // Progress stopped at the last verified block.
        const QStringList percents = run.valuesOf("percent");
        QVERIFY(percents.size() >= 2);
        const QString lastShown = percents.at(percents.size() - 2);
        QCOMPARE(lastShown,
                 blocksSent == 1
                         ? QStringLiteral("0.0")
                         : QString::number(float(double(result.bytesVerified) / double(size)), 'g',
                                           6));
    }
}

QTEST_MAIN(Transfer)
#include "tst_transfer.moc"
