// The keyring: which files count as trusted keys, what a bad one does to the others, where the
// site's and the user's folders are, and a key rolled over from one to the next.
#include "firmware/keyring.h"
#include "firmware/package.h"
#include "packagekit.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The tests share one kit and two key pairs, made once in initTestCase(), and tell them apart by
// key id. Folders are named per test, and per row for the bad files, so that one test's keys do
// not turn up in another's keyring.
class KeyringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folders_readOnlyPublicKeyFiles();
    void badFile_reportedAndTheOthersStillCount_data();
    void badFile_reportedAndTheOthersStillCount();
    void sameKeyIdTwice_theFirstKeyCounts();
    void userFolder_followsXdgConfigHome_data();
    void userFolder_followsXdgConfigHome();
    void keyId_asMinisignWritesIt_data();
    void keyId_asMinisignWritesIt();
    void rollOver_twoKeysThenTheOldRetired();

private:
    QString folder(const QString &name);
    QString copy(const QString &from, const QString &to);

    // Created after the check for minisign. The temporary folder with all keys and packages lives
    // as long as this object.
    std::unique_ptr<PackageKit> _kit;
    MinisignKey _old;
    MinisignKey _new;
};

void KeyringTest::initTestCase()
{
    // A skip here skips every test of the class, so the others use _kit without checking it.
    SKIP_WITHOUT_MINISIGN();
    _kit = std::make_unique<PackageKit>();
    QVERIFY(_kit->isReady());
    _old = _kit->makeKey("old");
    _new = _kit->makeKey("new");
    // An empty id would let the comparisons of key ids below pass without showing anything.
    QVERIFY(!_old.keyId.isEmpty() && !_new.keyId.isEmpty());
}

QString KeyringTest::folder(const QString &name)
{
    const QString path = _kit->path(name);
    QDir().mkpath(path);
    return path;
}

QString KeyringTest::copy(const QString &from, const QString &to)
{
    // QFile::copy() does not overwrite, so an existing target has to go first. The target's path
    // is returned, which lets a call stand inside a list of files.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        qWarning("%s cannot be copied", qPrintable(from));
    return to;
}

void KeyringTest::folders_readOnlyPublicKeyFiles()
{
    const QString site = folder("site");
    const QString user = folder("user");
    copy(_old.publicKeyFile, site + "/old.pub");
    copy(_new.publicKeyFile, user + "/new.pub");
    // A secret key, and a public key under another name, are no trusted keys of a folder.
    copy(_new.secretKeyFile, site + "/new.sec");
    copy(_new.publicKeyFile, site + "/new.pub.disabled");

    // A folder that does not exist is no problem to report, unlike a missing file given by name.
    // Keys come in the order of the folders, the site's before the user's.
    const Keyring keyring = Keyring::load({ site, user, _kit->path("no-such-folder") });
    QCOMPARE(keyring.problems(), QStringList());
    QCOMPARE(keyring.keys().size(), 2);
    QCOMPARE(keyring.keys().at(0).keyId, _old.keyId);
    QCOMPARE(keyring.keys().at(0).file, site + "/old.pub");
    QCOMPARE(keyring.keys().at(1).keyId, _new.keyId);

    // A file given by name counts whatever its name.
    const Keyring named = Keyring::load({}, { site + "/new.pub.disabled" });
    QCOMPARE(named.keys().size(), 1);
    QCOMPARE(named.keys().at(0).keyId, _new.keyId);
}

void KeyringTest::badFile_reportedAndTheOthersStillCount_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");

    QTest::newRow("empty") << QByteArray() << "not a minisign public key";
    // Eight characters with two of padding decode to 4 bytes, where a public key has 42: 2 for the
    // algorithm, 8 for the id and 32 for the key.
    QTest::newRow("base64 of the wrong length")
            << QByteArray("untrusted comment: minisign public key 1\nRWQAAA==\n")
            << "not a minisign public key: it holds no minisign public key";
    QTest::newRow("not base64") << QByteArray(
            "untrusted comment: x\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n")
                                << "it holds no minisign public key";
    // The content is left empty because the test copies a real secret key file for this row. It
    // knows the row by its name, so the two must be changed together.
    QTest::newRow("a secret key") << QByteArray() << "it holds no minisign public key";
    // minisign refuses a file of the key alone too (it takes that only as -P KEY).
    QTest::newRow("the key without its comment line")
            << QByteArray("RWRa+n3udIIICtqhvvlidHJISAHw0aUaTyZzn972D/gBWQDlLwEfhUKb\n")
            << "it holds no minisign public key";
    // 2 + 40 = 42 bytes is the right length, so the algorithm is what gets this key refused.
    QTest::newRow("another algorithm")
            << (QByteArray("untrusted comment: x\n")
                + (QByteArray("Xx") + QByteArray(40, '\1')).toBase64() + '\n')
            << "its key is not an Ed25519 key";
}

