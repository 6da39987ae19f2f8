/*
 * Takes a package from a path to verified bytes in memory and stops at the first check that fails,
 * so a verdict names one check and one reason. readPackage() loads the file and hands its bytes to
 * readPackageBytes(), which goes through archive, manifest, signature and image in that order. The
 * signature covers only the bytes of manifest.json; the image is bound to it through the size and
 * SHA-256 the manifest states, so the image counts as verified only once both steps have passed.
 * The checks against a connected instrument are named here but not made.
 */
#include "firmware/package.h"

#include "firmware/keyring.h"
#include "firmware/linetext.h"
#include "firmware/packagearchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `check` must not be None: isAccepted() looks only at that value, so a refusal with None would
// pass as accepted. The package part stays at its defaults.
PackageReading refused(PackageCheck check, const QString &path, const QString &reason)
{
    PackageReading reading;
    reading.verdict = { check, path, reason };
    return reading;
}

// Takes the error number as an argument instead of reading errno, so that a caller can save it
// before close() or another call overwrites it.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a file of this type is no package; empty for a regular file.
QString typeProblem(mode_t mode)
{
    // The mode comes from stat() or fstat(), which follow symbolic links, so a link to a regular
    // file passes here as its target would.
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a file");
    return QStringLiteral("it is not a regular file");
}

// Applied to the size stat() reports, the size fstat() reports, the count of bytes read and the
// size of a package given in memory. The cap itself is allowed: 2 * 1024 * 1024 = 2,097,152 bytes
// pass, 2,097,153 do not.
QString sizeProblem(qint64 size)
{
    if (size == 0)
        return QStringLiteral("it is empty");
    if (size > Package::kMaxPackageBytes)
        return QStringLiteral("it has %1 bytes, more than the %2 a package may have")
                .arg(size)
                .arg(Package::kMaxPackageBytes);
    return QString();
}

// The file's bytes, or why check 1 refuses it. The type is asked before the file is opened, since
// opening a device can already do something, and once more of what was opened, in case the path
// was changed in between.
PackageReading readFile(const QString &path, QByteArray *bytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::stat(native.constData(), &status) != 0) {
        // Copied at once, because building the message may itself change errno.
        const int error = errno;
        return refused(PackageCheck::File, path,
                       error == ENOENT
                               ? QStringLiteral("there is no such file")
                               : QStringLiteral("it cannot be read (%1)").arg(systemError(error)));
    }
    QString problem = typeProblem(status.st_mode);
    if (problem.isEmpty())
        problem = sizeProblem(status.st_size);
    if (!problem.isEmpty())
        return refused(PackageCheck::File, path, problem);

    // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO since
    // stat(). O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started later.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refused(PackageCheck::File, path,
                       QStringLiteral("it cannot be read (%1)").arg(systemError(errno)));
    // fstat() asks about the descriptor, so its answer holds for the very file that is read below,
    // whatever the path names by now.
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        return refused(PackageCheck::File, path,
                       QStringLiteral("it cannot be read (%1)").arg(systemError(error)));
    }
    problem = typeProblem(opened.st_mode);
    if (problem.isEmpty())
        problem = sizeProblem(opened.st_size);
    if (!problem.isEmpty()) {
        ::close(fd);
        return refused(PackageCheck::File, path, problem);
    }

    // One byte past the cap is asked for, so that a file that grew since is still caught.
    bytes->resize(qsizetype(Package::kMaxPackageBytes + 1));
    qsizetype got = 0;
    // read() may return fewer bytes than asked for, so it is repeated at the new offset until the
    // end of the file (0) or until the buffer of cap + 1 bytes is full.
    while (got < bytes->size()) {
        const ssize_t count = ::read(fd, bytes->data() + got, size_t(bytes->size() - got));
        // A signal came before any byte was read; nothing is lost, and the same offset is tried
        // again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            return refused(PackageCheck::File, path,
                           QStringLiteral("it cannot be read (%1)").arg(systemError(error)));
        }
        if (count == 0)
            break;
        got += qsizetype(count);
    }
    ::close(fd);
    // The buffer was sized for the cap plus one byte; cut to what arrived, it holds no filler that
    // the archive reader would take for data.
    bytes->truncate(got);
    // The file may have changed since fstat(): one that was emptied gives 0 here, one that outgrew
    // the cap gives 2,097,153, and both are refused.
    problem = sizeProblem(got);
    if (!problem.isEmpty())
        return refused(PackageCheck::File, path, problem);
    // A default verdict counts as accepted, but here it only says that the bytes were read; the
    // package in it is still empty.
    return PackageReading();
}

