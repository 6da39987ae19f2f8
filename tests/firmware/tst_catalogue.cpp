// The catalogue: the built-in images as before, and a package added beside them with the bytes
// that were verified, never read from the file again.
#include "firmware/catalogue.h"
#include "firmware/keyring.h"
#include "firmware/package.h"
#include "packagekit.h"

#include <QFile>
#include <QtTest>

// Each test builds its own catalogue and reads it back through entry() and imageBytes(). Only the
// package test needs minisign, so the built-in images are checked without it too.
class CatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    void builtIn_asTheImagesList();
    void package_addedWithItsSourceAndVerifiedBytes();
};

void CatalogueTest::builtIn_asTheImagesList()
{
    const FirmwareCatalogue catalogue;
    const QList<FirmwareImage> images = firmwareImages();
    QCOMPARE(catalogue.size(), 2);
    QCOMPARE(FirmwareCatalogue::builtInLabels(), QStringList({ "1.0.6", "1.0.6S" }));
    // Labels, resources and hashes are matched by index, so the catalogue has to keep the order of
    // firmwareImages().
    for (int i = 0; i < catalogue.size(); ++i) {
        const FirmwareEntry entry = catalogue.entry(i);
        QVERIFY(entry.isBuiltIn());
        QCOMPARE(entry.label, images.at(i).label);
        QCOMPARE(entry.path, images.at(i).resource);
        QCOMPARE(entry.path, FirmwareCatalogue::builtInResources().at(i));
        QCOMPARE(entry.size, 146656);
        QCOMPARE(entry.sha256, images.at(i).sha256);
        QCOMPARE(entry.models, QStringList({ "RQ-410", "RQ-460" }));
        QCOMPARE(entry.sourceText(), QString("built in"));
        QCOMPARE(entry.listLabel(), entry.label);
        QVERIFY(entry.signerKeyId.isEmpty());
        const QByteArray bytes = entry.imageBytes();
        QCOMPARE(bytes.size(), 146656);
        // The hash is computed from the bytes handed out, so a listed hash that does not belong to
        // the image fails here.
        QCOMPARE(QString::fromLatin1(
                         QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
                 entry.sha256);
    }
    // With two entries, index 2 is one past the end: it gives an entry of size -1.
    QCOMPARE(catalogue.entry(2).size, -1);
}

void CatalogueTest::package_addedWithItsSourceAndVerifiedBytes()
{
    SKIP_WITHOUT_MINISIGN();
    PackageKit kit;
    QVERIFY(kit.isReady());
    const MinisignKey key = kit.makeKey("maker");
    QByteArray image = PackageKit::builtInImage();
    // XOR with 0x55 flips four bits, so the byte surely changes while the size stays 146656. This
    // comes before manifestFor(), which hashes the changed image.
    image[2000] = char(image[2000] ^ 0x55); // not either built-in image
    const QString file =
            kit.write("fw.rq4fw", kit.package(key, PackageKit::manifestFor(image), image));
    // No folders are given, so the one trusted key is the kit's own, whatever is installed on the
    // machine.
    const PackageReading reading = readPackage(file, Keyring::load({}, { key.publicKeyFile }));
    QVERIFY2(reading.isAccepted(), qPrintable(reading.verdict.line()));

    FirmwareCatalogue catalogue;
    const int index = catalogue.addPackage(reading.package);
    // The built-in images hold 0 and 1, so the first package gets 2.
    QCOMPARE(index, 2);
    QCOMPARE(catalogue.addPackage(reading.package), index); // the same file again
    QCOMPARE(catalogue.size(), 3);

    // What the file held when it was checked is what goes out, whatever becomes of the file.
    QVERIFY(QFile::remove(file));
    // Read after the file is gone, so the image bytes compared below cannot come from it.
    const FirmwareEntry entry = catalogue.entry(index);
    QVERIFY(!entry.isBuiltIn());
    QCOMPARE(entry.label, QString("1.0.7"));
    QCOMPARE(entry.path, file);
    QCOMPARE(entry.size, 146656);
    QCOMPARE(entry.sha256, reading.package.manifest.sha256);
    QCOMPARE(entry.models, QStringList { "RQ-460" });
    QCOMPARE(entry.signerKeyId, key.keyId);
    QCOMPARE(entry.sourceText(), "file, key " + key.keyId);
    QCOMPARE(entry.listLabel(), "1.0.7 (file, key " + key.keyId + ")");
    QCOMPARE(entry.imageBytes(), image);
    // The built-in images stay where they were.
    QCOMPARE(catalogue.entry(0).label, QString("1.0.6"));
    // The package belongs to this catalogue object; the list of built-in images does not grow.
    QCOMPARE(firmwareImages().size(), 2);
}

// No display is needed: the tests run on a QCoreApplication.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
