// One input, any bytes, read as a package file by the reader and verifier. Whatever the bytes,
// the verdict is one line, and a package accepted is one whose image has exactly the size and
// SHA-256 its manifest gives, for known models, signed by the one trusted key.
//
// The first byte chooses what the rest is, so that the fuzzer reaches each layer with inputs
// that the layers before let through:
//   0  the whole package file
//   1  manifest.json, packed and signed by the trusted key, with a small image
//   2  manifest.json.minisig, for a good manifest of that image
//   3  the image entry, beside a good manifest and signature
#include "firmware/keyring.h"
#include "firmware/minisign.h"
#include "firmware/package.h"
#include "firmware/packagearchive.h"

#include <QByteArrayList>
#include <QCryptographicHash>

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what, const QString &line)
{
    std::fprintf(stderr, "property broken: %s\n%s\n", what, qPrintable(line));
    std::abort();
}

// A fixed key, so that runs repeat; built as minisign writes a key without a password.
struct FuzzKey
{
    std::unique_ptr<Minisign::SecretKey> secret;
    Keyring keyring;
};

const FuzzKey &fuzzKey()
{
    static const FuzzKey key = [] {
        if (sodium_init() < 0)
            std::abort();
        unsigned char seed[crypto_sign_SEEDBYTES] = { 1, 2, 3 };
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(publicKey, secretKey, seed);
        const QByteArray keyId("\x10\x32\x54\x76\x98\xba\xdc\xfe", 8);
        QByteArray blob = QByteArray("Ed") + QByteArray(2, '\0') + "B2" + QByteArray(48, '\0')
                + keyId + QByteArray(reinterpret_cast<const char *>(secretKey), 64)
                + QByteArray(32, '\0');
        FuzzKey made;
        QString error;
        made.secret = Minisign::openSecretKey(
                "untrusted comment: fuzz key\n" + blob.toBase64() + '\n', QByteArray(), &error);
        if (!made.secret)
            broken("the fuzz key does not open", error);
        made.keyring.addKey(made.secret->publicKey(), QStringLiteral("fuzz.pub"));
        return made;
    }();
    return key;
}

const QByteArray &smallImage()
{
    static const QByteArray image = [] {
        QByteArray bytes(600, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + 3);
        return bytes;
    }();
    return image;
}

QByteArray manifestOf(const QByteArray &image)
{
    return "{\"format\":1,\"models\":[\"RQ-460\"],\"version\":\"1.0.7\",\"image\":\"fw.bin\","
           "\"size\":"
            + QByteArray::number(image.size()) + ",\"sha256\":\""
            + QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()
            + "\",\"minimumVersion\":\"1.0.4\",\"notes\":\"n\"}";
}

QByteArray signatureOf(const QByteArray &manifest)
{
    return fuzzKey().secret->sign(manifest, "timestamp:0\tfile:manifest.json\thashed",
                                  "signature from minisign secret key");
}

QByteArray packed(const QByteArray &manifest, const QByteArray &signature, const QByteArray &image)
{
    QString error;
    return PackageArchive::write({ { QStringLiteral("manifest.json"), manifest },
                                   { QStringLiteral("manifest.json.minisig"), signature },
                                   { QStringLiteral("fw.bin"), image } },
                                 &error);
}

QByteArray packageFor(char mode, const QByteArray &rest)
{
    const QByteArray manifest = manifestOf(smallImage());
    switch (mode % 4) {
    case 1:
        return packed(rest, signatureOf(rest), smallImage());
    case 2:
        return packed(manifest, rest, smallImage());
    case 3:
        return packed(manifest, signatureOf(manifest), rest);
    default:
        return rest;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const QByteArray file = packageFor(char(data[0]), rest);
    const PackageReading reading =
            readPackageBytes(file, QStringLiteral("fuzz.rq4fw"), fuzzKey().keyring);
    const QString line = reading.verdict.line();
    if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
        broken("a reason on more than one line", line);
    if (!reading.isAccepted()) {
        if (reading.verdict.reason.isEmpty())
            broken("a refusal without a reason", line);
        return 0;
    }
    const FirmwarePackage &package = reading.package;
    if (package.image.size() != package.manifest.size)
        broken("an image of another size accepted", package.manifest.image);
    if (QString::fromLatin1(
                QCryptographicHash::hash(package.image, QCryptographicHash::Sha256).toHex())
        != package.manifest.sha256)
        broken("an image of another SHA-256 accepted", package.manifest.image);
    if (package.manifest.models.isEmpty()
        || package.signerKeyId != fuzzKey().keyring.keys().at(0).keyId)
        broken("a package without models or by another key accepted", package.signerKeyId);
    return 0;
}

// For the driver without libFuzzer: one good input of each kind, and a whole good package.
QByteArrayList fuzzSeeds()
{
    const QByteArray manifest = manifestOf(smallImage());
    const QByteArray signature = signatureOf(manifest);
    return { '\0' + packed(manifest, signature, smallImage()), '\1' + manifest, '\2' + signature,
             '\3' + smallImage() };
}
