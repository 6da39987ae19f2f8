// Reading and checking a package file: what is accepted, and for each kind of bad file the check
// that refuses it and its one-line reason; and the signature's verdict against minisign's own.
#include "firmware/keyring.h"
#include "firmware/package.h"
#include "packagekit.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Builds package files with a shared kit, gives each to the package reader together with a keyring
// of two keys, and checks what comes back. initTestCase makes the kit, three keys, the keyring and
// the image; the data functions then use them to write files, and a row carries a path or bytes
// plus the expected outcome. One table has to be accepted whole, one refused by a named check, and
// one puts the same manifest and signature to minisign and to the reader. The last two tests
// compare key ids and read a package made with the command line tools.
Q_DECLARE_METATYPE(PackageCheck)

class PackageReadingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void accepted_keepsWhatTheManifestSays_data();
    void accepted_keepsWhatTheManifestSays();
    void refused_namesTheCheckAndTheFile_data();
    void refused_namesTheCheckAndTheFile();
    void signature_agreesWithMinisign_data();
    void signature_agreesWithMinisign();
    void keyId_asMinisignShowsIt();
    void byHand_minisignAndZip();

private:
    QByteArray goodManifest() const { return PackageKit::manifestFor(_image); }
    // A package whose manifest is `manifest`, signed by the trusted key.
    QString signedPackage(const QString &name, const QByteArray &manifest, const QByteArray &image,
                          const QString &imageName = "fw.bin");
    // `manifest` with `field` set to `value` (removed when undefined).
    QByteArray manifestWith(const QString &field, const QJsonValue &value) const;

    std::unique_ptr<PackageKit> _kit;
    MinisignKey _trusted;
    MinisignKey _second;
    MinisignKey _stranger;
    Keyring _keyring;
    QByteArray _image;
};

void PackageReadingTest::initTestCase()
{
    // A failure or skip in initTestCase keeps Qt Test from running the other slots, so the tables
    // use the kit and the keys without checking them again.
    SKIP_WITHOUT_MINISIGN();
    _kit = std::make_unique<PackageKit>();
    QVERIFY(_kit->isReady());
    _trusted = _kit->makeKey("trusted");
    _second = _kit->makeKey("second");
    _stranger = _kit->makeKey("stranger");
    QVERIFY(!_trusted.keyId.isEmpty() && !_second.keyId.isEmpty() && !_stranger.keyId.isEmpty());
    // The stranger's key is left out, so what it signs is good but not trusted. The count of 2
    // shows that both files were read and nothing else came in.
    _keyring = Keyring::load({}, { _trusted.publicKeyFile, _second.publicKeyFile });
    QCOMPARE(_keyring.keys().size(), 2);
    _image = PackageKit::builtInImage();
    // The tables below spell this length out in their expected reasons, so an image of another
    // length means changing them too.
    QCOMPARE(_image.size(), 146656);
}

// Signs the manifest exactly as given, whether or not it fits the image, so a row can get past the
// signature check with a wrong image. imageName names only the ZIP entry; the manifest keeps its
// own image field.
QString PackageReadingTest::signedPackage(const QString &name, const QByteArray &manifest,
                                          const QByteArray &image, const QString &imageName)
{
    return _kit->write(name, _kit->package(_trusted, manifest, image, imageName));
}

// QJsonDocument writes the whole object anew, so even untouched fields may come out as other bytes
// than in goodManifest(). A signature covers bytes, so the result has to be signed again to pass.
QByteArray PackageReadingTest::manifestWith(const QString &field, const QJsonValue &value) const
{
    QJsonObject object = QJsonDocument::fromJson(goodManifest()).object();
    if (value.isUndefined())
        object.remove(field);
    else
        object.insert(field, value);
    return QJsonDocument(object).toJson();
}

