/*
 * Builds a firmware package in memory and puts it on disk only after reading it back through the
 * package reader. createPackage() runs one way: the image gives the size and hash, these go into
 * the manifest, the manifest's JSON is signed, and JSON, signature and image are archived. The
 * hash must therefore come before the JSON, and the JSON before the signature. The first step to
 * fail ends the run with its reason as the error.
 */
#include "firmware/packagewriter.h"

#include "firmware/keyring.h"
#include "firmware/manifest.h"
#include "firmware/minisign.h"
#include "firmware/package.h"
#include "firmware/packagearchive.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A secret key file is two lines of a few hundred bytes.
constexpr qint64 kMaxSecretKeyFileBytes = 4096;

// Only the error is set: the key ID and hash stay empty and the size stays 0.
PackageCreation failed(const QString &error)
{
    PackageCreation creation;
    creation.error = error;
    return creation;
}

// The whole file, or why not; at most `limit` bytes.
std::optional<QByteArray> readWhole(const QString &path, qint64 limit, QString *error)
{
    QFile file(path);
    const QFileInfo info(path);
    // False for a folder as well as for a missing path, so exists() picks which of the two
    // messages fits.
    if (!info.isFile()) {
        *error = info.exists() ? QStringLiteral("%1 is not a file").arg(path)
                               : QStringLiteral("there is no file %1").arg(path);
        return std::nullopt;
    }
    if (info.size() > limit) {
        *error = QStringLiteral("%1 has %2 bytes, more than %3")
                         .arg(path)
                         .arg(info.size())
                         .arg(limit);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read (%2)").arg(path, file.errorString());
        return std::nullopt;
    }
    // Asks for one byte past the limit, so that a file that grew after the size check is still
    // caught: with a limit of 4096, 4097 bytes coming back means too long.
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        *error = QStringLiteral("%1 has more than %2 bytes").arg(path).arg(limit);
        return std::nullopt;
    }
    return bytes;
}

} // namespace

bool secretKeyNeedsPassword(const QString &path)
{
    QString error;
    const std::optional<QByteArray> text = readWhole(path, kMaxSecretKeyFileBytes, &error);
    return text && Minisign::secretKeyIsEncrypted(*text);
}

PackageCreation createPackage(const PackageRecipe &recipe)
{
    QString error;
    PackageManifest manifest;
    manifest.models = recipe.models;
    manifest.version = recipe.version;
    manifest.minimumVersion = recipe.minimumVersion;
    manifest.notes = recipe.notes;
    // The name without its folder: "/build/fw.bin" gives "fw.bin". The image is archived below
    // under this same field, so the manifest and the entry cannot differ.
    manifest.image = QFileInfo(recipe.imagePath).fileName();

    const std::optional<QByteArray> image =
            readWhole(recipe.imagePath, Package::kMaxImageBytes, &error);
    if (!image)
        return failed(QStringLiteral("image: ") + error);
    if (image->isEmpty())
        return failed(QStringLiteral("image: %1 is empty").arg(recipe.imagePath));
    manifest.size = image->size();
    manifest.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(*image, QCryptographicHash::Sha256).toHex());

    // The manifest is held to the rules it will be read by, so that no package is made that
    // every bench would refuse.
    const QByteArray json = manifest.toJson();
    const Manifest::Parsing check = Manifest::parse(json, Package::kMaxImageBytes);
    if (!check.manifest)
        return failed(QStringLiteral("manifest: ") + check.error);

    const std::optional<QByteArray> keyText =
            readWhole(recipe.secretKeyPath, kMaxSecretKeyFileBytes, &error);
    if (!keyText)
        return failed(QStringLiteral("key: ") + error);
    const std::unique_ptr<Minisign::SecretKey> key =
            Minisign::openSecretKey(*keyText, recipe.password, &error);
    if (!key)
        return failed(QStringLiteral("key: %1: %2").arg(recipe.secretKeyPath, error));

    // As minisign writes it, so that `minisign -V` shows the same.
    const QByteArray trustedComment = QStringLiteral("timestamp:%1\tfile:%2\thashed")
                                              .arg(QDateTime::currentSecsSinceEpoch())
                                              .arg(Package::kManifestEntry)
                                              .toUtf8();
    // Only the manifest is signed; the image is tied to the signature through the size and SHA-256
    // the manifest holds. The JSON signed here must be the very bytes archived below, since a
    // signature does not verify over other bytes.
    const QByteArray signature = key->sign(json, trustedComment,
                                           QByteArrayLiteral("signature from minisign secret key"));
    const QByteArray zip = PackageArchive::write({ { Package::kManifestEntry, json },
                                                   { Package::kSignatureEntry, signature },
                                                   { manifest.image, *image } },
                                                 &error);
    if (zip.isEmpty())
        return failed(QStringLiteral("archive: ") + error);

    // The keyring is given just the public half of the key that signed, so the check does not
    // depend on that key being known elsewhere.
    Keyring signer;
    signer.addKey(key->publicKey(), recipe.secretKeyPath);
    const PackageReading reading = readPackageBytes(zip, recipe.outputPath, signer);
    if (!reading.isAccepted())
        return failed(QStringLiteral("the package made does not pass its own checks: ")
                      + reading.verdict.line());

    // QSaveFile writes to a temporary file and renames it on commit(), so a failed or short write
    // leaves an earlier package at this path as it was.
    QSaveFile output(recipe.outputPath);
    if (!output.open(QIODevice::WriteOnly) || output.write(zip) != zip.size() || !output.commit())
        return failed(QStringLiteral("%1 cannot be written (%2)")
                              .arg(recipe.outputPath, output.errorString()));

    PackageCreation creation;
    creation.signerKeyId = Minisign::keyIdText(key->keyId());
    creation.sha256 = manifest.sha256;
    creation.size = manifest.size;
    return creation;
}
