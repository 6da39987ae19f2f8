/*
 * Gathers minisign public keys from folders and single files into one list that is looked up by
 * key id. load() feeds addFolder() and addFile(); a file that parses ends in addKey(), which keeps
 * the ids in the list unique. A file that fails adds a line to _problems and loading goes on. The
 * first key to take an id keeps it, so the order of the folders and files matters.
 */
#include "firmware/keyring.h"

#include "firmware/linetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kKeysFolder = QStringLiteral("rq4x0-updater/keys");
// A public key file is two short lines; anything much longer is no key file.
constexpr qint64 kMaxKeyFileBytes = 4096;

} // namespace

QString Keyring::siteFolder()
{
    return QStringLiteral("/etc/") + kKeysFolder;
}

QString Keyring::userFolder()
{
    // A relative $XDG_CONFIG_HOME is to be ignored, as an unset one is.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QLatin1Char('/') + kKeysFolder;
}

Keyring Keyring::load(const QStringList &folders, const QStringList &files)
{
    Keyring keyring;
    for (const QString &folder : folders)
        keyring.addFolder(folder);
    for (const QString &file : files)
        keyring.addFile(file);
    return keyring;
}

void Keyring::addFolder(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    // Hidden is asked for so that names starting with a dot are listed too. Sorting by name makes
    // the outcome of a key id clash the same on each run.
    const QFileInfoList found =
            dir.entryInfoList({ QStringLiteral("*.pub") }, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &file : found)
        addFile(file.filePath());
}

void Keyring::addFile(const QString &file)
{
    // Escaped and possibly cut, this is text for messages. It also becomes the key's `file`, which
    // therefore may not be a path that can be opened again.
    const QString shown = LineText::escaped(QDir::toNativeSeparators(file));
    QFile keyFile(file);
    const QFileInfo info(file);
    if (!info.exists()) {
        _problems << shown + QStringLiteral(": there is no such file");
        return;
    }
    if (!info.isFile()) {
        _problems << shown + QStringLiteral(": it is not a file");
        return;
    }
    if (info.size() > kMaxKeyFileBytes) {
        _problems << shown + QStringLiteral(": it is too long for a minisign public key file");
        return;
    }
    if (!keyFile.open(QIODevice::ReadOnly)) {
        _problems << shown + QStringLiteral(": it cannot be read (%1)").arg(keyFile.errorString());
        return;
    }
    QString error;
    // The read has its own bound, so a file that grows after the size check still yields at most
    // 4096 bytes.
    const std::optional<Minisign::PublicKey> key =
            Minisign::parsePublicKey(keyFile.read(kMaxKeyFileBytes), &error);
    if (!key) {
        _problems << shown + QStringLiteral(": not a minisign public key: ") + error;
        return;
    }
    addKey(*key, shown);
}

void Keyring::addKey(const Minisign::PublicKey &key, const QString &origin)
{
    const QString keyId = Minisign::keyIdText(key.keyId);
    if (const TrustedKey *known = find(key.keyId)) {
        // The same key in two places is trusted once; two keys under one id would make the
        // signer ambiguous, so the later one is left out.
        if (known->key.key != key.key)
            _problems << origin
                            + QStringLiteral(": its key id %1 is taken by another key, in %2")
                                      .arg(keyId, known->file);
        return;
    }
    _keys.append({ key, keyId, origin });
}

// The pointer leads into _keys: adding a key may move the list's elements, so it must not be kept
// across addKey().
const TrustedKey *Keyring::find(const QByteArray &keyId) const
{
    for (const TrustedKey &key : _keys) {
        if (key.key.keyId == keyId)
            return &key;
    }
    return nullptr;
}
