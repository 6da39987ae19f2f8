/*
 * Writes a package's manifest as JSON and reads one back, refusing whatever does not fit. parse()
 * first settles that the bytes are short enough, UTF-8 and a JSON object, then takes the fields
 * one by one into a local PackageManifest. The first problem ends the parse with a one-line
 * reason, and the manifest is handed out after the last field has passed, so a caller gets either
 * a complete manifest or an error.
 */
#include "firmware/manifest.h"

#include "firmware/linetext.h"
#include "firmware/version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>

namespace {

const QString kManifestEntry = QStringLiteral("manifest.json");
const QString kSignatureEntry = QStringLiteral("manifest.json.minisig");

QString fieldName(const char *name)
{
    return QStringLiteral("field \"%1\"").arg(QLatin1String(name));
}

QString missing(const char *name)
{
    return fieldName(name) + QStringLiteral(" is missing");
}

QString mistyped(const char *name, const char *expected)
{
    return fieldName(name) + QStringLiteral(" is not %1").arg(QLatin1String(expected));
}

// A required or optional string field that must hold a version.
QString versionField(const QJsonObject &object, const char *name, bool required, QString *value)
{
    const QJsonValue field = object.value(QLatin1String(name));
    // An absent optional field leaves *value as it was, which is empty for a new manifest;
    // toJson() in turn leaves an empty minimumVersion out.
    if (field.isUndefined())
        return required ? missing(name) : QString();
    if (!field.isString())
        return mistyped(name, "a string");
    if (!FirmwareVersion::parse(field.toString()))
        return fieldName(name)
                + QStringLiteral(" is %1, not a version such as \"1.0.7\"")
                          .arg(LineText::quoted(field.toString()));
    *value = field.toString();
    // An empty result means the field is good; the value itself went out through the pointer.
    return QString();
}

} // namespace

QByteArray PackageManifest::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), format);
    object.insert(QStringLiteral("models"), QJsonArray::fromStringList(models));
    object.insert(QStringLiteral("version"), version);
    object.insert(QStringLiteral("image"), image);
    // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53, far above an
    // image's size.
    object.insert(QStringLiteral("size"), double(size));
    object.insert(QStringLiteral("sha256"), sha256);
    if (!minimumVersion.isEmpty())
        object.insert(QStringLiteral("minimumVersion"), minimumVersion);
    if (!notes.isEmpty())
        object.insert(QStringLiteral("notes"), notes);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

namespace Manifest {

// parse() compares names exactly, so "rq-460" is refused, and it lists these names in that
// refusal.
QStringList knownModels()
{
    return { QStringLiteral("RQ-410"), QStringLiteral("RQ-460") };
}

QString imageNameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("it is empty");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("%1 is not a plain name at the archive's root")
                .arg(LineText::quoted(name));
    // A drive prefix needs no slash to lead elsewhere: on Windows "C:fw.bin" names a file on drive
    // C, so it passes the separator check above and has to be caught here.
    if (name == QLatin1String(".") || name == QLatin1String("..")
        || QRegularExpression(QStringLiteral("^[A-Za-z]:")).match(name).hasMatch())
        return QStringLiteral("%1 is no file name").arg(LineText::quoted(name));
    if (name == kManifestEntry || name == kSignatureEntry)
        return QStringLiteral("%1 is the package's own entry").arg(LineText::quoted(name));
    // Format characters are refused along with control characters because they are invisible or,
    // like U+202E, reorder the text around them, so that a name could read as another one.
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("%1 holds a control character").arg(LineText::quoted(name));
    }
    return QString();
}

