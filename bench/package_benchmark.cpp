// How long checking a firmware package takes: a package of the built-in 146,656-byte image,
// signed with a key made by minisign, read from its file through all five checks, over many
// runs; and each part of that on its own, to see where the time goes.
//
//   rq4x0-bench-package [--runs N]
#include "firmware/keyring.h"
#include "firmware/manifest.h"
#include "firmware/minisign.h"
#include "firmware/package.h"
#include "firmware/packagearchive.h"
#include "firmware/packagewriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Calls made ahead of each measurement, so that first-call costs such as cold caches stay out of
// the figures. Their pass or fail still counts.
constexpr int kWarmUpRuns = 5;

// Milliseconds per call, taken from the sorted times of the counted runs.
struct Figures
{
    double min = 0;
    double median = 0;
    double max = 0;
};

// Milliseconds of `runs` calls of `work`, after a few that are not counted.
Figures time(int runs, const std::function<bool()> &work, bool *allPassed)
{
    // work() stands on the left of && so that it runs even after an earlier failure; the other way
    // round, the short circuit would skip the call.
    for (int i = 0; i < kWarmUpRuns; ++i)
        *allPassed = work() && *allPassed;
    QList<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        clock.start();
        // The result is kept aside so that the clock is read straight after the call, before any
        // bookkeeping.
        const bool passed = work();
        times << double(clock.nsecsElapsed()) / 1e6;
        *allPassed = passed && *allPassed;
    }
    std::sort(times.begin(), times.end());
    // Needs at least one counted run, which main ensures. For an even count the median is the
    // upper of the middle two: index 100 of 200.
    return { times.first(), times.at(times.size() / 2), times.last() };
}

void print(const char *what, const Figures &figures)
{
    std::printf("  %-46s %8.3f / %8.3f / %8.3f ms\n", what, figures.min, figures.median,
                figures.max);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Counted runs of each (default 200)."),
                                        QStringLiteral("N"), QStringLiteral("200"));
    parser.addOption(runsOption);
    parser.process(app);
    // Text that is not a number converts to 0, which becomes a single run here, as do negative
    // values.
    const int runs = std::max(1, parser.value(runsOption).toInt());

    const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (minisign.isEmpty()) {
        std::fprintf(stderr, "the minisign tool is not installed (scripts/setup installs it)\n");
        return 1;
    }
    // Holds the key pair, the image and the package, and is removed with them when main returns.
    QTemporaryDir dir;
    const QString publicKey = dir.filePath(QStringLiteral("bench.pub"));
    const QString secretKey = dir.filePath(QStringLiteral("bench.sec"));
    QProcess keys;
    // -G makes a key pair and -W leaves the secret key without a password, so the tool has no
    // reason to wait for one to be typed.
    keys.start(minisign, { "-G", "-W", "-p", publicKey, "-s", secretKey });
    // The wait also returns false if the tool could not be started or is still running after 30
    // seconds.
    if (!keys.waitForFinished(30000) || keys.exitCode() != 0) {
        std::fprintf(stderr, "minisign -G failed\n");
        return 1;
    }
    // The image is embedded as a Qt resource, while the recipe takes a path, so it is first copied
    // out to a real file.
    QFile builtIn(QStringLiteral(":/binary/rq460.bin"));
    const QString imagePath = dir.filePath(QStringLiteral("rq460.bin"));
    if (!builtIn.copy(imagePath)) {
        std::fprintf(stderr, "the built-in image cannot be read\n");
        return 1;
    }
    PackageRecipe recipe;
    recipe.models = { QStringLiteral("RQ-460") };
    recipe.version = QStringLiteral("1.0.7");
    recipe.imagePath = imagePath;
    recipe.secretKeyPath = secretKey;
    recipe.outputPath = dir.filePath(QStringLiteral("fw.rq4fw"));
    const PackageCreation creation = createPackage(recipe);
    if (!creation.isWritten()) {
        std::fprintf(stderr, "%s\n", qPrintable(creation.error));
        return 1;
    }
    QFile packageFile(recipe.outputPath);
    if (!packageFile.open(QIODevice::ReadOnly))
        return 1;
    // Kept in memory for the archive measurement below, which therefore includes no file reading.
    const QByteArray package = packageFile.readAll();
    // The folder where minisign left bench.pub, so the keyring can hold the key that matches the
    // package's signature.
    const QStringList keyFolder { dir.path() };
    const Keyring keyring = Keyring::load(keyFolder);

    std::printf("package of %lld image bytes, %lld bytes as a file; %d runs each (min / median / "
                "max):\n",
                static_cast<long long>(creation.size), static_cast<long long>(package.size()),
                runs);
    bool passed = true;
    // The keyring is loaded beforehand, but the package is read from its path again in each run,
    // so file access is part of this figure.
    print("verify: the file through the five checks",
          time(
                  runs, [&] { return readPackage(recipe.outputPath, keyring).isAccepted(); },
                  &passed));
    // The difference from the figure above is the cost of loading the keyring.
    print("  and the keyring read from its folder first",
          time(
                  runs,
                  [&] {
                      return readPackage(recipe.outputPath, Keyring::load(keyFolder)).isAccepted();
                  },
                  &passed));

    // Unpacked once, outside any timing, so that the manifest, signature and image steps can each
    // be measured without the inflation.
    const PackageArchive::Reading archive =
            PackageArchive::read(package, Package::kMaxEntryBytes, Package::kMaxEntries);
    const QByteArray manifest = archive.find(Package::kManifestEntry)->bytes;
    const QByteArray image = archive.find(QStringLiteral("rq460.bin"))->bytes;
    QString error;
    // Parsed once here, so the signature figure below covers verification alone.
    const std::optional<Minisign::Signature> signature =
            Minisign::parseSignature(archive.find(Package::kSignatureEntry)->bytes, &error);
    std::printf("its parts:\n");
    print("the archive inflated (libarchive)",
          time(
                  runs,
                  [&] {
                      return PackageArchive::read(package, Package::kMaxEntryBytes,
                                                  Package::kMaxEntries)
                              .isWhole();
                  },
                  &passed));
    print("the manifest parsed",
          time(
                  runs,
                  [&] {
                      return Manifest::parse(manifest, Package::kMaxImageBytes)
                              .manifest.has_value();
                  },
                  &passed));
    // The signature is checked over the manifest's bytes, not the image's, so the image size does
    // not weigh on this figure.
    print("the signature checked (BLAKE2b, two Ed25519)",
          time(
                  runs,
                  [&] {
                      return Minisign::verify(*signature, keyring.keys().at(0).key, manifest)
                              == Minisign::Verification::Good;
                  },
                  &passed));
    print("the image's SHA-256",
          time(
                  runs,
                  [&] {
                      // Only the digest's length is tested, which gives the timed call a pass
                      // result; nothing is compared with the manifest here.
                      return QCryptographicHash::hash(image, QCryptographicHash::Sha256).size()
                              == 32;
                  },
                  &passed));
    // One flag gathers every run of every measurement, warm-up included, so a single failure makes
    // the program exit with 1 after the figures are printed.
    if (!passed) {
        std::fprintf(stderr, "a run did not pass its checks\n");
        return 1;
    }
    return 0;
}