void PackageReadingTest::accepted_keepsWhatTheManifestSays_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("minimumVersion");

    QTest::newRow("prehashed signature (minisign's default)")
            << signedPackage("prehashed.rq4fw", goodManifest(), _image) << _trusted.keyId << ""
            << "";
    QTest::newRow("legacy signature (minisign -l)") << _kit->write(
            "legacy.rq4fw", _kit->package(_trusted, goodManifest(), _image, "fw.bin", true))
                                                    << _trusted.keyId << ""
                                                    << "";
    QTest::newRow("the second trusted key")
            << _kit->write("second.rq4fw", _kit->package(_second, goodManifest(), _image))
            << _second.keyId << ""
            << "";

    QJsonObject full = QJsonDocument::fromJson(goodManifest()).object();
    full.insert("notes", "Faster erase.\nFixes the \"ERR 4\" display.");
    full.insert("minimumVersion", "1.0.4");
    full.insert("releasedBy", "a field this program does not know");
    QTest::newRow("optional and unknown fields")
            << signedPackage("full.rq4fw", QJsonDocument(full).toJson(), _image) << _trusted.keyId
            << "Faster erase.\nFixes the \"ERR 4\" display."
            << "1.0.4";

    const QByteArray manifest = goodManifest();
    // README.txt stands first, so the reader has to find its entries by name and not by place, and
    // pass over one it has no use for.
    QTest::newRow("an entry more than the three") << _kit->write(
            "extra.rq4fw",
            PackageKit::zip({ { "README.txt", "read me" },
                              { "manifest.json", manifest },
                              { "manifest.json.minisig", _kit->sign(_trusted, manifest) },
                              { "fw.bin", _image } }))
                                                  << _trusted.keyId << ""
                                                  << "";
}

