// Making a package with a minisign secret key: what it writes passes every check here and
// minisign -V's, with or without a password; what cannot be made leaves no file.
#include "firmware/keyring.h"
#include "firmware/package.h"
#include "firmware/packagewriter.h"
#include "packagekit.h"

#include <QFile>
#include <QtTest>

// Has packages made from recipes and judges them by reading them back and by asking minisign.
// initTestCase makes one key and writes one image file; recipe() turns them into a recipe that
// works, and each test changes the fields it is about before calling createPackage. Packages that
// were written go through readPackage with a keyring holding the signer's public key, then through
// verifyWithMinisign. Recipes that cannot work must give an error and leave the output path as it
// was, whether there was a file or not.
class PackageWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void created_passesOurChecksAndMinisigns();
    void created_withPasswordKey();
    void refused_leavesNoFile_data();
    void refused_leavesNoFile();

private:
    PackageRecipe recipe(const MinisignKey &key, const QString &output) const;
    // The package's manifest and signature accepted by minisign -V with `key`.
    void verifyWithMinisign(const QString &package, const MinisignKey &key);

    std::unique_ptr<PackageKit> _kit;
    MinisignKey _key;
    // The path of the image file, not its bytes, since a recipe names files.
    QString _image;
};

void PackageWriterTest::initTestCase()
{
    SKIP_WITHOUT_MINISIGN();
    _kit = std::make_unique<PackageKit>();
    QVERIFY(_kit->isReady());
    _key = _kit->makeKey("maker");
    QVERIFY(!_key.keyId.isEmpty());
    _image = _kit->write("fw.bin", PackageKit::builtInImage());
}

// Leaves the notes, the minimum version and the password at their defaults; a test that needs them
// sets them on the copy it gets.
PackageRecipe PackageWriterTest::recipe(const MinisignKey &key, const QString &output) const
{
    PackageRecipe recipe;
    recipe.models = { "RQ-460" };
    recipe.version = "1.0.7";
    recipe.imagePath = _image;
    recipe.secretKeyPath = key.secretKeyFile;
    recipe.outputPath = _kit->path(output);
    return recipe;
}

// Hands minisign the two entries as raw bytes, since the signature holds for exactly those and not
// for a manifest parsed and written again. It does not go through readPackage, so it is a second
// opinion on the package.
void PackageWriterTest::verifyWithMinisign(const QString &package, const MinisignKey &key)
{
    QFile file(package);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const PackageArchive::Reading archive =
            PackageArchive::read(file.readAll(), Package::kMaxEntryBytes, Package::kMaxEntries);
    QVERIFY2(archive.isWhole(), qPrintable(archive.error));
    const PackageArchive::Entry *manifest = archive.find("manifest.json");
    const PackageArchive::Entry *signature = archive.find("manifest.json.minisig");
    QVERIFY(manifest && signature);
    QVERIFY(_kit->minisignAccepts(key.publicKeyFile, manifest->bytes, signature->bytes));
}

void PackageWriterTest::created_passesOurChecksAndMinisigns()
{
    PackageRecipe made = recipe(_key, "made.rq4fw");
    made.models = { "RQ-410", "RQ-460" };
    made.minimumVersion = "1.0.4";
    // The blank line, the quotes and the final line feed must all come back; the comparison below
    // fails if the notes are trimmed anywhere.
    made.notes = "Faster erase.\n\nFixes the display of \"ERR 4\".\n";
    QVERIFY(!secretKeyNeedsPassword(_key.secretKeyFile));

    const PackageCreation creation = createPackage(made);
    QVERIFY2(creation.isWritten(), qPrintable(creation.error));
    QCOMPARE(creation.signerKeyId, _key.keyId);
    QCOMPARE(creation.size, 146656);

    const PackageReading reading =
            readPackage(made.outputPath, Keyring::load({}, { _key.publicKeyFile }));
    QVERIFY2(reading.isAccepted(), qPrintable(reading.verdict.line()));
    QCOMPARE(reading.package.image, PackageKit::builtInImage());
    // The recipe gave a full path. The manifest must hold the bare file name, as a name with a
    // folder in it is refused on reading.
    QCOMPARE(reading.package.manifest.image, QString("fw.bin"));
    QCOMPARE(reading.package.manifest.models, made.models);
    QCOMPARE(reading.package.manifest.version, made.version);
    QCOMPARE(reading.package.manifest.minimumVersion, made.minimumVersion);
    QCOMPARE(reading.package.manifest.notes, made.notes);
    QCOMPARE(reading.package.manifest.sha256, creation.sha256);
    QCOMPARE(reading.package.signerKeyId, _key.keyId);
    QCOMPARE(reading.package.signatureForm, Minisign::Signature::Form::Prehashed);
    // These tab-separated parts are what minisign itself puts after the timestamp when it signs a
    // prehashed file.
    QVERIFY2(reading.package.trustedComment.contains("\tfile:manifest.json\thashed"),
             qPrintable(reading.package.trustedComment));
    verifyWithMinisign(made.outputPath, _key);
}

