#pragma once

#include "firmware/manifest.h"
#include "firmware/minisign.h"

#include <QByteArray>
#include <QString>

class Keyring;

// A firmware package, NAME.rq4fw: a ZIP archive holding at its root manifest.json, its minisign
// signature manifest.json.minisig, and the image entry the manifest names. It is read whole into
// memory and checked there, before any instrument is asked to do anything; nothing of it is ever
// unpacked to disk.
namespace Package {

inline const QString kSuffix = QStringLiteral(".rq4fw");
inline const QString kManifestEntry = QStringLiteral("manifest.json");
inline const QString kSignatureEntry = QStringLiteral("manifest.json.minisig");

// The instrument's bootloader takes an image in one piece; the built-in images have 146,656
// bytes, and recovery already holds that no image the instrument takes reaches 1 MiB (it gives
// up resynchronising after that many bytes). So an image has at most 1 MiB, and a package,
// whose image may be stored without compression, at most twice that with its manifest,
// signature and the archive's own records.
constexpr qint64 kMaxImageBytes = 1024 * 1024;
constexpr qint64 kMaxPackageBytes = 2 * kMaxImageBytes;
// No entry may inflate past the image's cap; the manifest and the signature have smaller caps
// of their own, checked once they are read.
constexpr qint64 kMaxEntryBytes = kMaxImageBytes;
constexpr qsizetype kMaxSignatureBytes = 16 * 1024;
// The three entries, and room for a few that a later format might add.
constexpr int kMaxEntries = 8;

} // namespace Package

// The checks a package goes through, in their order. The first five need only the file; the
// last three compare it with the connected instrument (instrumentchecks.h).
enum class PackageCheck {
    None, // every check made passed
    File, // it exists, is a regular file and is under the size cap
    Archive, // a whole ZIP archive without duplicate or escaping entry names
    Manifest, // manifest.json is UTF-8 JSON with the required fields
    Signature, // manifest.json.minisig is good, by a trusted key
    Image, // the image entry exists, with the manifest's size and SHA-256
    Model, // the connected model is one of the manifest's models
    Version, // not older than the installed version, unless a downgrade is allowed
    MinimumVersion, // the installed version is not older than the manifest's minimumVersion
};

// "file", "archive", "manifest", "signature", "image", "model", "version", "minimum version"
QString packageCheckName(PackageCheck check);

// The outcome of the checks made: passed, or the first that failed and why.
struct PackageVerdict
{
    PackageCheck failed = PackageCheck::None;
    QString file; // the package file, as it was given
    QString reason; // what failed, one line, without the file and the check

    bool isAccepted() const { return failed == PackageCheck::None; }
    // "fw.rq4fw: refused by the signature check: made by key 3E28A7395D430A63, which is not
    // trusted"; empty when accepted.
    QString line() const;
};

// A package that passed the first five checks.
struct FirmwarePackage
{
    QString path; // as given
    PackageManifest manifest;
    QByteArray image; // the verified bytes that go to the instrument
    QString signerKeyId; // as minisign shows it (Minisign::keyIdText)
    QString signerKeyFile; // the keyring's file that holds that key
    Minisign::Signature::Form signatureForm = Minisign::Signature::Form::Prehashed;
    QString trustedComment;
};

struct PackageReading
{
    PackageVerdict verdict;
    FirmwarePackage package; // only meaningful when the verdict is accepted

    bool isAccepted() const { return verdict.isAccepted(); }
};

// Checks 1 to 5 on the file at `path`, with the keys of `keyring`. A FIFO or a device is refused
// before it is opened, and the file is opened without blocking, so no path can make this wait.
PackageReading readPackage(const QString &path, const Keyring &keyring);

// Checks 2 to 5 (and the size cap of check 1) on a package already in memory; `path` only names
// it in the verdict.
PackageReading readPackageBytes(const QByteArray &bytes, const QString &path,
                                const Keyring &keyring);
