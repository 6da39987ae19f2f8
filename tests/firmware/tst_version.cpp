// Firmware versions compared, and the checks against the connected instrument: its model, the
// installed version against the image's, and the image's minimum.
#include "firmware/instrumentchecks.h"
#include "firmware/version.h"

#include <QtTest>

// Runs three tables of cases through the version comparison, the version parser and the checks
// that accept or refuse an image for a connected instrument. Qt Test fills a table by calling the
// slot whose name ends in _data, then calls its namesake once for each row, which fetches the
// columns by name. What the first two tables settle about order and refusal comes back as verdicts
// in the third. The two declarations let a PackageCheck and an optional string be held in a
// column, which stores its values as meta types.
Q_DECLARE_METATYPE(PackageCheck)
Q_DECLARE_METATYPE(std::optional<QString>)

class VersionTest : public QObject
{
    Q_OBJECT

private slots:
    // A _data slot and its test are paired by name alone, so renaming one without the other leaves
    // the test without its rows.
    void compare_byTheNumbers_data();
    void compare_byTheNumbers();
    void parse_refusesWhatIsNoVersion_data();
    void parse_refusesWhatIsNoVersion();
    void instrument_checksInOrder_data();
    void instrument_checksInOrder();
};

void VersionTest::compare_byTheNumbers_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // the sign of a against b

    QTest::newRow("same") << "1.0.7"
                          << "1.0.7" << 0;
    QTest::newRow("last part") << "1.0.6"
                               << "1.0.7" << -1;
    // As text "1.0.10" would sort before "1.0.9", since '1' comes before '9'; as numbers 10 is
    // more than 9, so the expected sign is 1.
    QTest::newRow("numbers, not text") << "1.0.10"
                                       << "1.0.9" << 1;
    QTest::newRow("first part decides") << "2.0"
                                        << "1.9.9" << 1;
    QTest::newRow("missing part is 0") << "1.0"
                                       << "1.0.0" << 0;
    QTest::newRow("longer is newer when more than 0") << "1.0"
                                                      << "1.0.1" << -1;
    QTest::newRow("leading zeros") << "1.00.07"
                                   << "1.0.7" << 0;
    // The letter takes no part in the order. This and the next three rows hold that two variants
    // of one number are equal, and that otherwise the number decides.
    QTest::newRow("variant is the same number") << "1.0.6S"
                                                << "1.0.6" << 0;
    QTest::newRow("same number, two variants") << "1.0.6S"
                                               << "1.0.6T" << 0;
    QTest::newRow("variant of an older number") << "1.0.6S"
                                                << "1.0.7" << -1;
    QTest::newRow("variant of a newer number") << "1.0.8S"
                                               << "1.0.7" << 1;
    QTest::newRow("large parts") << "1.999999999"
                                 << "1.999999998" << 1;
}

void VersionTest::compare_byTheNumbers()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);

    const std::optional<int> forward = compareVersions(a, b);
    const std::optional<int> backward = compareVersions(b, a);
    // QVERIFY returns from the slot when it fails, so the dereferences below are reached only with
    // both results present.
    QVERIFY(forward && backward);
    // Only the sign is held to, so a comparison may return a difference of any size: 3 is bounded
    // to 1, and -3 to -1. The swapped call must give the opposite sign.
    QCOMPARE(qBound(-1, *forward, 1), order);
    QCOMPARE(qBound(-1, *backward, 1), -order);
}

void VersionTest::parse_refusesWhatIsNoVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isVersion");

    QTest::newRow("plain") << "1.0.7" << true;
    QTest::newRow("one number") << "2" << true;
    QTest::newRow("variant") << "1.0.6S" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("prefix") << "v1.0.7" << false;
    QTest::newRow("empty part") << "1..7" << false;
    QTest::newRow("trailing dot") << "1.0." << false;
    QTest::newRow("suffix with a dash") << "1.0-rc1" << false;
    // A letter may only close the version: "1.0.6S" passes above, while one followed by another
    // part does not.
    QTest::newRow("letters between numbers") << "1.0S.7" << false;
    QTest::newRow("space") << "1.0.7 " << false;
    // In a regular expression a plain $ also matches before a final line feed, so this row holds
    // the parser to the whole text.
    QTest::newRow("final line feed") << "1.0.7\n" << false;
    // The limit is on digits, not on value: these ten make 123456789, less than the nine-digit
    // 999999999 that the comparison table accepts.
    QTest::newRow("part too long") << "1.0123456789" << false;
    QTest::newRow("Unknown, as a reply may say") << "Unknown" << false;
}