// minisign's own key derivation (scrypt with its "sensitive" limits) takes a few seconds and a
// gigabyte: one key, both passwords.
void PackageWriterTest::created_withPasswordKey()
{
    const MinisignKey locked = _kit->makeKey("locked", "correct horse");
    QVERIFY(!locked.keyId.isEmpty());
    QVERIFY(secretKeyNeedsPassword(locked.secretKeyFile));

    // The two attempts use different output names, so the check that wrong.rq4fw does not exist
    // concerns the failed one alone.
    PackageRecipe wrong = recipe(locked, "wrong.rq4fw");
    wrong.password = "battery staple";
    const PackageCreation refused = createPackage(wrong);
    QCOMPARE(refused.error, QString("key: %1: wrong password").arg(locked.secretKeyFile));
    QVERIFY(!QFile::exists(wrong.outputPath));

    PackageRecipe right = recipe(locked, "right.rq4fw");
    right.password = "correct horse";
    const PackageCreation creation = createPackage(right);
    QVERIFY2(creation.isWritten(), qPrintable(creation.error));
    QCOMPARE(creation.signerKeyId, locked.keyId);
    QVERIFY(readPackage(right.outputPath, Keyring::load({}, { locked.publicKeyFile }))
                    .isAccepted());
    verifyWithMinisign(right.outputPath, locked);
}

// The error column holds the start of the message. It opens with the part at fault, manifest,
// image or key, and stops early where the rest is of no concern to the row.
void PackageWriterTest::refused_leavesNoFile_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("error");

    const QStringList rq460 { "RQ-460" };
    const QString image = _image;
    const QString key = _key.secretKeyFile;
    QTest::newRow("unknown model") << QStringList { "RQ-999" } << "1.0.7" << image << key
                                   << "manifest: field \"models\" names \"RQ-999\"";
    QTest::newRow("no model") << QStringList() << "1.0.7" << image << key
                              << "manifest: field \"models\" is empty";
    QTest::newRow("no version") << rq460 << "seven" << image << key
                                << "manifest: field \"version\" is \"seven\"";
    QTest::newRow("no image") << rq460 << "1.0.7" << _kit->path("none.bin") << key
                              << "image: there is no file";
    QTest::newRow("empty image") << rq460 << "1.0.7" << _kit->write("empty.bin", "") << key
                                 << "image: " + _kit->path("empty.bin") + " is empty";
    // 1024 * 1024 + 1 = 1048577, the smallest size over the cap.
    QTest::newRow("image past the cap")
            << rq460 << "1.0.7" << _kit->write("big.bin", QByteArray(1024 * 1024 + 1, 'x')) << key
            << "image: " + _kit->path("big.bin") + " has 1048577 bytes, more than 1048576";
    QTest::newRow("public key for the secret")
            << rq460 << "1.0.7" << image << _key.publicKeyFile
            << "key: " + _key.publicKeyFile + ": it holds no minisign secret key";
    QFile secret(_key.secretKeyFile);
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = secret.readAll().split('\n');
    QByteArray blob = QByteArray::fromBase64(lines.at(1));
    // The decoded key has 54 bytes of header and 8 of key id, then 64 of key at 62 to 125. Their
    // second half, from 94 on, is the public key, so 100 lies in it. The checksum that follows
    // covers these bytes and no longer matches.
    blob[100] = char(blob[100] ^ 0x01); // in the secret key's public half
    lines[1] = blob.toBase64();
    QTest::newRow("damaged secret key")
            << rq460 << "1.0.7" << image << _kit->write("damaged.sec", lines.join('\n'))
            << "key: " + _kit->path("damaged.sec") + ": its key is damaged";
}

void PackageWriterTest::refused_leavesNoFile()
{
    QFETCH(QStringList, models);
    QFETCH(QString, version);
    QFETCH(QString, image);
    QFETCH(QString, key);
    QFETCH(QString, error);

    // Starts from a recipe that works, so the row's own values are the only cause of the refusal.
    PackageRecipe refused = recipe(_key, "refused.rq4fw");
    refused.models = models;
    refused.version = version;
    refused.imagePath = image;
    refused.secretKeyPath = key;
    // A package of that name from before is left as it was.
    _kit->write("refused.rq4fw", "the previous package");
    const PackageCreation creation = createPackage(refused);
    QVERIFY(!creation.isWritten());
    QVERIFY2(creation.error.startsWith(error), qPrintable(creation.error));
    // Finding the old bytes shows that a failed creation neither empties nor removes what was at
    // the output path, which a check for a missing file could not tell.
    QFile previous(refused.outputPath);
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QCOMPARE(previous.readAll(), QByteArray("the previous package"));
}

QTEST_GUILESS_MAIN(PackageWriterTest)
#include "tst_packagewriter.moc"