void PackageReadingTest::accepted_keepsWhatTheManifestSays()
{
    QFETCH(QString, file);
    QFETCH(QString, signer);
    QFETCH(QString, notes);
    QFETCH(QString, minimumVersion);

    const PackageReading reading = readPackage(file, _keyring);
    QVERIFY2(reading.isAccepted(), qPrintable(reading.verdict.line()));
    QCOMPARE(reading.verdict.line(), QString());
    const FirmwarePackage &package = reading.package;
    QCOMPARE(package.path, file);
    QCOMPARE(package.image, _image);
    QCOMPARE(package.manifest.version, QString("1.0.7"));
    QCOMPARE(package.manifest.models, QStringList { "RQ-460" });
    QCOMPARE(package.manifest.size, 146656);
    QCOMPARE(package.manifest.sha256,
             QString::fromLatin1(
                     QCryptographicHash::hash(_image, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(package.signerKeyId, signer);
    QCOMPARE(package.manifest.notes, notes);
    QCOMPARE(package.manifest.minimumVersion, minimumVersion);
    QVERIFY(package.trustedComment.startsWith("timestamp:"));
}

// The rows follow the order of the checks, and each keeps what the earlier checks look at in
// order, so that the named check is the first to object. A reason may be just a piece of the full
// text, for instance where a hash or an offset would follow.
void PackageReadingTest::refused_namesTheCheckAndTheFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<PackageCheck>("check");
    QTest::addColumn<QString>("reason");

    const QByteArray manifest = goodManifest();
    const QByteArray signature = _kit->sign(_trusted, manifest);
    const auto withEntries = [&](const QString &name, const QList<PackageArchive::Entry> &entries) {
        return _kit->write(name, PackageKit::zip(entries));
    };
    const QString good = signedPackage("good.rq4fw", manifest, _image);
    QFile goodFile(good);
    QVERIFY(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();

    // 1. The file.
    QTest::newRow("empty file") << _kit->write("empty.rq4fw", "") << PackageCheck::File
                                << "it is empty";
    {
        // resize extends the file without writing data, so where the file system has sparse files
        // the 2 GiB take hardly any room. 2 * 1024 * 1024 * 1024 is the 2147483648 in the reason;
        // the cap, 2097152, is 2 * 1024 * 1024.
        const QString sparse = _kit->path("sparse.rq4fw");
        QFile file(sparse);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(2) * 1024 * 1024 * 1024));
        QTest::newRow("2 GiB sparse file")
                << sparse << PackageCheck::File
                << "it has 2147483648 bytes, more than the 2097152 a package may have";
    }
    QTest::newRow("no such file") << _kit->path("missing.rq4fw") << PackageCheck::File
                                  << "there is no such file";
    QTest::newRow("a directory") << _kit->folder() << PackageCheck::File
                                 << "it is a folder, not a file";
    // A plain open for reading blocks on a FIFO that has no writer, so the kind of file has to be
    // known before such an open; otherwise this row would hang rather than fail.
    const QString fifo = _kit->path("fifo.rq4fw");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::newRow("a FIFO") << fifo << PackageCheck::File << "it is a FIFO, not a file";
    // /dev/null reports a size of 0, so the kind of file has to be judged before the size, or the
    // reason would be that it is empty.
    QTest::newRow("a device") << "/dev/null" << PackageCheck::File << "it is a device, not a file";

    // 2. The archive.
    QTest::newRow("truncated archive")
            << _kit->write("truncated.rq4fw", goodBytes.left(goodBytes.size() / 2))
            << PackageCheck::Archive << "it is no whole ZIP archive";
    QTest::newRow("archive missing its last byte")
            << _kit->write("short.rq4fw", goodBytes.chopped(1)) << PackageCheck::Archive
            << "it is no whole ZIP archive";
    QTest::newRow("not an archive") << _kit->write("text.rq4fw", manifest) << PackageCheck::Archive
                                    << "it is no whole ZIP archive";
    // Zeros deflate to almost nothing, so the package stays under the 2097152 bytes a file may
    // have, and it is the 1048576-byte cap on an entry that stops the 8 MiB.
    QTest::newRow("an entry that inflates past the cap")
            << withEntries("bomb.rq4fw",
                           { { "manifest.json", manifest },
                             { "manifest.json.minisig", signature },
                             { "fw.bin", QByteArray(8 * 1024 * 1024, '\0') } })
            << PackageCheck::Archive << "entry \"fw.bin\" inflates past 1048576 bytes";
    // ZIP readers differ on which of two entries with one name counts. Here the signature fits
    // only the first and the second says 9.9.9, so the archive is refused before either is chosen.
    QTest::newRow("two manifest entries")
            << withEntries("twice.rq4fw",
                           { { "manifest.json", manifest },
                             { "manifest.json.minisig", signature },
                             { "manifest.json", manifestWith("version", "9.9.9") },
                             { "fw.bin", _image } })
            << PackageCheck::Archive << "entry \"manifest.json\" is there twice";
    // In this row and the next two only the image entry's name is changed. The archive check
    // refuses the name itself, before the image check could find that fw.bin is absent.
    QTest::newRow("../ name") << withEntries("climb.rq4fw",
                                             { { "manifest.json", manifest },
                                               { "manifest.json.minisig", signature },
                                               { "../fw.bin", _image } })
                              << PackageCheck::Archive
                              << "entry \"../fw.bin\" climbs out of the archive";
    QTest::newRow("absolute name")
            << withEntries("absolute.rq4fw",
                           { { "manifest.json", manifest },
                             { "manifest.json.minisig", signature },
                             { "/tmp/fw.bin", _image } })
            << PackageCheck::Archive << "entry \"/tmp/fw.bin\" has an absolute name";
    QTest::newRow("drive letter") << withEntries("drive.rq4fw",
                                                 { { "manifest.json", manifest },
                                                   { "manifest.json.minisig", signature },
                                                   { "C:fw.bin", _image } })
                                  << PackageCheck::Archive << "entry \"C:fw.bin\" names a drive";

    // 3. The manifest.
    const auto manifestRow = [&](const char *row, const QByteArray &bytes, const QString &reason) {
        // The signature belongs to the good manifest and fits none of these, so a refusal by the
        // manifest check shows that it comes before the signature check. The row's name becomes
        // the file's, as in format_2.rq4fw. Names must differ and hold no slash: the whole table
        // is written before a row is read, so a second file of one name would replace the first.
        QTest::newRow(row) << withEntries(QString(row).replace(' ', '_') + ".rq4fw",
                                          { { "manifest.json", bytes },
                                            { "manifest.json.minisig", signature },
                                            { "fw.bin", _image } })
                           << PackageCheck::Manifest << reason;
    };
    manifestRow("manifest not UTF-8", QByteArray(manifest).replace("1.0.7", "1.0.\xff"),
                "manifest.json is not UTF-8 text");
    // The brackets balance, so only the depth is at fault. The expected text stops before the byte
    // offset, which is up to Qt's parser.
    manifestRow("manifest nested 10,000 deep",
                "{\"format\":1,\"x\":" + QByteArray(10000, '[') + QByteArray(10000, ']') + "}",
                "manifest.json is not JSON (too deeply nested document at byte");
    // The string alone has 1000000 bytes and the other fields add a few hundred, so the length in
    // the reason starts with 1000. That is below the 1048576 an entry may have, so it is a smaller
    // limit of the manifest's own that refuses it.
    manifestRow("manifest holding a 1 MB string", manifestWith("notes", QString(1000000, 'n')),
                "manifest.json has 1000");
    manifestRow("manifest not JSON", "format: 1", "manifest.json is not JSON");
    manifestRow("manifest an array", "[1]", "manifest.json is not a JSON object");
    manifestRow("format a string", manifestWith("format", "1"), "field \"format\" is not a number");
    manifestRow("format 2", manifestWith("format", 2),
                "field \"format\" is 2; this program reads format 1");
    manifestRow("models a string", manifestWith("models", "RQ-460"),
                "field \"models\" is not an array");
    manifestRow("empty model list", manifestWith("models", QJsonArray()),
                "field \"models\" is empty");
    manifestRow("unknown model", manifestWith("models", QJsonArray { "RQ-460", "RQ-999" }),
                "field \"models\" names \"RQ-999\", no known model (RQ-410, RQ-460)");
    manifestRow("model a number", manifestWith("models", QJsonArray { 460 }),
                "field \"models\" holds something not a string");
    manifestRow("version missing", manifestWith("version", QJsonValue::Undefined),
                "field \"version\" is missing");
    manifestRow("version a number", manifestWith("version", 1.07),
                "field \"version\" is not a string");
    manifestRow("version no version", manifestWith("version", "latest"),
                "field \"version\" is \"latest\", not a version such as \"1.0.7\"");
    manifestRow("image missing", manifestWith("image", QJsonValue::Undefined),
                "field \"image\" is missing");
    manifestRow("image in a folder", manifestWith("image", "bin/fw.bin"),
                "field \"image\": \"bin/fw.bin\" is not a plain name at the archive's root");
    manifestRow("image name with a terminal escape", manifestWith("image", "fw\x1b[2J.bin"),
                "field \"image\": \"fw\\u001b[2J.bin\" holds a control character");
    manifestRow("image the manifest itself", manifestWith("image", "manifest.json"),
                "field \"image\": \"manifest.json\" is the package's own entry");
    manifestRow("size a string", manifestWith("size", "146656"),
                "field \"size\" is not a whole number of bytes");
    // JSON numbers arrive as doubles, so a fraction has to be looked for: cut down to an integer,
    // this one would be 146656, the right size.
    manifestRow("size a fraction", manifestWith("size", 146656.5),
                "field \"size\" is not a whole number of bytes");
    manifestRow("size past the cap", manifestWith("size", 1048577),
                "field \"size\" is 1048577; an image has 1 to 1048576 bytes");
    manifestRow("sha256 short", manifestWith("sha256", "abc"),
                "field \"sha256\" is not 64 hex digits");
    // 64 hex digits and a line feed make 65 characters. A regular expression ending in $ would let
    // this through, since $ also matches before a final line feed.
    manifestRow(
            "sha256 with a final line feed",
            manifestWith(
                    "sha256",
                    QString::fromLatin1(
                            QCryptographicHash::hash(_image, QCryptographicHash::Sha256).toHex())
                            + "\n"),
            "field \"sha256\" is not 64 hex digits");
    manifestRow("sha256 missing", manifestWith("sha256", QJsonValue::Undefined),
                "field \"sha256\" is missing");
    manifestRow("minimumVersion a number", manifestWith("minimumVersion", 1),
                "field \"minimumVersion\" is not a string");
    manifestRow("notes an object", manifestWith("notes", QJsonObject()),
                "field \"notes\" is not a string");
    // The ZIP itself is whole, so an absent manifest is a matter for the manifest check and not
    // the archive check. The absent signature below is treated the same way by its own check.
    QTest::newRow("no manifest") << withEntries(
            "nomanifest.rq4fw", { { "manifest.json.minisig", signature }, { "fw.bin", _image } })
                                 << PackageCheck::Manifest << "the archive has no manifest.json";

    // 4. The signature.
    QTest::newRow("no signature") << withEntries(
            "unsigned.rq4fw", { { "manifest.json", manifest }, { "fw.bin", _image } })
                                  << PackageCheck::Signature
                                  << "the archive has no manifest.json.minisig";
    // The signature itself is good. The reason can name the key although the keyring lacks it,
    // because a minisign signature carries its key's id.
    QTest::newRow("signature from an untrusted key")
            << _kit->write("stranger.rq4fw", _kit->package(_stranger, manifest, _image))
            << PackageCheck::Signature
            << QString("made by key %1, which is not trusted").arg(_stranger.keyId);
    QTest::newRow("signature of another manifest")
            << withEntries("other.rq4fw",
                           { { "manifest.json", manifest },
                             { "manifest.json.minisig",
                               _kit->sign(_trusted, manifestWith("version", "1.0.8")) },
                             { "fw.bin", _image } })
            << PackageCheck::Signature
            << QString("manifest.json.minisig is no signature of this manifest.json by key %1")
                       .arg(_trusted.keyId);
    // Puts a digit before the time: timestamp:5 would become timestamp:15. The signature over the
    // manifest stays good, but the global signature also covers the trusted comment and no longer
    // fits. Were the text not found, the package would be accepted and the row would fail.
    QByteArray altered = signature;
    altered.replace("trusted comment: timestamp:", "trusted comment: timestamp:1");
    QTest::newRow("altered trusted comment")
            << withEntries("comment.rq4fw",
                           { { "manifest.json", manifest },
                             { "manifest.json.minisig", altered },
                             { "fw.bin", _image } })
            << PackageCheck::Signature
            << QString("the trusted comment was altered after key %1 signed it")
                       .arg(_trusted.keyId);
    QTest::newRow("signature not minisign's")
            << withEntries("garbage.rq4fw",
                           { { "manifest.json", manifest },
                             { "manifest.json.minisig", "untrusted comment: x\nnot base64\n" },
                             { "fw.bin", _image } })
            << PackageCheck::Signature << "manifest.json.minisig is no minisign signature";

    // 5. The image.
    QByteArray changed = _image;
    // Flips the lowest bit of one byte and keeps the length, so the size still agrees and only the
    // hash can tell.
    changed[70000] = char(changed[70000] ^ 0x01);
    QTest::newRow("image with one byte changed")
            << signedPackage("changed.rq4fw", manifest, changed) << PackageCheck::Image
            << "entry \"fw.bin\" has SHA-256";
    // The hash is wrong here as well, so the row also settles that the length is compared first.
    QTest::newRow("image longer than size")
            << signedPackage("longer.rq4fw", manifest, _image + '\0') << PackageCheck::Image
            << "entry \"fw.bin\" has 146657 bytes, the manifest says 146656";
    QTest::newRow("image entry missing")
            << signedPackage("noimage.rq4fw", manifest, _image, "other.bin") << PackageCheck::Image
            << "the archive has no entry \"fw.bin\", the manifest's image";
}

// The row's reason has to be contained in the verdict's. The full line is then built from the
// verdict's own reason, which fixes the wording around it: path, check, reason.
void PackageReadingTest::refused_namesTheCheckAndTheFile()
{
    QFETCH(QString, file);
    QFETCH(PackageCheck, check);
    QFETCH(QString, reason);

    const PackageReading reading = readPackage(file, _keyring);
    QVERIFY2(!reading.isAccepted(), "accepted");
    QVERIFY2(reading.verdict.reason.contains(reason), qPrintable(reading.verdict.reason));
    QCOMPARE(packageCheckName(reading.verdict.failed), packageCheckName(check));
    const QString line = reading.verdict.line();
    QCOMPARE(line,
             QString("%1: refused by the %2 check: %3")
                     .arg(file, packageCheckName(check), reading.verdict.reason));
    // Paths and manifest fields appear in the line and could bring a line break with them; it must
    // stay a single line.
    QVERIFY2(!line.contains('\n') && !line.contains('\r'), qPrintable(line));
}

// Each row changes one thing in a signed manifest; whether it still verifies is whatever minisign
// -V says with the same key, and the program agrees.
void PackageReadingTest::signature_agreesWithMinisign_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("publicKeyFile"); // what minisign -V is given
    QTest::addColumn<bool>("accepted");

    const QByteArray manifest = goodManifest();
    const QByteArray prehashed = _kit->sign(_trusted, manifest);
    const QByteArray legacy = _kit->sign(_trusted, manifest, true);
    const QString key = _trusted.publicKeyFile;
    // Splits a signature file into untrusted comment (0), base64 signature (1), trusted comment
    // (2) and base64 global signature (3). The final line feed leaves an empty last item, so
    // joined() gives back the same bytes.
    const auto lines = [](const QByteArray &signature) {
        return signature.split('\n');
    };
    const auto joined = [](const QList<QByteArray> &lines) {
        return lines.join('\n');
    };

    QTest::newRow("prehashed") << manifest << prehashed << key << true;
    QTest::newRow("legacy") << manifest << legacy << key << true;
    QTest::newRow("second key") << manifest << _kit->sign(_second, manifest)
                                << _second.publicKeyFile << true;
    QTest::newRow("another key, given to minisign")
            << manifest << _kit->sign(_stranger, manifest) << key << false;
    QTest::newRow("manifest changed after signing")
            << QByteArray(manifest).replace("1.0.7", "1.0.8") << prehashed << key << false;
    QTest::newRow("legacy, manifest changed")
            << QByteArray(manifest).replace("1.0.7", "1.0.8") << legacy << key << false;
    // JSON allows the trailing space, so the manifest still reads the same and only the signature
    // can object.
    QTest::newRow("manifest with a byte more") << manifest + ' ' << prehashed << key << false;

    QList<QByteArray> comment = lines(prehashed);
    comment[2] += " extended";
    QTest::newRow("trusted comment altered") << manifest << joined(comment) << key << false;
    // No signature covers this line, so its text is free. The prefix stays, since minisign looks
    // for it.
    QList<QByteArray> untrusted = lines(prehashed);
    untrusted[0] = "untrusted comment: anything at all";
    QTest::newRow("untrusted comment altered") << manifest << joined(untrusted) << key << true;

    // The form byte decides what was signed: a prehashed signature claimed as legacy, or the
    // other way round, verifies nothing.
    QList<QByteArray> relabelled = lines(prehashed);
    // The decoded line has 74 bytes: 2 for the form, 8 for the key id and 64 for the signature. ED
    // marks the prehashed form and Ed the legacy one, so setting byte 1 to d changes the claim
    // alone.
    QByteArray blob = QByteArray::fromBase64(relabelled[1]);
    blob[1] = 'd';
    relabelled[1] = blob.toBase64();
    QTest::newRow("prehashed relabelled legacy") << manifest << joined(relabelled) << key << false;
    QList<QByteArray> flipped = lines(prehashed);
    blob = QByteArray::fromBase64(flipped[1]);
    // Form and key id take the first 10 bytes, so this is byte 30 of the signature. The key is
    // still found, and it is the verification that has to fail.
    blob[40] = char(blob[40] ^ 0x20);
    flipped[1] = blob.toBase64();
    QTest::newRow("signature bit flipped") << manifest << joined(flipped) << key << false;
    // The global signature is a bare 64 bytes with no header, so byte 0 is already part of it. The
    // manifest's signature in item 1 stays good; a reader that checked that one alone would accept
    // this row.
    QList<QByteArray> global = lines(legacy);
    blob = QByteArray::fromBase64(global[3]);
    blob[0] = char(blob[0] ^ 0x01);
    global[3] = blob.toBase64();
    QTest::newRow("global signature bit flipped") << manifest << joined(global) << key << false;
    // The trusted comment was signed without a carriage return, so a reader has to take it off
    // before verifying the global signature.
    QList<QByteArray> crlf = lines(prehashed);
    QTest::newRow("CRLF line endings") << manifest << crlf.join("\r\n") << key << true;

    // The longest comments minisign reads, signed here since minisign -S makes none that long.
    QFile secretFile(_trusted.secretKeyFile);
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    QString error;
    // These signatures come from the program's own signing code, so the rows also show that
    // minisign accepts what it makes.
    const std::unique_ptr<Minisign::SecretKey> secret =
            Minisign::openSecretKey(secretFile.readAll(), QByteArray(), &error);
    QVERIFY2(secret, qPrintable(error));
    // The trusted length comes first, then the untrusted one. The fill letters hold no line feed,
    // so the replace calls below touch just the line endings.
    const auto withComments = [&](qsizetype trusted, qsizetype untrusted) {
        return secret->sign(manifest, QByteArray(trusted, 't'), QByteArray(untrusted, 'u'));
    };
    // minisign reads this line into 8192 bytes. The 17 of the prefix with its space, 8173 of
    // comment, a line feed and the closing zero byte fill them exactly, so 8174 is one too many.
    QTest::newRow("trusted comment of 8173 bytes")
            << manifest << withComments(8173, 10) << key << true;
    QTest::newRow("trusted comment of 8174 bytes")
            << manifest << withComments(8174, 10) << key << false;
    // The carriage return takes a byte of the same room: 17 + 8172 + 2 + 1 = 8192. So 8173, which
    // fits with a bare line feed, is too long in the next row.
    QTest::newRow("trusted comment of 8172 bytes, CRLF")
            << manifest << withComments(8172, 10).replace('\n', "\r\n") << key << true;
    QTest::newRow("trusted comment of 8173 bytes, CRLF")
            << manifest << withComments(8173, 10).replace('\n', "\r\n") << key << false;
    // The same sum for the first line, which has 1024 bytes: 19 of prefix, 1003 of comment, a line
    // feed and the zero byte.
    QTest::newRow("untrusted comment of 1003 bytes")
            << manifest << withComments(10, 1003) << key << true;
    QTest::newRow("untrusted comment of 1004 bytes")
            << manifest << withComments(10, 1004) << key << false;
}

