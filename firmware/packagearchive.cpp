/*
 * Turns a ZIP archive in memory into a list of named entries, and such a list back into a ZIP
 * archive, with libarchive and without touching the disk. read() is all or nothing: an entry must
 * pass the checks on its name, type and encryption before its data is inflated under a cap, and
 * one bad entry refuses the whole archive. write() makes none of the name or duplicate checks, so
 * its caller has to supply names that read() will accept.
 */
#include "firmware/packagearchive.h"

#include "firmware/linetext.h"

#include <QRegularExpression>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <memory>

namespace PackageArchive {

namespace {

// Also bounds the overshoot: at most one chunk is inflated past an entry's cap before read()
// notices. An entry of 1 MiB takes at least 16 calls.
constexpr qsizetype kReadChunk = 64 * 1024; // bytes inflated per call

// Readers and writers share the type `archive` but need different free functions, hence a deleter
// for each. Through them every early return releases its handle.
struct ReaderDeleter
{
    void operator()(archive *reader) const { archive_read_free(reader); }
};
struct WriterDeleter
{
    void operator()(archive *writer) const { archive_write_free(writer); }
};
struct EntryDeleter
{
    void operator()(archive_entry *entry) const { archive_entry_free(entry); }
};

// Has to be called while the handle is alive, since the text belongs to it; the QString is a copy.
// It is escaped because the message must stay one line, and the library may have no text at all.
QString libraryError(archive *handle)
{
    const char *text = archive_error_string(handle);
    return text ? LineText::escaped(QString::fromUtf8(text)) : QStringLiteral("unknown error");
}

// Starts from a fresh Reading, so entries read before the failure are not handed out.
Reading refused(const QString &error)
{
    Reading reading;
    reading.error = error;
    return reading;
}

QString entryName(archive_entry *entry)
{
    // The name as the archive stores it, UTF-8 when the archive says so; the raw bytes otherwise.
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(raw);
    return QString();
}

} // namespace

// The match is exact and case-sensitive: "Manifest.json" is not found as "manifest.json". The
// pointer goes into `entries` and is valid only as long as that list is unchanged.
const Entry *Reading::find(const QString &name) const
{
    for (const Entry &entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// Returns an empty string for an acceptable name, otherwise the first problem found. An entry
// whose name could not be read arrives here as an empty name and is refused.
QString nameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("an entry has no name");
    const QString shown = LineText::quoted(name);
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return QStringLiteral("entry %1 has an absolute name").arg(shown);
    // Catches "C:fw.bin" as well as "C:\fw.bin", since only the letter and the colon are looked
    // at.
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    if (driveLetter.match(name).hasMatch())
        return QStringLiteral("entry %1 names a drive").arg(shown);
    // Splits at slash and backslash alike and compares whole parts: "a/../b" and "a\..\b" are
    // refused, while "a..b" passes.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    for (const QString &part : name.split(separators)) {
        if (part == QLatin1String(".."))
            return QStringLiteral("entry %1 climbs out of the archive (\"..\")").arg(shown);
    }
    return QString();
}

Reading read(const QByteArray &bytes, qint64 maxEntryBytes, int maxEntries)
{
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    if (!reader)
        return refused(QStringLiteral("no memory to read it"));
    // Only the reader that starts from the central directory: an archive cut short has none, so
    // it is refused whole instead of being read up to where it stops.
    archive_read_support_format_zip_seekable(reader.get());
    // The library reads straight from `bytes` without copying, so the array must stay unchanged
    // until the reader is freed.
    if (archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size()))
        != ARCHIVE_OK)
        return refused(
                QStringLiteral("it is no whole ZIP archive (%1)").arg(libraryError(reader.get())));

    Reading reading;
    QSet<QString> names;
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    for (;;) {
        archive_entry *header = nullptr;
        // The header belongs to the reader and is reused by the next call, so whatever is needed
        // from it is copied out in this round.
        const int next = archive_read_next_header(reader.get(), &header);
        if (next == ARCHIVE_EOF)
            break;
        // Warnings count as failures too: whatever is neither a clean header nor the end of the
        // archive refuses it.
        if (next != ARCHIVE_OK)
            return refused(QStringLiteral("it is no whole ZIP archive (%1)")
                                   .arg(libraryError(reader.get())));
        // Asked only once a further header has turned up, so exactly maxEntries are allowed: with
        // 8, the ninth header is refused before its data is read.
        if (reading.entries.size() == maxEntries)
            return refused(QStringLiteral("it holds more than %1 entries").arg(maxEntries));

        Entry entry;
        entry.name = entryName(header);
        const QString problem = nameProblem(entry.name);
        if (!problem.isEmpty())
            return refused(problem);
        const QString shown = LineText::quoted(entry.name);
        // find() returns the first match, so with two entries of one name it would be unclear
        // which one was meant.
        if (names.contains(entry.name))
            return refused(QStringLiteral("entry %1 is there twice").arg(shown));
        names.insert(entry.name);
        // Folders and symbolic links are refused as well, so an archive that lists a folder as an
        // entry of its own does not pass.
        if (archive_entry_filetype(header) != AE_IFREG)
            return refused(QStringLiteral("entry %1 is no plain file").arg(shown));
        if (archive_entry_is_encrypted(header))
            return refused(QStringLiteral("entry %1 is encrypted").arg(shown));

        // Counted as it inflates: the size in the header is only what the archive claims.
        for (;;) {
            const la_ssize_t got =
                    archive_read_data(reader.get(), chunk.data(), size_t(chunk.size()));
            if (got < 0)
                return refused(QStringLiteral("entry %1 cannot be read (%2)")
                                       .arg(shown, libraryError(reader.get())));
            if (got == 0)
                break;
            // Tested before appending, so entry.bytes never exceeds the cap. With a cap of
            // 1,048,576, an entry of exactly that size passes and one more byte refuses it.
            if (entry.bytes.size() + got > maxEntryBytes)
                return refused(QStringLiteral("entry %1 inflates past %2 bytes")
                                       .arg(shown)
                                       .arg(maxEntryBytes));
            entry.bytes.append(chunk.constData(), qsizetype(got));
        }
        reading.entries.append(std::move(entry));
    }
    return reading;
}

