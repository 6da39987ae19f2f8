#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// manifest.json, the description of a package's image that its signature covers.
struct PackageManifest
{
    int format = 1;
    QStringList models; // "RQ-460", in the file's order, each once
    QString version; // what the instrument reports after the update: "1.0.7"
    QString image; // the entry that holds the image
    qint64 size = 0; // bytes
    QString sha256; // lower-case hex
    QString minimumVersion; // the oldest installed version it may go over; empty for any
    QString notes; // release notes for the user; may be empty

    // The JSON a package carries: the fields above, the optional ones only when set.
    QByteArray toJson() const;
};

namespace Manifest {

constexpr int kFormat = 1;
// A manifest is a few hundred bytes with its notes; this leaves release notes of many pages,
// and bounds what the JSON parser is handed before the signature is known to be good.
constexpr qsizetype kMaxBytes = 64 * 1024;

// The models a package may name, as the instrument's title shows them.
QStringList knownModels();

// Why `name` cannot be an image's entry name (a plain name at the archive's root, not one of the
// package's own entries); empty when it can.
QString imageNameProblem(const QString &name);

struct Parsing
{
    std::optional<PackageManifest> manifest;
    QString error; // one line naming the field; empty when the manifest is good
};

// Reads manifest.json: UTF-8 JSON, an object with `format` 1, `models`, `version`, `image`,
// `size` (at most `maxImageBytes`), `sha256`, and optionally `minimumVersion` and `notes`.
// Unknown fields are ignored; a missing or mistyped field is refused, naming it.
Parsing parse(const QByteArray &json, qint64 maxImageBytes);

} // namespace Manifest
