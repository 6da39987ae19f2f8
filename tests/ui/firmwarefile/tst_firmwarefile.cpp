// Firmware packages in the real window: one accepted joins the version list as "1.0.7 (file, key
// KEYID)" and is chosen; one refused shows its reason in the error dialog and adds nothing; an
// older version than the installed one asks a second confirmation before Yes can start it.
#include "firmware/packagekit.h"
#include "serial/serialportio.h"
#include "sim/firmwareimage.h"
#include "support/ptypair.h"
#include "updater/serialupdater.h"
#include "windowharness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest>

#include <memory>

class FirmwareFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void accepted_joinsTheListAndIsChosen();
    void refused_showsItsReasonAndAddsNothing();
    void olderVersion_needsASecondConfirmation();
    void anotherModel_refusedBeforeTheUpdateRequest();

private:
    // A package of version `version` for `model`, signed by the trusted key or by another.
    QString package(const QString &version, bool trusted = true,
                    const QString &model = QStringLiteral("RQ-460"));
    // Connected to `pty` as an RQ-460 that runs `installed`, ready for Update.
    bool connectReady(const PtyPair &pty, const QString &installed);
    QString open(const QString &path);
    QVariant value(const char *name, const char *property) const
    {
        return _window->property(QLatin1String(name), property);
    }

    QTemporaryDir _config; // XDG_CONFIG_HOME: the user's keys folder holds the trusted key
    std::unique_ptr<PackageKit> _kit;
    MinisignKey _trusted;
    std::unique_ptr<WindowHarness> _window;
};

void FirmwareFileTest::initTestCase()
{
    SKIP_WITHOUT_MINISIGN();
    qputenv("XDG_CONFIG_HOME", _config.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _config.path());
    QCoreApplication::setOrganizationName(QStringLiteral("rq4x0-tests"));
    _kit = std::make_unique<PackageKit>();
    QVERIFY(_kit->isReady());
    _trusted = _kit->makeKey("trusted");
    const QString keys = _config.filePath("rq4x0-updater/keys");
    QVERIFY(QDir().mkpath(keys));
    QVERIFY(QFile::copy(_trusted.publicKeyFile, keys + "/trusted.pub"));
}

void FirmwareFileTest::init()
{
    _window = std::make_unique<WindowHarness>();
    QVERIFY(_window->isLoaded());
    QVERIFY(_window->waitExposed());
}