void VersionTest::parse_refusesWhatIsNoVersion()
{
    QFETCH(QString, text);
    QFETCH(bool, isVersion);
    QCOMPARE(FirmwareVersion::parse(text).has_value(), isVersion);
}

void VersionTest::instrument_checksInOrder_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("minimumVersion");
    QTest::addColumn<QString>("connected");
    QTest::addColumn<std::optional<QString>>("installed");
    QTest::addColumn<bool>("allowDowngrade");
    QTest::addColumn<PackageCheck>("failed");
    QTest::addColumn<QString>("reason");

    const QStringList rq460 { "RQ-460" };
    // A column takes only values of its exact type, so the absent version is a typed, empty
    // optional; a bare std::nullopt would not match.
    const std::optional<QString> unknown;
    const auto installed = [](const char *version) {
        return std::optional<QString>(version);
    };

    QTest::newRow("newer") << "1.0.7" << rq460 << ""
                           << "RQ-460" << installed("1.0.6") << false << PackageCheck::None << "";
    QTest::newRow("the same again")
            << "1.0.7" << rq460 << ""
            << "RQ-460" << installed("1.0.7") << false << PackageCheck::None << "";
    QTest::newRow("variant over its number")
            << "1.0.6S" << rq460 << ""
            << "RQ-460" << installed("1.0.6") << false << PackageCheck::None << "";
    QTest::newRow("number over its variant")
            << "1.0.6" << rq460 << ""
            << "RQ-460" << installed("1.0.6S") << false << PackageCheck::None << "";
    // The downgrade is allowed here and the image is refused all the same: the permission does not
    // reach the model check.
    QTest::newRow("other model") << "1.0.7" << rq460 << ""
                                 << "RQ-410" << installed("1.0.6") << true << PackageCheck::Model
                                 << "the instrument is an \"RQ-410\", and the image is for RQ-460";
    QTest::newRow("one of two models")
            << "1.0.7" << QStringList { "RQ-410", "RQ-460" } << ""
            << "RQ-410" << installed("1.0.6") << false << PackageCheck::None << "";
    // This image is also older than the installed version, with no downgrade allowed. Both checks
    // would refuse it, and the model is the one reported.
    QTest::newRow("model before version")
            << "1.0.5" << rq460 << ""
            << "RQ-410" << installed("1.0.6") << false << PackageCheck::Model
            << "the instrument is an \"RQ-410\"";
    QTest::newRow("older")
            << "1.0.5" << rq460 << ""
            << "RQ-460" << installed("1.0.6") << false << PackageCheck::Version
            << "\"1.0.5\" is older than the installed \"1.0.6\", and a downgrade was not allowed";
    QTest::newRow("older, downgrade allowed")
            << "1.0.5" << rq460 << ""
            << "RQ-460" << installed("1.0.6") << true << PackageCheck::None << "";
    QTest::newRow("older by the numbers, not the text")
            << "1.0.9" << rq460 << ""
            << "RQ-460" << installed("1.0.10") << false << PackageCheck::Version
            << "\"1.0.9\" is older than the installed \"1.0.10\"";
    QTest::newRow("unknown installed asks for a downgrade")
            << "1.0.7" << rq460 << ""
            << "RQ-460" << unknown << false << PackageCheck::Version
            << "the installed version is unknown, so \"1.0.7\" may be a downgrade, which was not "
               "allowed";
    QTest::newRow("unknown installed, downgrade allowed")
            << "1.0.7" << rq460 << ""
            << "RQ-460" << unknown << true << PackageCheck::None << "";
    // Here the optional does hold a text, but one that does not parse as a version, and the
    // verdict is the same as for an empty optional.
    QTest::newRow("installed no version counts as unknown")
            << "1.0.7" << rq460 << ""
            << "RQ-460" << installed("Unknown") << false << PackageCheck::Version
            << "the installed version is unknown";
    // The minimum is inclusive: installed 1.0.4 meets a minimum of 1.0.4. The next row does so
    // with 1.0.4S, which compares equal.
    QTest::newRow("minimum met") << "1.0.7" << rq460 << "1.0.4"
                                 << "RQ-460" << installed("1.0.4") << false << PackageCheck::None
                                 << "";
    QTest::newRow("minimum met by a variant")
            << "1.0.7" << rq460 << "1.0.4"
            << "RQ-460" << installed("1.0.4S") << false << PackageCheck::None << "";
    // The image, 1.0.7, is newer than the installed 1.0.3, so the downgrade check passes and only
    // the minimum is left to refuse it.
    QTest::newRow("below the minimum")
            << "1.0.7" << rq460 << "1.0.4"
            << "RQ-460" << installed("1.0.3") << false << PackageCheck::MinimumVersion
            << "the installed \"1.0.3\" is older than \"1.0.4\", the oldest the image goes over";
    QTest::newRow("below the minimum, no override")
            << "1.0.7" << rq460 << "1.0.4"
            << "RQ-460" << installed("1.0.3") << true << PackageCheck::MinimumVersion
            << "is older than \"1.0.4\"";
    // Without a minimum the same unknown version fails as a possible downgrade. With one, the
    // minimum is reported instead, since allowing the downgrade would not help, as the next row
    // shows.
    QTest::newRow("unknown installed with a minimum is refused")
            << "1.0.7" << rq460 << "1.0.4"
            << "RQ-460" << unknown << false << PackageCheck::MinimumVersion
            << "the installed version is unknown, and the image goes only over \"1.0.4\" or later";
    QTest::newRow("unknown installed with a minimum, downgrade allowed")
            << "1.0.7" << rq460 << "1.0.4"
            << "RQ-460" << unknown << true << PackageCheck::MinimumVersion
            << "the installed version is unknown";
    // With a known installed version the downgrade is judged first: 1.0.2 is below 1.0.3, and that
    // is reported although 1.0.3 is also below the minimum of 1.0.4.
    QTest::newRow("older and below the minimum: the version first")
            << "1.0.2" << rq460 << "1.0.4"
            << "RQ-460" << installed("1.0.3") << false << PackageCheck::Version
            << "\"1.0.2\" is older than the installed \"1.0.3\"";
}