void KeyringTest::badFile_reportedAndTheOthersStillCount()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);

    // Each row gets a folder of its own, such as bad-a-secret-key for "a secret key".
    const QString keys = folder(QString("bad-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    copy(_old.publicKeyFile, keys + "/a-good.pub");
    // The names put the bad file between the two good ones, so a reader that stopped at it would
    // miss c-good.pub.
    const QString bad = keys + "/b-bad.pub";
    // write() takes a name relative to the kit's folder, hence the conversion of the full path in
    // the other branch.
    if (QByteArray(QTest::currentDataTag()) == "a secret key")
        copy(_old.secretKeyFile, bad);
    else
        _kit->write(QDir(_kit->folder()).relativeFilePath(bad), content);
    copy(_new.publicKeyFile, keys + "/c-good.pub");

    const Keyring keyring = Keyring::load({ keys }, { _kit->path("missing.pub") });
    QCOMPARE(keyring.keys().size(), 2);
    QCOMPARE(keyring.keys().at(0).keyId, _old.keyId);
    QCOMPARE(keyring.keys().at(1).keyId, _new.keyId);
    // One problem for the bad file and one for the missing file; the folder's comes first.
    QCOMPARE(keyring.problems().size(), 2);
    QVERIFY2(keyring.problems().at(0).startsWith(bad + ": "), qPrintable(keyring.problems().at(0)));
    QVERIFY2(keyring.problems().at(0).contains(problem), qPrintable(keyring.problems().at(0)));
    QCOMPARE(keyring.problems().at(1), _kit->path("missing.pub") + ": there is no such file");
}

void KeyringTest::sameKeyIdTwice_theFirstKeyCounts()
{
    // The same key in the site's and the user's folder is one key.
    const Keyring same = Keyring::load(
            {}, { _old.publicKeyFile, copy(_old.publicKeyFile, _kit->path("again.pub")) });
    QCOMPARE(same.keys().size(), 1);
    // A repeated key is dropped without a report; only a different key under the same id is a
    // problem.
    QCOMPARE(same.problems(), QStringList());

    // Another key claiming the same id would make the signer ambiguous: it is left out.
    QFile file(_old.publicKeyFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The second line holds the key: the algorithm in bytes 0 to 1, the id in 2 to 9 and the key
    // itself in 10 to 41.
    QByteArray blob = QByteArray::fromBase64(lines.at(1));
    // Byte 20 is the eleventh of the key. One flipped bit makes it another key, while the id and
    // the length stay valid.
    blob[20] = char(blob[20] ^ 0x01); // in the key, past the id
    const QString impostor =
            _kit->write("impostor.pub", lines.at(0) + '\n' + blob.toBase64() + '\n');
    // The file listed first keeps the id, so the order of this list decides which key is left out.
    const Keyring clash = Keyring::load({}, { _old.publicKeyFile, impostor });
    QCOMPARE(clash.keys().size(), 1);
    QCOMPARE(clash.keys().at(0).file, _old.publicKeyFile);
    QCOMPARE(clash.problems(),
             QStringList { impostor + ": its key id " + _old.keyId + " is taken by another key, in "
                           + _old.publicKeyFile });
}

void KeyringTest::userFolder_followsXdgConfigHome_data()
{
    QTest::addColumn<QByteArray>("xdgConfigHome");
    QTest::addColumn<QString>("folder");

    QTest::newRow("set") << QByteArray("/srv/config") << "/srv/config/rq4x0-updater/keys";
    // An empty value stands for a variable that is not set; the test removes it from the
    // environment.
    QTest::newRow("unset") << QByteArray() << "/home/bench/.config/rq4x0-updater/keys";
    QTest::newRow("relative, so ignored")
            << QByteArray("config") << "/home/bench/.config/rq4x0-updater/keys";
}

void KeyringTest::userFolder_followsXdgConfigHome()
{
    QFETCH(QByteArray, xdgConfigHome);
    QFETCH(QString, folder);

    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // qgetenv() gives an empty array both for an unset and for an empty variable, so whether it
    // was set is kept apart.
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("HOME", "/home/bench");
    if (xdgConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", xdgConfigHome);
    const QString user = Keyring::userFolder();
    const QStringList folders = Keyring::defaultFolders();
    // The environment is put back before the comparisons: a failing QCOMPARE returns at once and
    // would leave the changed HOME to the tests that follow.
    qputenv("HOME", home);
    if (hadConfig)
        qputenv("XDG_CONFIG_HOME", config);
    else
        qunsetenv("XDG_CONFIG_HOME");

    QCOMPARE(user, folder);
    // The site's folder stays first and does not depend on the environment.
    QCOMPARE(folders, QStringList({ "/etc/rq4x0-updater/keys", folder }));
}

// The id minisign writes in a public key's comment, whatever key it is: a fixed key whose id
// begins with a zero, which minisign leaves out, and the test's own keys.
void KeyringTest::keyId_asMinisignWritesIt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("keyId");

    // The id has 15 digits where a 64-bit number fills 16, so padding it with a zero would fail
    // this row.
    QTest::newRow("leading zero") << QByteArray(
            "untrusted comment: minisign public key A088274EE7DFA5A\n"
            "RWRa+n3udIIICtqhvvlidHJISAHw0aUaTyZzn972D/gBWQDlLwEfhUKb\n")
                                  << "A088274EE7DFA5A";
    // minisign takes any first line as the comment.
    QTest::newRow("another comment")
            << QByteArray("# the release key\r\n"
                          "RWRa+n3udIIICtqhvvlidHJISAHw0aUaTyZzn972D/gBWQDlLwEfhUKb\r\n")
            << "A088274EE7DFA5A";
    // Needs the keys of initTestCase(), which runs before any data function. The ids differ from
    // run to run, so they also name the rows.
    for (const MinisignKey &key : { _old, _new }) {
        QFile file(key.publicKeyFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(key.keyId)) << file.readAll() << key.keyId;
    }
}

void KeyringTest::keyId_asMinisignWritesIt()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, keyId);

    QString error;
    const std::optional<Minisign::PublicKey> key = Minisign::parsePublicKey(file, &error);
    // Checked before the key is dereferenced below; a refused file shows the parser's reason.
    QVERIFY2(key, qPrintable(error));
    QCOMPARE(Minisign::keyIdText(key->keyId), keyId);
}

