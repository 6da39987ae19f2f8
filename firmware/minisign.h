#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <optional>

// The file formats of the standard minisign tool: its public key files, its secret key files and
// its detached signatures, read and checked here with libsodium. A maker signs with minisign
// itself (or with createPackage(), which writes what minisign writes); every bench checks the
// signature without it.
namespace Minisign {

constexpr int kKeyIdBytes = 8;
constexpr int kPublicKeyBytes = 32;
constexpr int kSecretKeyBytes = 64;
constexpr int kSignatureBytes = 64;
// The longest comment lines minisign reads in a signature, prefix included: its buffers of 8192
// and 1024 bytes also hold the line feed and a terminating zero, and a carriage return before the
// line feed counts too. It refuses a signature with a longer line, and so does this.
constexpr qsizetype kMaxTrustedCommentLineBytes = 8192 - 2;
constexpr qsizetype kMaxUntrustedCommentLineBytes = 1024 - 2;

// How minisign shows a key id in its public key comment and its messages: the eight bytes read
// as a little-endian 64-bit number, in upper-case hex ("3E28A7395D430A63"). minisign writes no
// leading zeros, so one key in sixteen shows fewer than 16 digits ("A088274EE7DFA5A"), and so
// does this: a maker compares it with the comment of the key file.
QString keyIdText(const QByteArray &keyId);

struct PublicKey
{
    QByteArray keyId; // kKeyIdBytes
    QByteArray key; // kPublicKeyBytes, Ed25519
};

// The text of a public key file: a comment line (minisign reads any), then the key in base64;
// nothing and `error` set when it is not one.
std::optional<PublicKey> parsePublicKey(const QByteArray &text, QString *error);

struct Signature
{
    // Prehashed ("ED", minisign's default): the signature is over the BLAKE2b-512 hash of the
    // file. Legacy ("Ed", minisign -l): over the file itself.
    enum class Form { Prehashed, Legacy };
    Form form = Form::Prehashed;
    QByteArray keyId; // kKeyIdBytes
    QByteArray signature; // kSignatureBytes
    QByteArray trustedComment; // the bytes after "trusted comment: ", as signed
    QByteArray globalSignature; // kSignatureBytes, over signature + trustedComment
};

// The four lines of a .minisig file; nothing and `error` set when they are not one.
std::optional<Signature> parseSignature(const QByteArray &text, QString *error);

enum class Verification {
    Good,
    OtherKey, // made by another key than the one given
    BadSignature, // not a signature of this file by this key
    BadTrustedComment, // the file's signature is good, the trusted comment was altered
};
// Checks `signature` of `message` with `key`, as minisign -V does: the key ids, the signature of
// the file (or of its hash) and the global signature over that signature and the trusted comment.
Verification verify(const Signature &signature, const PublicKey &key, const QByteArray &message);

// A secret key, decrypted, kept out of swap where the system allows and wiped when it goes.
class SecretKey
{
public:
    ~SecretKey();
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;

    QByteArray keyId() const;
    PublicKey publicKey() const;
    // A signature file as `minisign -S` writes it: prehashed, with these comments (one line each).
    QByteArray sign(const QByteArray &message, const QByteArray &trustedComment,
                    const QByteArray &untrustedComment) const;

private:
    SecretKey();
    friend std::unique_ptr<SecretKey> openSecretKey(const QByteArray &, const QByteArray &,
                                                    QString *);

    struct Bytes
    {
        std::array<unsigned char, kKeyIdBytes> keyId;
        std::array<unsigned char, kSecretKeyBytes> key;
    };
    Bytes *_bytes = nullptr; // sodium_malloc'd: guarded, locked, wiped on free
};

// Whether a secret key file's key is encrypted with a password (minisign -G without -W).
bool secretKeyIsEncrypted(const QByteArray &text);
// Decrypts a secret key file with `password` (ignored for a key without one); nothing and
// `error` set for a file that is no minisign secret key or a wrong password.
std::unique_ptr<SecretKey> openSecretKey(const QByteArray &text, const QByteArray &password,
                                         QString *error);

} // namespace Minisign
