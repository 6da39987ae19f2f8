/*
 * Handles firmware packages named on the command line: verifying one, creating a signed one, and
 * reading one for a later update. Verifying and reading go through the same package reader and
 * keyring, so both accept or refuse a file on the same grounds. Creating gathers a recipe from the
 * request, asks for the key's password only if the key needs one, and hands the recipe to the
 * package writer. Results go to standard output, while refusals, prompts and key problems go to
 * standard error.
 */
#include "commands/packagefile.h"

#include "commands/usage.h"
#include "firmware/keyring.h"
#include "firmware/packagewriter.h"
#include "session/outcome.h"
#include "session/portidentity.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Flushed at each line, so that lines on standard output and standard error keep their order when
// both lead to the same place.
void printLine(FILE *stream, const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

// The keyring is loaded anew at each call, and its problems are printed again each time.
Keyring keyringFor(const Request &request)
{
    const Keyring keyring = Keyring::load(Keyring::defaultFolders(), request.trustedKeys);
    // A key file left out is worth a line: the package it signed is refused next.
    for (const QString &problem : keyring.problems())
        printLine(stderr, QStringLiteral("Key left out: %1").arg(problem));
    return keyring;
}

int verifyPackage(const Request &request)
{
    const PackageReading reading = readPackage(request.packageFile, keyringFor(request));
    const PackageManifest &manifest = reading.package.manifest;
    if (request.json) {
        // A refused package's object carries only the failed check and its reason, so no field of
        // a manifest that was not accepted is reported.
        QJsonObject object { { "event", "package" },
                             { "file", request.packageFile },
                             { "accepted", reading.isAccepted() } };
        if (reading.isAccepted()) {
            object.insert("models", QJsonArray::fromStringList(manifest.models));
            object.insert("version", manifest.version);
            object.insert("size", manifest.size);
            object.insert("sha256", manifest.sha256);
            object.insert("keyId", reading.package.signerKeyId);
            object.insert("minimumVersion", manifest.minimumVersion);
            object.insert("notes", manifest.notes);
        } else {
            object.insert("check", packageCheckName(reading.verdict.failed));
            object.insert("reason", reading.verdict.reason);
        }
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(),
                   stdout);
        std::fflush(stdout);
    }
    // Placed after the JSON, so with --json a refusal is told twice: as an object on standard
    // output and as a line on standard error.
    if (!reading.isAccepted()) {
        printLine(stderr, reading.verdict.line());
        return exitCode(Outcome::PackageRefused);
    }
    if (request.json)
        return exitCode(Outcome::Success);
    QStringList lines {
        QStringLiteral("%1: every check that needs no instrument passed").arg(request.packageFile),
        QStringLiteral("Models:   %1").arg(manifest.models.join(QStringLiteral(", "))),
        QStringLiteral("Version:  %1").arg(manifest.version),
        QStringLiteral("Size:     %1 bytes").arg(manifest.size),
        QStringLiteral("SHA-256:  %1").arg(manifest.sha256),
        QStringLiteral("Key id:   %1").arg(reading.package.signerKeyId),
    };
    if (!manifest.minimumVersion.isEmpty())
        lines << QStringLiteral("Goes over %1 or later only").arg(manifest.minimumVersion);
    lines << (manifest.notes.isEmpty() ? QStringLiteral("Notes:    none")
                                       : QStringLiteral("Notes:\n") + manifest.notes.trimmed());
    printLine(stdout, lines.join(QLatin1Char('\n')));
    return exitCode(Outcome::Success);
}