// A new key is trusted beside the old one, packages of either pass; then the old key's file goes,
// and its packages no longer do; then the new key's too.
void KeyringTest::rollOver_twoKeysThenTheOldRetired()
{
    // The two packages are written once and stay as they are. Only the key files in this folder
    // change, and the keyring is loaded anew after each change because a loaded one is a snapshot
    // for the readings made with it.
    const QString keys = folder("rollover");
    const QByteArray image = PackageKit::builtInImage();
    const QByteArray manifest = PackageKit::manifestFor(image);
    const QString byOld = _kit->write("by-old.rq4fw", _kit->package(_old, manifest, image));
    const QString byNew = _kit->write("by-new.rq4fw", _kit->package(_new, manifest, image));

    copy(_old.publicKeyFile, keys + "/old.pub");
    QVERIFY(readPackage(byOld, Keyring::load({ keys })).isAccepted());
    // The package itself is sound and differs from the accepted one in its signer, so it must fail
    // at the signature check.
    QCOMPARE(readPackage(byNew, Keyring::load({ keys })).verdict.failed, PackageCheck::Signature);

    copy(_new.publicKeyFile, keys + "/new.pub");
    const Keyring both = Keyring::load({ keys });
    const PackageReading oldReading = readPackage(byOld, both);
    const PackageReading newReading = readPackage(byNew, both);
    QVERIFY2(oldReading.isAccepted(), qPrintable(oldReading.verdict.line()));
    QVERIFY2(newReading.isAccepted(), qPrintable(newReading.verdict.line()));
    // With two keys trusted, acceptance alone does not tell which one matched, so the signer is
    // checked as well.
    QCOMPARE(oldReading.package.signerKeyId, _old.keyId);
    QCOMPARE(newReading.package.signerKeyId, _new.keyId);
    QCOMPARE(newReading.package.signerKeyFile, keys + "/new.pub");

    QVERIFY(QFile::remove(keys + "/old.pub"));
    const Keyring retired = Keyring::load({ keys });
    QVERIFY(readPackage(byNew, retired).isAccepted());
    const PackageReading refused = readPackage(byOld, retired);
    QCOMPARE(refused.verdict.failed, PackageCheck::Signature);
    // The id in the reason has to come from the signature, as the keyring no longer holds that
    // key.
    QCOMPARE(refused.verdict.reason,
             QString("made by key %1, which is not trusted").arg(_old.keyId));

    // With the last key gone the keyring is empty, and the reason says so.
    QVERIFY(QFile::remove(keys + "/new.pub"));
    const PackageReading none = readPackage(byNew, Keyring::load({ keys }));
    QCOMPARE(none.verdict.failed, PackageCheck::Signature);
    QCOMPARE(none.verdict.reason,
             QString("made by key %1, and no key is trusted (the keyring is empty)")
                     .arg(_new.keyId));
}

QTEST_GUILESS_MAIN(KeyringTest)
#include "tst_keyring.moc"