void PackageReadingTest::signature_agreesWithMinisign()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, signature);
    QFETCH(QString, publicKeyFile);
    QFETCH(bool, accepted);

    // minisign is held to the table first and the reader to the same value after it, so a change
    // in minisign's behaviour shows up here and is not taken for one in the reader.
    const bool minisign = _kit->minisignAccepts(publicKeyFile, manifest, signature);
    QCOMPARE(minisign, accepted);

    // The manifest may no longer match the image, and that is the image check's business.
    const PackageReading reading =
            readPackageBytes(PackageKit::zip({ { "manifest.json", manifest },
                                               { "manifest.json.minisig", signature },
                                               { "fw.bin", _image } }),
                             "row.rq4fw", _keyring);
    // A refusal by the manifest check counts as not accepted too, because the signature is checked
    // only after it.
    const bool program = reading.verdict.failed != PackageCheck::Signature
            && reading.verdict.failed != PackageCheck::Manifest;
    QVERIFY2(program == accepted, qPrintable(reading.verdict.line()));
}

void PackageReadingTest::keyId_asMinisignShowsIt()
{
    for (const MinisignKey &key : { _trusted, _second }) {
        const QList<TrustedKey> &keys = _keyring.keys();
        // Looks the key up by its file, so the order of the keyring does not matter.
        const auto found = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey &trusted) {
            return trusted.file == key.publicKeyFile;
        });
        QVERIFY(found != keys.end());
        QCOMPARE(found->keyId, key.keyId);
    }
}