namespace {

// The library's write callback; `target` is the QByteArray given to archive_write_open().
// Returning the full length reports that the whole block was taken.
la_ssize_t appendTo(archive *, void *target, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(target)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

} // namespace

// `error` must not be null; it is set only on failure, when the returned array is empty.
QByteArray write(const QList<Entry> &entries, QString *error)
{
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
    if (!writer) {
        *error = QStringLiteral("no memory to write an archive");
        return QByteArray();
    }
    QByteArray zip;
    // Fetches the error text before the return frees the writer it belongs to.
    const auto failed = [&] {
        *error = libraryError(writer.get());
        return QByteArray();
    };
    // No padding to a tape's block: the archive ends where its central directory does.
    if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK
        || archive_write_zip_set_compression_deflate(writer.get()) != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK
        || archive_write_open(writer.get(), &zip, nullptr, appendTo, nullptr) != ARCHIVE_OK)
        return failed();
    // Taken once, so all entries carry the same time. It also means that writing the same entries
    // later can give different bytes.
    const std::time_t now = std::time(nullptr);
    for (const Entry &entry : entries) {
        std::unique_ptr<archive_entry, EntryDeleter> header(archive_entry_new());
        const QByteArray name = entry.name.toUtf8();
        archive_entry_set_pathname_utf8(header.get(), name.constData());
        archive_entry_set_filetype(header.get(), AE_IFREG);
        archive_entry_set_perm(header.get(), 0644);
        // Must be set before the header is written, as the data that follows is measured against
        // it.
        archive_entry_set_size(header.get(), entry.bytes.size());
        archive_entry_set_mtime(header.get(), now, 0);
        if (archive_write_header(writer.get(), header.get()) != ARCHIVE_OK)
            return failed();
        // A short count is a failure too; an empty entry passes with 0 == 0.
        if (archive_write_data(writer.get(), entry.bytes.constData(), size_t(entry.bytes.size()))
            != la_ssize_t(entry.bytes.size()))
            return failed();
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return failed();
    }
    // Closing writes the central directory, which read() depends on, so `zip` is complete only
    // after this call succeeds.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return failed();
    return zip;
}

} // namespace PackageArchive
