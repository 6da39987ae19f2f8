/*
 * Reads minisign's key and signature files, checks signatures and makes new ones, with libsodium
 * doing the cryptography. The parsers split a text into lines, decode a base64 line of one exact
 * length and cut it by offset: algorithm, key id, then the key or signature. Their results go into
 * verify(), which needs matching key ids before it checks anything. openSecretKey() decrypts and
 * checks a secret key into guarded memory, and the SecretKey it returns can then sign(). Failures
 * come back as an empty result with the reason in *error.
 */
#include "firmware/minisign.h"

#include <QList>

#include <sodium.h>

#include <cstring>

namespace Minisign {

namespace {

// The two-byte algorithm names at the start of every minisign blob.
constexpr char kEd25519[] = "Ed"; // a key; a legacy signature (of the file itself)
constexpr char kPrehashed[] = "ED"; // a signature of the file's BLAKE2b-512 hash
constexpr char kScrypt[] = "Sc"; // a secret key encrypted with a key derived from a password
constexpr char kBlake2b[] = "B2"; // the secret key's checksum
constexpr int kAlgorithmBytes = 2;
constexpr int kSaltBytes = 32;
constexpr int kChecksumBytes = 32;
constexpr int kPrehashBytes = 64;

const QByteArray kUntrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");

// A secret key file names the work its password derivation takes; minisign writes libsodium's
// "sensitive" figures (1 GiB). A file asking for far more is refused rather than obeyed, so that
// a damaged or hostile file cannot make the program take all memory.
constexpr quint64 kMaxScryptMemory = 4ULL * 1024 * 1024 * 1024; // bytes
constexpr quint64 kMaxScryptOps = 1ULL << 32;

// sodium_init() returns 1 when the library is already set up, so just a negative result is a
// failure. The static makes it run once, even with several threads.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The file's lines without their line endings; minisign strips "\r" and "\n" the same way.
QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> result = text.split('\n');
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped. An empty text stays one
    // empty line, which parseSignature() allows for when it counts lines.
    if (result.size() > 1 && result.last().isEmpty())
        result.removeLast(); // the end of the last line, not a line
    for (QByteArray &line : result) {
        while (line.endsWith('\r'))
            line.chop(1);
    }
    return result;
}

// Strict standard base64 with padding, as minisign reads it.
std::optional<QByteArray> fromBase64(const QByteArray &line, qsizetype expectedBytes)
{
    // The spare 3 bytes are one more base64 group, so a slightly long line still decodes and is
    // then refused by its length; a longer one overflows the buffer and makes the decoder fail.
    QByteArray bytes(expectedBytes + 3, Qt::Uninitialized);
    size_t length = 0;
    const char *end = nullptr;
    // Given an end pointer, the decoder stops at the first character it does not know and still
    // reports success. Comparing `end` with the end of the line is what refuses trailing text.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(bytes.data()), size_t(bytes.size()),
                          line.constData(), size_t(line.size()), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL)
                != 0
        || end != line.constData() + line.size() || qsizetype(length) != expectedBytes)
        return std::nullopt;
    bytes.truncate(qsizetype(length));
    return bytes;
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Builds the value from the last byte down, so the first byte ends up lowest: 63 0A 43 5D 39 A7 28
// 3E gives 0x3E28A7395D430A63. The scrypt limits are read through here too, so kKeyIdBytes has to
// be 8.
quint64 littleEndian64(const char *bytes)
{
    quint64 value = 0;
    for (int i = kKeyIdBytes - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

bool verifyDetached(const QByteArray &signature, const QByteArray &message, const QByteArray &key)
{
    return crypto_sign_verify_detached(bytesOf(signature), bytesOf(message),
                                       quint64(message.size()), bytesOf(key))
            == 0;
}

QByteArray blake2b(const QByteArray &message, int outputBytes)
{
    QByteArray hash(outputBytes, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(hash.data()), size_t(outputBytes),
                       bytesOf(message), quint64(message.size()), nullptr, 0);
    return hash;
}

} // namespace

QString keyIdText(const QByteArray &keyId)
{
    if (keyId.size() != kKeyIdBytes)
        return QString();
    // Leading zeros are not written: an id whose last byte is 0A shows 15 digits.
    return QString::number(littleEndian64(keyId.constData()), 16).toUpper();
}

std::optional<PublicKey> parsePublicKey(const QByteArray &text, QString *error)
{
    // As minisign reads a key file: a comment line, whatever it says, then the key.
    const QByteArray keyLine = lines(text).value(1);
    // A text of one line gives an empty keyLine, which decodes to 0 bytes and is refused here like
    // any other wrong length.
    const std::optional<QByteArray> blob =
            fromBase64(keyLine, kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes);
    if (!blob) {
        *error = QStringLiteral("it holds no minisign public key (a line of base64 of %1 bytes)")
                         .arg(kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes);
        return std::nullopt;
    }
    if (!blob->startsWith(kEd25519)) {
        *error = QStringLiteral("its key is not an Ed25519 key (\"Ed\")");
        return std::nullopt;
    }
    PublicKey key;
    key.keyId = blob->mid(kAlgorithmBytes, kKeyIdBytes);
    key.key = blob->mid(kAlgorithmBytes + kKeyIdBytes);
    return key;
}

std::optional<Signature> parseSignature(const QByteArray &text, QString *error)
{
    const QList<QByteArray> fileLines = lines(text);
    // Lines after the fourth are ignored.
    if (fileLines.size() < 4) {
        *error = QStringLiteral("it has %1 of the four lines of a minisign signature")
                         .arg(text.isEmpty() ? 0 : fileLines.size());
        return std::nullopt;
    }
    // Kept next to fileLines because the length limits below count a line's "\r", which lines()
    // has removed.
    const QList<QByteArray> rawLines = text.split('\n');
    if (!fileLines.at(0).startsWith(kUntrustedPrefix)) {
        *error = QStringLiteral("its first line is no \"untrusted comment: \" line");
        return std::nullopt;
    }
    if (rawLines.at(0).size() > kMaxUntrustedCommentLineBytes) {
        *error = QStringLiteral("its untrusted comment is longer than minisign reads");
        return std::nullopt;
    }
    const std::optional<QByteArray> blob =
            fromBase64(fileLines.at(1), kAlgorithmBytes + kKeyIdBytes + kSignatureBytes);
    if (!blob) {
        *error = QStringLiteral("its second line is no signature (base64 of %1 bytes)")
                         .arg(kAlgorithmBytes + kKeyIdBytes + kSignatureBytes);
        return std::nullopt;
    }
    Signature signature;
    // The two names differ in the case of one letter, so the comparison must stay case-sensitive.
    if (blob->startsWith(kPrehashed)) {
        signature.form = Signature::Form::Prehashed;
    } else if (blob->startsWith(kEd25519)) {
        signature.form = Signature::Form::Legacy;
    } else {
        *error = QStringLiteral("its signature algorithm is neither \"ED\" nor \"Ed\"");
        return std::nullopt;
    }
    if (!fileLines.at(2).startsWith(kTrustedPrefix)) {
        *error = QStringLiteral("its third line is no \"trusted comment: \" line");
        return std::nullopt;
    }
    if (rawLines.at(2).size() > kMaxTrustedCommentLineBytes) {
        *error = QStringLiteral("its trusted comment is longer than minisign reads");
        return std::nullopt;
    }
    const std::optional<QByteArray> global = fromBase64(fileLines.at(3), kSignatureBytes);
    if (!global) {
        *error = QStringLiteral("its fourth line is no signature of the trusted comment (base64 "
                                "of %1 bytes)")
                         .arg(kSignatureBytes);
        return std::nullopt;
    }
    signature.keyId = blob->mid(kAlgorithmBytes, kKeyIdBytes);
    signature.signature = blob->mid(kAlgorithmBytes + kKeyIdBytes);
    // Stored without its prefix and line ending, since those are the bytes the global signature
    // covers after the signature itself.
    signature.trustedComment = fileLines.at(2).mid(kTrustedPrefix.size());
    signature.globalSignature = *global;
    return signature;
}

Verification verify(const Signature &signature, const PublicKey &key, const QByteArray &message)
{
    // Told apart from a bad signature because it says nothing about the message, just that this
    // key did not make the signature.
    if (signature.keyId != key.keyId)
        return Verification::OtherKey;
    // libsodium reads fixed lengths from bare pointers. Signature and PublicKey can be filled by
    // hand, so a short array has to be stopped here or it would be read past its end.
    if (!sodiumReady() || key.key.size() != kPublicKeyBytes
        || signature.signature.size() != kSignatureBytes
        || signature.globalSignature.size() != kSignatureBytes)
        return Verification::BadSignature;
    const QByteArray signedBytes = signature.form == Signature::Form::Prehashed
            ? blake2b(message, kPrehashBytes)
            : message;
    if (!verifyDetached(signature.signature, signedBytes, key.key))
        return Verification::BadSignature;
    // The second signature covers the first one followed by the comment, which ties the comment to
    // this signature. BadTrustedComment therefore implies that the message's own signature was
    // good.
    if (!verifyDetached(signature.globalSignature, signature.signature + signature.trustedComment,
                        key.key))
        return Verification::BadTrustedComment;
    return Verification::Good;
}

// sodium_malloc() returns null when it fails, and a constructor cannot report that, so
// openSecretKey() tests _bytes before handing the key out. The other methods use it without a
// test.
SecretKey::SecretKey()
{
    if (sodiumReady())
        _bytes = static_cast<Bytes *>(sodium_malloc(sizeof(Bytes)));
}

SecretKey::~SecretKey()
{
    sodium_free(_bytes); // wipes it first
}

QByteArray SecretKey::keyId() const
{
    return QByteArray(reinterpret_cast<const char *>(_bytes->keyId.data()), kKeyIdBytes);
}

// The public key is the second half of an Ed25519 secret key, so it is copied out, not computed.
PublicKey SecretKey::publicKey() const
{
    unsigned char key[kPublicKeyBytes];
    crypto_sign_ed25519_sk_to_pk(key, _bytes->key.data());
    return { keyId(), QByteArray(reinterpret_cast<const char *>(key), kPublicKeyBytes) };
}

// Makes the prehashed form, signing the BLAKE2b hash and then that signature joined with the
// trusted comment, in the four lines parseSignature() reads. The untrusted comment is covered by
// neither signature. Both comments must be free of line feeds, which would shift the lines after
// them.
QByteArray SecretKey::sign(const QByteArray &message, const QByteArray &trustedComment,
                           const QByteArray &untrustedComment) const
{
    const QByteArray hash = blake2b(message, kPrehashBytes);
    QByteArray signature(kSignatureBytes, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         bytesOf(hash), quint64(hash.size()), _bytes->key.data());
    const QByteArray commented = signature + trustedComment;
    QByteArray global(kSignatureBytes, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(global.data()), nullptr,
                         bytesOf(commented), quint64(commented.size()), _bytes->key.data());
    const QByteArray blob = QByteArray(kPrehashed, kAlgorithmBytes) + keyId() + signature;
    return kUntrustedPrefix + untrustedComment + '\n' + blob.toBase64() + '\n' + kTrustedPrefix
            + trustedComment + '\n' + global.toBase64() + '\n';
}

namespace {

// The secret key file's one blob, field by field.
struct SecretKeyBlob
{
    static constexpr int kAlgorithms = 0; // signature, key derivation, checksum: 2 bytes each
    static constexpr int kSalt = 3 * kAlgorithmBytes;
    static constexpr int kOpsLimit = kSalt + kSaltBytes; // 8 bytes, little-endian
    static constexpr int kMemLimit = kOpsLimit + 8; // 8 bytes, little-endian
    static constexpr int kKeyIdAndKey = kMemLimit + 8; // encrypted from here on
    static constexpr int kEncryptedBytes = kKeyIdBytes + kSecretKeyBytes + kChecksumBytes;
    // With an 8-byte id and a 64-byte key the offsets are: salt 6, operations limit 38, memory
    // limit 46, encrypted part 54. That part has 8 + 64 + 32 = 104 bytes, so the blob has 158.
    static constexpr int kSize = kKeyIdAndKey + kEncryptedBytes;
};

std::optional<QByteArray> secretKeyBlob(const QByteArray &text, QString *error)
{
    const QList<QByteArray> fileLines = lines(text);
    if (!fileLines.value(0).startsWith(kUntrustedPrefix)) {
        *error = QStringLiteral("its first line is no \"untrusted comment: \" line");
        return std::nullopt;
    }
    std::optional<QByteArray> blob = fromBase64(fileLines.value(1), SecretKeyBlob::kSize);
    if (!blob) {
        *error = QStringLiteral("it holds no minisign secret key (a line of base64 of %1 bytes)")
                         .arg(SecretKeyBlob::kSize);
        return std::nullopt;
    }
    return blob;
}

// Two zero bytes stand where an encrypted key has "Sc". The blob must already have its full
// length, which secretKeyBlob() ensures.
bool hasNoKeyDerivation(const QByteArray &blob)
{
    return blob.at(kAlgorithmBytes) == '\0' && blob.at(kAlgorithmBytes + 1) == '\0';
}

} // namespace

// False also for a text that is no secret key at all; openSecretKey() is what gives the reason.
bool secretKeyIsEncrypted(const QByteArray &text)
{
    QString error;
    const std::optional<QByteArray> blob = secretKeyBlob(text, &error);
    return blob && !hasNoKeyDerivation(*blob);
}

// Goes from the blob's algorithm names to a decrypted copy, then proves that copy twice, by its
// checksum and by its public half, before anything is put in the SecretKey. The password plays no
// part when the file names no key derivation.
std::unique_ptr<SecretKey> openSecretKey(const QByteArray &text, const QByteArray &password,
                                         QString *error)
{
    std::optional<QByteArray> blob = secretKeyBlob(text, error);
    if (!blob)
        return nullptr;
    if (!blob->startsWith(kEd25519)
        || blob->mid(2 * kAlgorithmBytes, kAlgorithmBytes) != QByteArray(kBlake2b)) {
        *error =
                QStringLiteral("it is not an Ed25519 key with a BLAKE2b checksum (\"Ed\", \"B2\")");
        return nullptr;
    }
    const bool encrypted = !hasNoKeyDerivation(*blob);
    if (encrypted && blob->mid(kAlgorithmBytes, kAlgorithmBytes) != QByteArray(kScrypt)) {
        *error = QStringLiteral("its key is encrypted in a way other than minisign's (\"Sc\")");
        return nullptr;
    }

    std::unique_ptr<SecretKey> key(new SecretKey);
    if (!key->_bytes) {
        *error = QStringLiteral("no memory for a secret key");
        return nullptr;
    }
    // Decrypted in guarded memory; the blob's own copy of the key is wiped at once.
    auto *plain = static_cast<unsigned char *>(sodium_malloc(SecretKeyBlob::kEncryptedBytes));
    if (!plain) {
        *error = QStringLiteral("no memory for a secret key");
        return nullptr;
    }
    // The wipe starts at kKeyIdAndKey, so the salt and the two limits before it can still be read
    // below. The blob must be the sole owner of its bytes: data() on a shared QByteArray would
    // detach and wipe a new copy.
    std::memcpy(plain, blob->constData() + SecretKeyBlob::kKeyIdAndKey,
                SecretKeyBlob::kEncryptedBytes);
    sodium_memzero(blob->data() + SecretKeyBlob::kKeyIdAndKey, SecretKeyBlob::kEncryptedBytes);
    // Once `plain` exists, each way out has to go through here, once, because this frees and wipes
    // it. An empty failure means success and gives the key away; otherwise the unfinished key is
    // destroyed when the function returns.
    const auto finish = [&](const QString &failure) {
        sodium_free(plain);
        if (failure.isEmpty())
            return std::move(key);
        *error = failure;
        return std::unique_ptr<SecretKey>();
    };

    const quint64 opsLimit = littleEndian64(blob->constData() + SecretKeyBlob::kOpsLimit);
    const quint64 memLimit = littleEndian64(blob->constData() + SecretKeyBlob::kMemLimit);
    if (encrypted) {
        const QByteArray salt = blob->mid(SecretKeyBlob::kSalt, kSaltBytes);
        // Checked before scrypt allocates anything and before memLimit is narrowed to size_t.
        // minisign's usual 1 GiB is well below the 4 GiB bound.
        if (opsLimit > kMaxScryptOps || memLimit > kMaxScryptMemory)
            return finish(QStringLiteral("its password derivation asks for more memory or time "
                                         "than this program gives it"));
        auto *stream = static_cast<unsigned char *>(sodium_malloc(SecretKeyBlob::kEncryptedBytes));
        if (!stream)
            return finish(QStringLiteral("no memory for a secret key"));
        const int derived = crypto_pwhash_scryptsalsa208sha256(
                stream, SecretKeyBlob::kEncryptedBytes, password.constData(),
                quint64(password.size()), bytesOf(salt), opsLimit, size_t(memLimit));
        // Decryption is an XOR with the derived stream, in place. It runs before `derived` is
        // looked at, so that the stream is freed in one spot; after a failure `plain` holds junk
        // that finish() discards.
        for (int i = 0; i < SecretKeyBlob::kEncryptedBytes; ++i)
            plain[i] ^= stream[i];
        sodium_free(stream);
        if (derived != 0)
            return finish(QStringLiteral("no key could be derived from the password (out of "
                                         "memory?)"));
    }

    // These three point into `plain`, at offsets 0, 8 and 72, and are dangling once finish() has
    // run.
    unsigned char *keyId = plain;
    unsigned char *secret = plain + kKeyIdBytes;
    unsigned char *checksum = secret + kSecretKeyBytes;
    // The checksum covers the algorithm, the key id and the key; minisign leaves it blank in a
    // key without a password.
    unsigned char computed[kChecksumBytes];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kChecksumBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(kEd25519),
                              kAlgorithmBytes);
    crypto_generichash_update(&state, keyId, kKeyIdBytes);
    crypto_generichash_update(&state, secret, kSecretKeyBytes);
    crypto_generichash_final(&state, computed, kChecksumBytes);
    const bool checksumBlank = sodium_is_zero(checksum, kChecksumBytes) == 1;
    const bool checksumGood = sodium_memcmp(computed, checksum, kChecksumBytes) == 0;
    sodium_memzero(computed, sizeof computed);
    // A wrong password still decrypts to something, and the checksum is the one sign of it, so an
    // encrypted key needs a match. An unencrypted key passes with a match or with a blank
    // checksum.
    if (!checksumGood && (encrypted || !checksumBlank))
        return finish(encrypted ? QStringLiteral("wrong password")
                                : QStringLiteral("its checksum does not match its key"));

    // An Ed25519 secret key holds its seed and its public key: the second must follow from the
    // first, or signatures made with it would not verify.
    unsigned char publicKey[kPublicKeyBytes];
    unsigned char expected[kSecretKeyBytes];
    // The seed is the first 32 bytes of `secret`. The pair built from it repeats that seed, so a
    // difference in the comparison below can come from the public half alone.
    crypto_sign_seed_keypair(publicKey, expected, secret);
    const bool whole = sodium_memcmp(expected, secret, kSecretKeyBytes) == 0;
    sodium_memzero(expected, sizeof expected);
    if (!whole)
        return finish(QStringLiteral("its key is damaged (its public half does not match)"));

    // The copy comes after the last check and before finish() frees the source.
    std::memcpy(key->_bytes->keyId.data(), keyId, kKeyIdBytes);
    std::memcpy(key->_bytes->key.data(), secret, kSecretKeyBytes);
    return finish(QString());
}

} // namespace Minisign