// A maker may pack by hand, as the maker's page shows: minisign -S on a manifest written by
// hand, and the zip tool.
void PackageReadingTest::byHand_minisignAndZip()
{
    const QString zip = QStandardPaths::findExecutable("zip");
    if (zip.isEmpty())
        QSKIP("the zip tool is not installed (scripts/setup installs it)");
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its bytes are written out before minisign and
    // zip, which are separate processes, open it.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    write("fw.bin", _image);
    write("manifest.json", goodManifest());
    QProcess sign;
    // With the folder as working directory all names stay relative: minisign puts
    // manifest.json.minisig beside the manifest, and zip stores the names with no folder in front,
    // as the reader wants them at the archive's root.
    sign.setWorkingDirectory(dir.path());
    sign.start(PackageKit::minisign(),
               { "-S", "-s", _trusted.secretKeyFile, "-m", "manifest.json" });
    QVERIFY(sign.waitForFinished(30000));
    QCOMPARE(sign.exitCode(), 0);
    QProcess pack;
    pack.setWorkingDirectory(dir.path());
    pack.start(zip, { "-q", "fw.rq4fw", "manifest.json", "manifest.json.minisig", "fw.bin" });
    QVERIFY(pack.waitForFinished(30000));
    QCOMPARE(pack.exitCode(), 0);

    const PackageReading reading = readPackage(dir.filePath("fw.rq4fw"), _keyring);
    QVERIFY2(reading.isAccepted(), qPrintable(reading.verdict.line()));
    QCOMPARE(reading.package.image, _image);
    QCOMPARE(reading.package.signerKeyId, _trusted.keyId);
}

// Runs on QCoreApplication, so no display is needed. The .moc include below is there because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(PackageReadingTest)
#include "tst_package.moc"
