#pragma once

#include "firmware/minisign.h"

#include <QList>
#include <QString>
#include <QStringList>

// The keys whose signatures this program trusts: minisign public key files. The site's folder,
// the user's folder and any file named on the command line all count, so that a new key can be
// trusted before the old one is retired; removing its file retires a key. Only public keys are
// ever read here.
struct TrustedKey
{
    Minisign::PublicKey key;
    QString keyId; // as minisign shows it: "3E28A7395D430A63" (Minisign::keyIdText)
    QString file; // where it was read
};

class Keyring
{
public:
    // "/etc/rq4x0-updater/keys": the site's keys, put there by whoever runs the benches.
    static QString siteFolder();
    // "$XDG_CONFIG_HOME/rq4x0-updater/keys", ~/.config when that is unset: the user's own.
    static QString userFolder();
    static QStringList defaultFolders() { return { siteFolder(), userFolder() }; }

    // The *.pub files of each folder (in name order; a folder that does not exist holds none),
    // then each of `files`, whatever its name. A file that is no public key, or a second key with
    // a key id already taken, is left out and told in problems(); the others still count.
    static Keyring load(const QStringList &folders, const QStringList &files = {});

    void addFolder(const QString &folder);
    void addFile(const QString &file);
    // A key known already in memory, such as the one a package was just signed with.
    void addKey(const Minisign::PublicKey &key, const QString &origin);

    const QList<TrustedKey> &keys() const { return _keys; }
    // One line per file left out: "FILE: why".
    const QStringList &problems() const { return _problems; }
    const TrustedKey *find(const QByteArray &keyId) const;

private:
    QList<TrustedKey> _keys;
    QStringList _problems;
};