void FirmwareFileTest::cleanup()
{
    const QStringList warnings = _window ? _window->warnings() : QStringList();
    _window.reset();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

QString FirmwareFileTest::package(const QString &version, bool trusted, const QString &model)
{
    const QByteArray image = rq4x0sim::makeFirmwareImage(146656, version.toLatin1(), 5);
    QJsonObject manifest =
            QJsonDocument::fromJson(PackageKit::manifestFor(image, version)).object();
    manifest.insert("notes", "Fixes the clock.");
    manifest.insert("models", QJsonArray { model });
    const MinisignKey key = trusted ? _trusted : _kit->makeKey("stranger");
    return _kit->write(QStringLiteral("fw-%1-%2-%3.rq4fw").arg(version).arg(trusted).arg(model),
                       _kit->package(key, QJsonDocument(manifest).toJson(), image));
}

// As "Open firmware file..." and a drop hand the file to the chooser.
QString FirmwareFileTest::open(const QString &path)
{
    QObject *chooser = _window->object(QStringLiteral("firmwareChooser"));
    if (!chooser)
        return QStringLiteral("no chooser");
    QMetaObject::invokeMethod(chooser, "openFile", Q_ARG(QVariant, QUrl::fromLocalFile(path)));
    return {};
}

void FirmwareFileTest::accepted_joinsTheListAndIsChosen()
{
    QVERIFY(_window->item(QStringLiteral("openFirmwareButton")));
    // The file dialog is made only when it is first asked for.
    QVERIFY(!_window->find(QStringLiteral("firmwareFileDialog")));
    const QString file = package("1.0.7");
    QCOMPARE(open(file), QString());

    const QString label = QStringLiteral("1.0.7 (file, key %1)").arg(_trusted.keyId);
    QCOMPARE(_window->serialUpdater()->binaryFiles(), QStringList({ "1.0.6", "1.0.6S", label }));
    QTRY_COMPARE(value("binaryFileCombo", "currentText").toString(), label);
    QCOMPARE(_window->serialUpdater()->binaryFileIndex(), 2);
    QCOMPARE(_window->serialUpdater()->firmware().image,
             rq4x0sim::makeFirmwareImage(146656, "1.0.7", 5));
    QVERIFY(!_window->isOpen(QStringLiteral("errorMsgDialog")));
    // The folder is remembered for the next file dialog, and for the next run.
    _window.reset();
    QSettings settings;
    QCOMPARE(settings.value("firmwareFiles/lastFolder").toString(),
             QUrl::fromLocalFile(_kit->folder()).toString());
    _window = std::make_unique<WindowHarness>();
}

void FirmwareFileTest::refused_showsItsReasonAndAddsNothing()
{
    const QString file = package("1.0.7", false);
    QCOMPARE(open(file), QString());
    QTRY_VERIFY(_window->isOpen(QStringLiteral("errorMsgDialog")));
    const QString text = value("errorMsgText", "text").toString();
    QVERIFY2(text.contains(QStringLiteral("%1: refused by the signature check").arg(file)),
             qPrintable(text));
    QCOMPARE(_window->serialUpdater()->binaryFiles(), QStringList({ "1.0.6", "1.0.6S" }));
    QCOMPARE(_window->serialUpdater()->binaryFileIndex(), 0);
}

void FirmwareFileTest::olderVersion_needsASecondConfirmation()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QCOMPARE(open(package("1.0.5")), QString());
    _window->connectManually(pty.slavePath());
    QVERIFY(QTest::qWaitFor([this] { return _window->serialIO()->connected(); }, 5000));
    SerialUpdater *updater = _window->serialUpdater();
    updater->setTitle(QStringLiteral("rq460"));
    updater->setTavrixSerialNum(QStringLiteral("46001234"));
    updater->setEmbver(QStringLiteral("1.0.6"));
    QTRY_VERIFY(_window->item(QStringLiteral("updateButton"))->isEnabled());

    _window->click(QStringLiteral("updateButton"));
    QTRY_VERIFY(_window->isOpen(QStringLiteral("dialog")));
    // The source and the notes show before anything is confirmed.
    QVERIFY(value("packageSourceText", "text").toString().contains(_trusted.keyId));
    QCOMPARE(value("packageNotesText", "text").toString(), QStringLiteral("Fixes the clock."));
    QVERIFY(value("olderVersionCheck", "visible").toBool());
    QVERIFY(value("olderVersionCheck", "text")
                    .toString()
                    .contains("OLDER than the installed 1.0.6"));
    QVERIFY(!value("confirmYesButton", "enabled").toBool());
    // Return does not slip past the second confirmation: it declines.
    QTest::keyClick(_window->window(), Qt::Key_Return);
    QTRY_VERIFY(!_window->isOpen(QStringLiteral("dialog")));
    QVERIFY(!value("startUpdateTimer", "running").toBool());

    // Asked again on the next opening, and confirmed.
    _window->click(QStringLiteral("updateButton"));
    QTRY_VERIFY(_window->isOpen(QStringLiteral("dialog")));
    QVERIFY(!value("olderVersionCheck", "checked").toBool());
    _window->click(QStringLiteral("olderVersionCheck"));
    QTRY_VERIFY(value("confirmYesButton", "enabled").toBool());
    _window->click(QStringLiteral("confirmYesButton"));
    QTRY_VERIFY(value("startUpdateTimer", "running").toBool());
    _window->serialIO()->closePort();
}

bool FirmwareFileTest::connectReady(const PtyPair &pty, const QString &installed)
{
    _window->connectManually(pty.slavePath());
    if (!QTest::qWaitFor([this] { return _window->serialIO()->connected(); }, 5000))
        return false;
    SerialUpdater *updater = _window->serialUpdater();
    updater->setTitle(QStringLiteral("rq460"));
    updater->setTavrixSerialNum(QStringLiteral("46001234"));
    updater->setEmbver(installed);
    return QTest::qWaitFor([this] { return _window->item("updateButton")->isEnabled(); }, 5000);
}

// The engine checks the model before it sends the update request: a package for an RQ-410 is
// refused on an RQ-460 with the check's reason, and nothing goes to the instrument.
void FirmwareFileTest::anotherModel_refusedBeforeTheUpdateRequest()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString file = package("1.0.7", true, QStringLiteral("RQ-410"));
    QCOMPARE(open(file), QString());
    QVERIFY(connectReady(pty, QStringLiteral("1.0.4")));
    _window->click(QStringLiteral("updateButton"));
    QTRY_VERIFY(_window->isOpen(QStringLiteral("dialog")));
    pty.drain(0);
    _window->click(QStringLiteral("confirmYesButton"));
    QTRY_VERIFY_WITH_TIMEOUT(_window->isOpen(QStringLiteral("errorMsgDialog")), 5000);
    const QString text = value("errorMsgText", "text").toString();
    QVERIFY2(text.contains(QStringLiteral("%1: refused by the model check").arg(file)),
             qPrintable(text));
    QVERIFY(!_window->serialUpdater()->updateModeOn());
    QVERIFY(!pty.drain(300).contains("PROGRAM"));
    _window->serialIO()->closePort();
}

QTEST_MAIN(FirmwareFileTest)
#include "tst_firmwarefile.moc"
