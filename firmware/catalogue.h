#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct FirmwarePackage;

// The firmware images built into the program, as the window lists them and a record of an
// update names them: the label the instrument reports after the update, where the image is
// embedded, and its size and SHA-256 measured from the embedded bytes themselves, so that they
// always describe what is actually sent.
struct FirmwareImage
{
    QString label; // "1.0.6"
    QString resource; // ":/binary/rq460.bin"
    qint64 size = -1; // bytes; -1 when the resource cannot be read
    QString sha256; // lower-case hex

    bool isReadable() const { return size >= 0; }
};

// One image the program can install: built in, or from a package file that passed its checks.
struct FirmwareEntry
{
    enum class Source { BuiltIn, Package };

    QString label; // the version the instrument reports after the update: "1.0.7"
    Source source = Source::BuiltIn;
    QString path; // the resource (":/binary/rq460.bin") or the package file, as given
    qint64 size = -1; // bytes; -1 for a built-in image that cannot be read
    QString sha256; // lower-case hex
    QStringList models; // the models it may go to
    QString minimumVersion; // the oldest installed version it may go over; empty for any
    QString signerKeyId; // as minisign shows it (Minisign::keyIdText); empty when built in
    QString notes; // release notes; empty for a built-in image
    QByteArray image; // a package's verified bytes; empty for a built-in image

    bool isBuiltIn() const { return source == Source::BuiltIn; }
    // "built in", "file, key 3E28A7395D430A63"
    QString sourceText() const;
    // As the window lists it: "1.0.6", "1.0.7 (file, key 3E28A7395D430A63)"
    QString listLabel() const;
    // The bytes to send: a package's kept ones, a built-in image's read from its resource (empty
    // when that cannot be read).
    QByteArray imageBytes() const;
};

// The images the program offers: the built-in ones first, then each package added, in order.
// Only packages that passed readPackage()'s checks can be added, and their image bytes are the
// verified ones, kept in memory: the file is never read again.
class FirmwareCatalogue
{
public:
    // The built-in images' labels and resource paths, in the order the window lists them. Safe
    // to call during static initialisation: the engine's class-wide lists are made from them.
    static QStringList builtInLabels();
    static QStringList builtInResources();
    // The models a built-in image goes to: as before packages, either model.
    static QStringList builtInModels();

    FirmwareCatalogue(); // the built-in images
    const QList<FirmwareEntry> &entries() const { return _entries; }
    int size() const { return int(_entries.size()); }
    // Entry `index`; an unreadable one (size -1) for an index out of range.
    FirmwareEntry entry(int index) const;
    // Adds an accepted package and returns its index. The same file with the same image again
    // gives the index it already has.
    int addPackage(const FirmwarePackage &package);

private:
    QList<FirmwareEntry> _entries;
};

// Entry `index` of the built-in images, measured once, on first use; an unreadable entry (size
// -1, no hash) for an index out of range.
FirmwareImage firmwareImage(int index);
QList<FirmwareImage> firmwareImages();