void VersionTest::instrument_checksInOrder()
{
    QFETCH(QString, label);
    QFETCH(QStringList, models);
    QFETCH(QString, minimumVersion);
    QFETCH(QString, connected);
    QFETCH(std::optional<QString>, installed);
    QFETCH(bool, allowDowngrade);
    QFETCH(PackageCheck, failed);
    QFETCH(QString, reason);

    FirmwareEntry entry;
    entry.label = label;
    entry.source = FirmwareEntry::Source::Package;
    entry.path = "fw.rq4fw";
    entry.models = models;
    entry.minimumVersion = minimumVersion;

    const PackageVerdict verdict =
            InstrumentChecks::all(entry, connected, installed, allowDowngrade);
    // Names are compared rather than enum values, so that a mismatch prints readable text.
    QCOMPARE(packageCheckName(verdict.failed), packageCheckName(failed));
    // A row may give just a telling piece of the reason, as several do; the full reason is printed
    // when the piece is not found.
    QVERIFY2(verdict.reason.contains(reason), qPrintable(verdict.reason));
    // The line of a refusal must begin with the entry's path and the name of the failed check.
    // What follows the colon is not compared here.
    if (!verdict.isAccepted())
        QVERIFY(verdict.line().startsWith("fw.rq4fw: refused by the " + packageCheckName(failed)
                                          + " check: "));
}

QTEST_GUILESS_MAIN(VersionTest)
#include "tst_version.moc"
