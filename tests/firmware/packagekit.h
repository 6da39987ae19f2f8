#pragma once

// Keys, signatures and packages for the firmware tests, made with the real minisign tool in a
// folder of the test's own, so that what the program accepts is measured against what minisign
// makes and accepts.
#include "firmware/packagearchive.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct MinisignKey
{
    QString publicKeyFile; // NAME.pub
    QString secretKeyFile; // NAME.sec
    QString keyId; // as the public key file's comment shows it
};

class PackageKit
{
public:
    PackageKit();

    // The minisign tool; empty when it is not installed (the test then skips).
    static QString minisign();
    bool isReady() const { return _ready; }
    QString folder() const { return _dir.path(); }
    QString path(const QString &name) const { return _dir.filePath(name); }

    // A key pair of `name`, with `password` or without one (minisign -G -W).
    MinisignKey makeKey(const QString &name, const QByteArray &password = QByteArray());
    // minisign -S of `message` with `key` (-l: the legacy form), as the .minisig's text.
    QByteArray sign(const MinisignKey &key, const QByteArray &message, bool legacy = false,
                    const QByteArray &password = QByteArray());
    // Whether `minisign -V -p PUB` accepts `signature` of `message`.
    bool minisignAccepts(const QString &publicKeyFile, const QByteArray &message,
                         const QByteArray &signature);

    // A manifest for `image` with the fields given; the default is a good one for an RQ-460.
    static QByteArray manifestFor(const QByteArray &image, const QString &version = "1.0.7",
                                  const QString &imageName = "fw.bin");
    // A whole package: `manifest`, its signature by `key`, `image` under `imageName`.
    QByteArray package(const MinisignKey &key, const QByteArray &manifest, const QByteArray &image,
                       const QString &imageName = "fw.bin", bool legacy = false);
    static QByteArray zip(const QList<PackageArchive::Entry> &entries);
    // Writes `bytes` to a file of the kit's folder and returns its path.
    QString write(const QString &name, const QByteArray &bytes);

    // The built-in image, 146,656 bytes.
    static QByteArray builtInImage();

private:
    bool run(const QStringList &arguments, const QByteArray &input = QByteArray(),
             QByteArray *output = nullptr);

    QTemporaryDir _dir;
    bool _ready = false;
    int _serial = 0;
};

#define SKIP_WITHOUT_MINISIGN()                                                                    \
    do {                                                                                           \
        if (PackageKit::minisign().isEmpty())                                                      \
            QSKIP("the minisign tool is not installed (scripts/setup installs it)");               \
    } while (false)
