#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Making a package, for a maker: the manifest written from the image itself, signed with the
// maker's minisign secret key as `minisign -S` signs (so `minisign -V` accepts it), and packed.
struct PackageRecipe
{
    QStringList models; // "RQ-460"
    QString version; // "1.0.7"
    QString minimumVersion; // optional
    QString notes; // optional: the release notes' text
    QString imagePath; // the image file; its name is the image's entry name
    QString secretKeyPath; // a minisign secret key file
    QByteArray password; // for a key with one; ignored otherwise
    QString outputPath; // NAME.rq4fw, replaced as a whole or not at all
};

struct PackageCreation
{
    QString error; // one line; empty when the package was written
    QString signerKeyId; // as minisign shows it (Minisign::keyIdText)
    QString sha256; // the image's
    qint64 size = 0; // the image's, bytes

    bool isWritten() const { return error.isEmpty(); }
};

// Whether the secret key file at `path` wants a password, so that a caller asks for one only
// then. False also for a file that cannot be read: createPackage() then says why.
bool secretKeyNeedsPassword(const QString &path);

// Writes the package, after checking what it wrote as every bench will check it.
PackageCreation createPackage(const PackageRecipe &recipe);