// toHex() gives 64 lower-case digits, and the comparison in readPackageBytes() is case-sensitive,
// so the manifest's value must reach it in lower case to match.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

QString packageCheckName(PackageCheck check)
{
    // Without a default branch a compiler can warn when a new check has no name here; the return
    // after the switch covers values outside the enumeration.
    switch (check) {
    case PackageCheck::None:
        return QString();
    case PackageCheck::File:
        return QStringLiteral("file");
    case PackageCheck::Archive:
        return QStringLiteral("archive");
    case PackageCheck::Manifest:
        return QStringLiteral("manifest");
    case PackageCheck::Signature:
        return QStringLiteral("signature");
    case PackageCheck::Image:
        return QStringLiteral("image");
    case PackageCheck::Model:
        return QStringLiteral("model");
    case PackageCheck::Version:
        return QStringLiteral("version");
    case PackageCheck::MinimumVersion:
        return QStringLiteral("minimum version");
    }
    return QString();
}

QString PackageVerdict::line() const
{
    if (isAccepted())
        return QString();
    // The file name is escaped because it may hold a line feed; the reason goes in as it is and
    // has to be one line already. The three texts are filled in by a single arg() call, so a "%2"
    // inside a file name is not taken for a placeholder.
    return QStringLiteral("%1: refused by the %2 check: %3")
            .arg(LineText::escaped(QDir::toNativeSeparators(file)), packageCheckName(failed),
                 reason);
}

PackageReading readPackage(const QString &path, const Keyring &keyring)
{
    QByteArray bytes;
    const PackageReading file = readFile(path, &bytes);
    if (!file.isAccepted())
        return file;
    return readPackageBytes(bytes, path, keyring);
}