Parsing parse(const QByteArray &json, qint64 maxImageBytes)
{
    Parsing parsing;
    if (json.size() > kMaxBytes) {
        parsing.error = QStringLiteral("manifest.json has %1 bytes, more than the %2 a manifest "
                                       "may have")
                                .arg(json.size())
                                .arg(kMaxBytes);
        return parsing;
    }
    // Stateless makes a sequence cut off at the end of the bytes an error; otherwise the decoder
    // would hold it back, waiting for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoded only to learn whether it decodes: the JSON parser reads the bytes themselves.
    const QString decoded = utf8.decode(json);
    // decode() returns a lazy object, and turning it into a QString is what runs the decoder.
    // Without that variable hasError() would have nothing to report.
    Q_UNUSED(decoded)
    if (utf8.hasError()) {
        parsing.error = QStringLiteral("manifest.json is not UTF-8 text");
        return parsing;
    }
    QJsonParseError jsonError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &jsonError);
    if (jsonError.error != QJsonParseError::NoError) {
        parsing.error = QStringLiteral("manifest.json is not JSON (%1 at byte %2)")
                                .arg(jsonError.errorString())
                                .arg(jsonError.offset);
        return parsing;
    }
    if (!document.isObject()) {
        parsing.error = QStringLiteral("manifest.json is not a JSON object");
        return parsing;
    }
    const QJsonObject object = document.object();
    PackageManifest manifest;
    // The returned copy carries the error and no manifest, since parsing.manifest is set at the
    // very end. Fields read so far are dropped with the local one.
    const auto refuse = [&parsing](const QString &error) {
        parsing.error = error;
        return parsing;
    };

    const QJsonValue format = object.value(QLatin1String("format"));
    if (format.isUndefined())
        return refuse(missing("format"));
    if (!format.isDouble())
        return refuse(mistyped("format", "a number"));
    // Compared as a double, so 1.0 passes as 1 while 1.5 is refused instead of being cut down to
    // 1.
    if (format.toDouble() != kFormat)
        return refuse(fieldName("format")
                      + QStringLiteral(" is %1; this program reads format %2")
                                .arg(format.toDouble())
                                .arg(kFormat));
    manifest.format = kFormat;

    const QJsonValue models = object.value(QLatin1String("models"));
    if (models.isUndefined())
        return refuse(missing("models"));
    if (!models.isArray())
        return refuse(mistyped("models", "an array"));
    if (models.toArray().isEmpty())
        return refuse(fieldName("models") + QStringLiteral(" is empty"));
    const QStringList known = knownModels();
    for (const QJsonValue model : models.toArray()) {
        if (!model.isString())
            return refuse(fieldName("models") + QStringLiteral(" holds something not a string"));
        // One unknown name refuses the whole manifest, even when the other names are known.
        if (!known.contains(model.toString()))
            return refuse(fieldName("models")
                          + QStringLiteral(" names %1, no known model (%2)")
                                    .arg(LineText::quoted(model.toString()),
                                         known.join(QStringLiteral(", "))));
        // Repeats are dropped and the order is kept: RQ-460, RQ-410, RQ-460 becomes RQ-460,
        // RQ-410.
        if (!manifest.models.contains(model.toString()))
            manifest.models.append(model.toString());
    }

    QString problem = versionField(object, "version", true, &manifest.version);
    if (!problem.isEmpty())
        return refuse(problem);

    const QJsonValue image = object.value(QLatin1String("image"));
    if (image.isUndefined())
        return refuse(missing("image"));
    if (!image.isString())
        return refuse(mistyped("image", "a string"));
    problem = imageNameProblem(image.toString());
    if (!problem.isEmpty())
        return refuse(fieldName("image") + QStringLiteral(": ") + problem);
    manifest.image = image.toString();

    const QJsonValue size = object.value(QLatin1String("size"));
    if (size.isUndefined())
        return refuse(missing("size"));
    // Size is judged as a double, before any conversion: 1024.5 differs from its floor and is
    // refused, while 1e3 is a whole number and passes as 1000.
    const double bytes = size.toDouble(-1);
    if (!size.isDouble() || bytes != std::floor(bytes))
        return refuse(mistyped("size", "a whole number of bytes"));
    // The range check has to come before the cast to qint64 below, because converting a double
    // that does not fit is undefined behaviour.
    if (bytes < 1 || bytes > double(maxImageBytes))
        return refuse(fieldName("size")
                      + QStringLiteral(" is %1; an image has 1 to %2 bytes")
                                .arg(bytes, 0, 'f', 0)
                                .arg(maxImageBytes));
    manifest.size = qint64(bytes);

    const QJsonValue sha256 = object.value(QLatin1String("sha256"));
    if (sha256.isUndefined())
        return refuse(missing("sha256"));
    // Anchored at the very end: "$" alone would let a final line feed through.
    static const QRegularExpression hex(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{64}")));
    if (!sha256.isString() || !hex.match(sha256.toString()).hasMatch())
        return refuse(mistyped("sha256", "64 hex digits"));
    // Both letter cases are accepted but one is stored, so equal digests are equal strings.
    manifest.sha256 = sha256.toString().toLower();

    problem = versionField(object, "minimumVersion", false, &manifest.minimumVersion);
    if (!problem.isEmpty())
        return refuse(problem);

    const QJsonValue notes = object.value(QLatin1String("notes"));
    // Absent notes are fine: toString() of an undefined value is empty, which is how the struct
    // marks that there are none.
    if (!notes.isUndefined() && !notes.isString())
        return refuse(mistyped("notes", "a string"));
    manifest.notes = notes.toString();

    parsing.manifest = manifest;
    return parsing;
}

} // namespace Manifest