// The key's password, asked on the terminal without echo, or standard input's first line with
// --password-on-stdin; never a word of the command line, which other users may read.
std::optional<QByteArray> askPassword(const Request &request)
{
    // Checked before the terminal is touched: without --password-on-stdin, piped input is refused
    // rather than silently taken as the password.
    if (!request.passwordOnStdin && ::isatty(STDIN_FILENO) != 1) {
        printLine(stderr,
                  QStringLiteral("The key %1 has a password, and standard input is not a "
                                 "terminal to ask it on: run on a terminal, or give "
                                 "--password-on-stdin and the password on standard input.")
                          .arg(request.keyPath));
        return std::nullopt;
    }
    termios saved {};
    // Also records whether `saved` holds real settings; the restore below depends on it, and must
    // not run when tcgetattr failed.
    const bool hide = !request.passwordOnStdin && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    // Echo off before the prompt, so that nothing typed after it is shown.
    if (hide) {
        // Only the copy is changed, so `saved` can put the terminal back as it was. TCSAFLUSH also
        // drops input typed ahead but not yet read, which would otherwise become the start of the
        // password.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    if (!request.passwordOnStdin) {
        std::fputs(qPrintable(QStringLiteral("Password for %1: ").arg(request.keyPath)), stderr);
        std::fflush(stderr);
    }
    QByteArray password;
    // Read byte by byte without stdio's buffer, so nothing after the first newline is consumed.
    // End of input or a failed read ends the password too, which may then be empty; that is not
    // the same as the nullopt returned above.
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        password.append(c);
    if (hide) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // Input with Windows line ends leaves a carriage return: "abc\r\n" gives "abc". One is removed
    // at most.
    if (password.endsWith('\r'))
        password.chop(1);
    return password;
}

// The notes are read before the password is asked, so an unreadable notes file ends the command
// without a prompt.
int createPackageCommand(const Request &request)
{
    PackageRecipe recipe;
    recipe.models = request.models;
    recipe.version = request.packageVersion;
    recipe.minimumVersion = request.minimumVersion;
    recipe.imagePath = request.imagePath;
    recipe.secretKeyPath = request.keyPath;
    recipe.outputPath = request.outputPath;
    if (!request.notesPath.isEmpty()) {
        QFile notes(request.notesPath);
        if (!notes.open(QIODevice::ReadOnly))
            return usageError(QStringLiteral("Cannot read the notes %1: %2")
                                      .arg(request.notesPath, notes.errorString()));
        recipe.notes = QString::fromUtf8(notes.readAll());
    }
    if (secretKeyNeedsPassword(request.keyPath)) {
        const std::optional<QByteArray> password = askPassword(request);
        if (!password)
            return exitCode(Outcome::UsageError);
        recipe.password = *password;
    }
    const PackageCreation made = createPackage(recipe);
    // Overwritten before the outcome is looked at, so that both the failure and the success path
    // below run with the recipe's password cleared.
    recipe.password.fill('\0');
    if (!made.isWritten()) {
        printLine(stderr,
                  QStringLiteral("%1: not written: %2").arg(request.outputPath, made.error));
        return exitCode(Outcome::PackageRefused);
    }
    printLine(stdout,
              QStringLiteral("%1: %2 for %3, image %4 bytes, SHA-256 %5, signed by key %6")
                      .arg(request.outputPath, request.packageVersion,
                           request.models.join(QStringLiteral(", ")))
                      .arg(made.size)
                      .arg(made.sha256, made.signerKeyId));
    return exitCode(Outcome::Success);
}

} // namespace

// `exitCodeOut` is written only on a refusal; on success it keeps the caller's value.
std::optional<FirmwarePackage> readFirmwareFile(const Request &request, int &exitCodeOut)
{
    const PackageReading reading = readPackage(request.firmwareFile, keyringFor(request));
    if (reading.isAccepted())
        return reading.package;
    printLine(stderr, reading.verdict.line());
    exitCodeOut = exitCode(Outcome::PackageRefused);
    return std::nullopt;
}

QString recoveryModel(const QString &port, const Request &request)
{
    // The USB identifiers win: on a port they name as an RQ-460, --model RQ-410 is not consulted.
    // Without them, only the first --model counts.
    if (const QString model = usbModelOf(port); !model.isEmpty())
        return model;
    if (!request.models.isEmpty())
        return request.models.constFirst();
    printLine(stderr,
              QStringLiteral("recover --firmware-file needs --model RQ-410|RQ-460 for %1: a "
                             "bootloader does not tell its model, and the port's USB identifiers "
                             "name none.")
                      .arg(port));
    return {};
}

// Any action other than Verify creates a package.
int runPackageCommand(const Request &request)
{
    return request.packageAction == Request::PackageAction::Verify ? verifyPackage(request)
                                                                   : createPackageCommand(request);
}
