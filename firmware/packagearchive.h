#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A package's ZIP archive, read and written in memory with libarchive: no entry ever touches the
// disk, and every entry is counted as it inflates, whatever its header claims.
namespace PackageArchive {

struct Entry
{
    QString name;
    QByteArray bytes;
};

struct Reading
{
    QList<Entry> entries; // in the archive's order; empty when `error` is set
    QString error; // what makes the archive unfit, in one line; empty when it is whole

    bool isWhole() const { return error.isEmpty(); }
    const Entry *find(const QString &name) const;
};

// Reads every entry of the ZIP archive `bytes`. Refused: an archive that libarchive cannot read
// to its end (a truncated one has no central directory), more than `maxEntries` entries, an
// entry that is no plain file or is encrypted, one that inflates past `maxEntryBytes`, a name
// given twice, and a name that could point outside a folder it were unpacked into.
Reading read(const QByteArray &bytes, qint64 maxEntryBytes, int maxEntries);

// Why `name` is unfit as an entry name: empty, with a ".." part, a leading '/' or '\', or a
// drive letter ("C:"); empty when it is fit.
QString nameProblem(const QString &name);

// A ZIP archive of `entries`, deflated; empty and `error` set when libarchive refuses.
QByteArray write(const QList<Entry> &entries, QString *error);

} // namespace PackageArchive
