// The label convention: a version label as ASCII at byte offset 1024, in a 16-byte field padded
// with NUL bytes.

#include "sim/firmwareimage.h"

#include <QtTest>

using namespace rq4x0sim;

namespace {

// Filler that is neither NUL nor printable, so a label read from the wrong place shows.
QByteArray imageWithField(qsizetype size, const QByteArray &field)
{
    QByteArray image(size, char(0xA5));
    // Stops at whichever ends first, the field or the image. An image of kLabelOffset + 8 bytes
    // therefore keeps only the first 8 bytes of a 16-byte field.
    for (qsizetype i = 0; i < field.size() && kLabelOffset + i < size; ++i)
        image[kLabelOffset + i] = field.at(i);
    return image;
}

// The label may have at most kLabelFieldSize characters. For 1.0.6 this adds 11 NUL bytes.
QByteArray padded(const QByteArray &label)
{
    return label + QByteArray(kLabelFieldSize - label.size(), '\0');
}

} // namespace

class TestFirmwareImage : public QObject
{
    Q_OBJECT

private slots:
    void versionLabelOf_readsTheField_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("label");

        QTest::newRow("padded label") << imageWithField(4096, padded("1.0.6S")) << "1.0.6S";
        QTest::newRow("label with a blank")
                << imageWithField(4096, padded("2.0 beta")) << "2.0 beta";
        // A label that fills the field needs no NUL to end it.
        QTest::newRow("sixteen characters, no padding")
                << imageWithField(4096, "ABCDEFGHIJKLMNOP") << "ABCDEFGHIJKLMNOP";
        // The explicit length keeps the bytes behind the NUL: 7 bytes and 9 more NULs fill the
        // field of 16.
        QTest::newRow("bytes after the first NUL do not count")
                << imageWithField(4096, QByteArray("2.0\0xyz", 7) + QByteArray(9, '\0')) << "2.0";
        // Five characters and three NULs remain. The label is terminated, so the cut field is
        // still readable.
        QTest::newRow("image ends inside the padding")
                << imageWithField(kLabelOffset + 8, padded("1.0.6")) << "1.0.6";
        QTest::newRow("field all NUL") << imageWithField(4096, QByteArray(16, '\0')) << QString();
        QTest::newRow("control character in the label")
                << imageWithField(4096, padded("1.0\x01")) << QString();
        QTest::newRow("byte above ASCII in the label")
                << imageWithField(4096, padded("1.0\xE9")) << QString();
        QTest::newRow("image ends before the field")
                << imageWithField(kLabelOffset, {}) << QString();
        // The image stops right after the fifth character, with neither a NUL nor a full field, so
        // the label could be incomplete and none is returned.
        QTest::newRow("image ends inside an unterminated label")
                << imageWithField(kLabelOffset + 5, "1.0.6") << QString();
        QTest::newRow("empty image") << QByteArray() << QString();
    }

    void versionLabelOf_readsTheField()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, label);
        QCOMPARE(versionLabelOf(image), label);
    }

    void makeFirmwareImage_carriesItsLabel()
    {
        const QByteArray image = makeFirmwareImage(146656, "1.0.6");
        QCOMPARE(image.size(), 146656);
        QCOMPARE(versionLabelOf(image), QStringLiteral("1.0.6"));
        QCOMPARE(image.mid(kLabelOffset, kLabelFieldSize), padded("1.0.6"));
    }

    void makeFirmwareImage_cutsALongLabelToTheField()
    {
        const QByteArray image = makeFirmwareImage(2048, "0123456789ABCDEFGHIJ");
        QCOMPARE(versionLabelOf(image), QStringLiteral("0123456789ABCDEF"));
        // The byte right behind the field equals that of an image made without a label, so the
        // four surplus characters did not spill into the data.
        QCOMPARE(image.at(kLabelOffset + kLabelFieldSize),
                 makeFirmwareImage(2048, {}).at(kLabelOffset + kLabelFieldSize));
    }

    void makeFirmwareImage_isReproducibleAndVaried()
    {
        // The third argument seeds the filler: the same seed gives the same image, another seed a
        // different one. Tests can therefore compare images made by separate calls.
        QCOMPARE(makeFirmwareImage(5000, "1.0.6", 7), makeFirmwareImage(5000, "1.0.6", 7));
        QVERIFY(makeFirmwareImage(5000, "1.0.6", 7) != makeFirmwareImage(5000, "1.0.6", 8));
        // The image must exercise the bootloader: command bytes and NULs inside the data.
        const QByteArray image = makeFirmwareImage(5000, {});
        for (const char byte : { '\x00', '\x02', '\x03', '\x04', '\x06', '\x0D', '\xAA' })
            QVERIFY2(image.contains(byte), qPrintable(QString::number(uchar(byte), 16)));
    }

    void makeFirmwareImage_shortImageHasNoLabel()
    {
        // An image that ends before offset 1024 keeps the requested size; it is not lengthened to
        // make room for the label.
        QCOMPARE(makeFirmwareImage(700, "1.0.6").size(), 700);
        QCOMPARE(versionLabelOf(makeFirmwareImage(700, "1.0.6")), QString());
    }
};

// A core application without a display is enough here, as the tests only compare bytes and
// strings.
QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
