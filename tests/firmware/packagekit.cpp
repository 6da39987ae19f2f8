/*
 * Runs the minisign command line tool as a child process in a temporary folder, and builds
 * manifests and archives around its keys and signatures in the test's own process. Messages and
 * signatures reach the tool as files: write() stores them, run() starts the tool on them, and the
 * result is read back from a file or taken from the exit status. sign() and minisignAccepts()
 * share one counter, so that a kit does not reuse a message file. A failing helper mostly warns
 * and returns an empty value, so the calling test has to check what it gets.
 */
#include "packagekit.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

PackageKit::PackageKit()
{
    _ready = _dir.isValid() && !minisign().isEmpty();
}

QString PackageKit::minisign()
{
    return QStandardPaths::findExecutable(QStringLiteral("minisign"));
}

bool PackageKit::run(const QStringList &arguments, const QByteArray &input, QByteArray *output)
{
    QProcess process;
    process.setWorkingDirectory(_dir.path());
    // Error messages arrive in the same output as the rest, so the callers' warnings can show
    // them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(minisign(), arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    // End of input: a tool that reads on for a password then stops instead of waiting until the
    // timeout.
    process.closeWriteChannel();
    // A password key's derivation takes a few seconds on a busy machine.
    if (!process.waitForFinished(120000))
        return false;
    if (output)
        *output = process.readAll();
    // The exit code means something only after a normal exit, so a crash is ruled out as well.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

MinisignKey PackageKit::makeKey(const QString &name, const QByteArray &password)
{
    MinisignKey key { path(name + ".pub"), path(name + ".sec"), QString() };
    // -f lets a second call with the same name replace the earlier pair.
    QStringList arguments { "-G", "-f", "-p", key.publicKeyFile, "-s", key.secretKeyFile };
    if (password.isEmpty())
        arguments << "-W";
    QByteArray output;
    // A new password is asked for twice, so it is sent as two lines; sign() sends it once.
    if (!run(arguments, password.isEmpty() ? QByteArray() : password + '\n' + password + '\n',
             &output)) {
        qWarning("minisign -G failed: %s", output.constData());
        return {};
    }
    QFile file(key.publicKeyFile);
    if (file.open(QIODevice::ReadOnly)) {
        // Fewer than 16 digits are allowed because leading zeros are left out, as in
        // A088274EE7DFA5A with 15. Without a match the id stays empty.
        const QRegularExpression comment(
                "^untrusted comment: minisign public key ([0-9A-F]{1,16})$");
        key.keyId = comment.match(QString::fromLatin1(file.readLine()).trimmed()).captured(1);
    }
    return key;
}

QByteArray PackageKit::sign(const MinisignKey &key, const QByteArray &message, bool legacy,
                            const QByteArray &password)
{
    const QString name = QStringLiteral("signed-%1").arg(++_serial);
    const QString messageFile = write(name, message);
    QStringList arguments { "-S",        "-s", key.secretKeyFile,       "-m",
                            messageFile, "-x", messageFile + ".minisig" };
    if (legacy)
        arguments << "-l";
    if (password.isEmpty())
        arguments << "-W";
    QByteArray output;
    if (!run(arguments, password.isEmpty() ? QByteArray() : password + '\n', &output)) {
        qWarning("minisign -S failed: %s", output.constData());
        return QByteArray();
    }
    QFile signature(messageFile + ".minisig");
    return signature.open(QIODevice::ReadOnly) ? signature.readAll() : QByteArray();
}

bool PackageKit::minisignAccepts(const QString &publicKeyFile, const QByteArray &message,
                                 const QByteArray &signature)
{
    const QString name = QStringLiteral("verified-%1").arg(++_serial);
    const QString messageFile = write(name, message);
    write(name + ".minisig", signature);
    // Only the exit status counts here; the tool's output is dropped.
    return run(
            { "-V", "-q", "-p", publicKeyFile, "-m", messageFile, "-x", messageFile + ".minisig" });
}

QByteArray PackageKit::manifestFor(const QByteArray &image, const QString &version,
                                   const QString &imageName)
{
    QJsonObject manifest {
        { "format", 1 },
        { "models", QJsonArray { "RQ-460" } },
        { "version", version },
        { "image", imageName },
        { "size", double(image.size()) },
        { "sha256",
          QString::fromLatin1(
                  QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()) },
    };
    return QJsonDocument(manifest).toJson();
}

QByteArray PackageKit::package(const MinisignKey &key, const QByteArray &manifest,
                               const QByteArray &image, const QString &imageName, bool legacy)
{
    // Only the manifest is signed; the image is tied to it by the size and hash the manifest
    // states. The very bytes that were signed must go into the archive. No password is passed on,
    // so `key` must be one made without.
    return zip({ { "manifest.json", manifest },
                 { "manifest.json.minisig", sign(key, manifest, legacy) },
                 { imageName, image } });
}

QByteArray PackageKit::zip(const QList<PackageArchive::Entry> &entries)
{
    QString error;
    const QByteArray bytes = PackageArchive::write(entries, &error);
    if (bytes.isEmpty())
        qWarning("the test's archive could not be made: %s", qPrintable(error));
    return bytes;
}

QString PackageKit::write(const QString &name, const QByteArray &bytes)
{
    // `name` is relative to the kit's folder, and a subfolder in it must exist already. The path
    // is returned even when writing failed.
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qWarning("%s cannot be written", qPrintable(file.fileName()));
    return file.fileName();
}

QByteArray PackageKit::builtInImage()
{
    QFile file(":/binary/rq460.bin");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