PackageReading readPackageBytes(const QByteArray &bytes, const QString &path,
                                const Keyring &keyring)
{
    // Checked here too, since a caller with a package in memory has not gone through readFile().
    const QString sizeRefusal = sizeProblem(bytes.size());
    if (!sizeRefusal.isEmpty())
        return refused(PackageCheck::File, path, sizeRefusal);

    const PackageArchive::Reading archive =
            PackageArchive::read(bytes, Package::kMaxEntryBytes, Package::kMaxEntries);
    if (!archive.isWhole())
        return refused(PackageCheck::Archive, path, archive.error);

    // find() returns a pointer into archive.entries; `archive` is const and lives until the
    // function returns, so the entry pointers below stay valid.
    const PackageArchive::Entry *manifestEntry = archive.find(Package::kManifestEntry);
    if (!manifestEntry)
        return refused(PackageCheck::Manifest, path,
                       QStringLiteral("the archive has no manifest.json"));
    // Parsed before its signature is checked, so nothing from it but an error text may be used
    // until verify() below has returned Good.
    const Manifest::Parsing manifest =
            Manifest::parse(manifestEntry->bytes, Package::kMaxImageBytes);
    if (!manifest.manifest)
        return refused(PackageCheck::Manifest, path, manifest.error);

    const PackageArchive::Entry *signatureEntry = archive.find(Package::kSignatureEntry);
    if (!signatureEntry)
        return refused(PackageCheck::Signature, path,
                       QStringLiteral("the archive has no manifest.json.minisig"));
    // The archive reader lets an entry grow to 1 MiB; this tighter cap of 16 KiB is applied before
    // the text is parsed.
    if (signatureEntry->bytes.size() > Package::kMaxSignatureBytes)
        return refused(PackageCheck::Signature, path,
                       QStringLiteral("manifest.json.minisig has %1 bytes, more than a minisign "
                                      "signature has")
                               .arg(signatureEntry->bytes.size()));
    QString signatureError;
    const std::optional<Minisign::Signature> signature =
            Minisign::parseSignature(signatureEntry->bytes, &signatureError);
    if (!signature)
        return refused(PackageCheck::Signature, path,
                       QStringLiteral("manifest.json.minisig is no minisign signature: ")
                               + signatureError);
    const QString keyId = Minisign::keyIdText(signature->keyId);
    // The key id in the signature is only a claim that selects which trusted key to try; verify()
    // has to prove it.
    const TrustedKey *trusted = keyring.find(signature->keyId);
    if (!trusted)
        return refused(PackageCheck::Signature, path,
                       keyring.keys().isEmpty()
                               ? QStringLiteral("made by key %1, and no key is trusted (the "
                                                "keyring is empty)")
                                         .arg(keyId)
                               : QStringLiteral("made by key %1, which is not trusted").arg(keyId));
    // Verifies the entry's bytes exactly as stored, not the parsed manifest: a changed space or
    // line ending breaks the signature even if the JSON means the same.
    switch (Minisign::verify(*signature, trusted->key, manifestEntry->bytes)) {
    case Minisign::Verification::Good:
        break;
    case Minisign::Verification::OtherKey: // cannot be: the key was found by its id
    case Minisign::Verification::BadSignature:
        return refused(PackageCheck::Signature, path,
                       QStringLiteral("manifest.json.minisig is no signature of this "
                                      "manifest.json by key %1")
                               .arg(keyId));
    case Minisign::Verification::BadTrustedComment:
        return refused(PackageCheck::Signature, path,
                       QStringLiteral("the trusted comment was altered after key %1 signed it")
                               .arg(keyId));
    }

    // From here on the manifest is covered by a trusted key's signature, so its image name, size
    // and hash can be used to judge the image entry.
    const PackageManifest &described = *manifest.manifest;
    const PackageArchive::Entry *imageEntry = archive.find(described.image);
    const QString imageName = LineText::quoted(described.image);
    if (!imageEntry)
        return refused(
                PackageCheck::Image, path,
                QStringLiteral("the archive has no entry %1, the manifest's image").arg(imageName));
    // Compared before hashing: a cut or padded image gets a message with both sizes, and no hash
    // is computed for it.
    if (imageEntry->bytes.size() != described.size)
        return refused(PackageCheck::Image, path,
                       QStringLiteral("entry %1 has %2 bytes, the manifest says %3")
                               .arg(imageName)
                               .arg(imageEntry->bytes.size())
                               .arg(described.size));
    const QString sha256 = sha256Hex(imageEntry->bytes);
    if (sha256 != described.sha256)
        return refused(PackageCheck::Image, path,
                       QStringLiteral("entry %1 has SHA-256 %2, the manifest says %3")
                               .arg(imageName, sha256, described.sha256));

    // verdict.failed stays None, which is what makes this reading accepted.
    PackageReading reading;
    reading.verdict.file = path;
    reading.package.path = path;
    reading.package.manifest = described;
    // QByteArray shares its data by reference count, so the image outlives `archive` without its
    // bytes being copied.
    reading.package.image = imageEntry->bytes;
    reading.package.signerKeyId = keyId;
    reading.package.signerKeyFile = trusted->file;
    reading.package.signatureForm = signature->form;
    // For display: bytes that are not valid UTF-8 become replacement characters, so this text
    // cannot stand in for the signed bytes.
    reading.package.trustedComment = QString::fromUtf8(signature->trustedComment);
    return reading;
}
