// What the program carries inside itself: firmware images, the image in its two URL forms, the
// window icon and the controls style configuration.
#include "app/startup.h"
#include "updater/serialupdater.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlFile>
#include <QQuickStyle>
#include <QtTest>

class Resources : public QObject
{
    Q_OBJECT

private slots:
    void firmwareImagesAreReadableAndDiffer();
    void firmwareImagesCarryTheirLabel();
    void imageLoadsUnderBothUrlForms();
    void windowIconLoads();
    void materialStyleInForce();
};

void Resources::firmwareImagesAreReadableAndDiffer()
{
    QList<QByteArray> images;
    for (const QString &path : SerialUpdater::_binaryFilesURL) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        // The size is compared twice: as the resource reports it, and again on the bytes read, so
        // a short read fails too.
        QCOMPARE(file.size(), 146656);
        images.append(file.readAll());
        QCOMPARE(images.last().size(), 146656);
    }
    // Checked before the indexing below, which needs two entries.
    QCOMPARE(images.size(), 2);
    QVERIFY(images.at(0) != images.at(1));
}

// The simulator reports the version it was flashed with from this field (offset 1024, 16 bytes,
// NUL padded), so a regenerated image must keep it.
void Resources::firmwareImagesCarryTheirLabel()
{
    // An image path and its label share an index, so both lists must keep the same order.
    for (int i = 0; i < SerialUpdater::_binaryFilesURL.size(); ++i) {
        QFile file(SerialUpdater::_binaryFilesURL.at(i));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(1024));
        const QByteArray field = file.read(16);
        // Cuts the field at its first NUL: 1.0.6 fills bytes 0 to 4, indexOf gives 5, and left(5)
        // is the label without its padding.
        QCOMPARE(QString::fromLatin1(field.left(field.indexOf('\0'))),
                 SerialUpdater::_binaryFiles.at(i));
    }
}

void Resources::imageLoadsUnderBothUrlForms()
{
    const QUrl relative(QStringLiteral("qrc:images/64x64.png"));
    const QUrl absolute(QStringLiteral("qrc:/images/64x64.png"));
    const QImage fromRelative(QQmlFile::urlToLocalFileOrQrc(relative));
    const QImage fromAbsolute(QQmlFile::urlToLocalFileOrQrc(absolute));
    // Two null images would compare equal, so the absolute form has to prove itself loaded before
    // the comparison.
    QVERIFY(!fromAbsolute.isNull());
    QCOMPARE(fromAbsolute.size(), QSize(64, 64));
    QVERIFY(fromAbsolute.hasAlphaChannel());
    QCOMPARE(fromRelative, fromAbsolute);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The same two forms again, now resolved by the QML engine. The aliases expose the inner
    // images as root properties, so C++ can reach them without searching the object tree.
    component.setData("import QtQuick\n"
                      "Item {\n"
                      "  property alias a: a\n"
                      "  property alias b: b\n"
                      "  Image { id: a; source: \"qrc:images/64x64.png\" }\n"
                      "  Image { id: b; source: \"qrc:/images/64x64.png\" }\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    for (const char *name : { "a", "b" }) {
        QObject *image = root->property(name).value<QObject *>();
        QVERIFY(image);
        // Polls while events run, so the image need not be ready when create() returns.
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(image->property("sourceSize").toSize(), QSize(64, 64));
    }
}

void Resources::windowIconLoads()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // applyIdentity() is given a QGuiApplication, which QTEST_MAIN below provides; the cast would
    // give null under a plain QCoreApplication.
    QVERIFY(app);
    Startup::applyIdentity(*app);
    QCOMPARE(app->organizationName(), QStringLiteral("TAVRIX Environmental"));
    QCOMPARE(app->applicationName(), QStringLiteral("RQ-4x0 Updater"));
    QCOMPARE(app->applicationVersion(), QStringLiteral(RQ4X0_PROJECT_VERSION));
    const QIcon icon = QGuiApplication::windowIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    QVERIFY2(sizes.contains(QSize(16, 16)), "16 x 16 entry");
    QVERIFY2(sizes.contains(QSize(512, 512)), "512 x 512 entry");
    // A listed size does not show that the image decodes, so the largest one checked is also
    // rendered.
    QVERIFY(!icon.pixmap(QSize(512, 512)).isNull());
}

void Resources::materialStyleInForce()
{
    // This variable takes precedence over the style configuration file, so with it set the test
    // would show the environment's choice and not the program's.
    QVERIFY(qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The attached Material values are bound to plain properties, which C++ can read by name from
    // the root object.
    component.setData("import QtQuick\n"
                      "import QtQuick.Controls\n"
                      "import QtQuick.Controls.Material\n"
                      "Control {\n"
                      "  property color primary: Material.primary\n"
                      "  property color accent: Material.accent\n"
                      "  property color foreground: Material.foreground\n"
                      "  property bool light: Material.theme === Material.Light\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    // Read after the component is created, because importing the controls is what settles the
    // style.
    QCOMPARE(QQuickStyle::name(), QStringLiteral("Material"));
    QCOMPARE(root->property("primary").value<QColor>(), QColor("#1c8073"));
    QCOMPARE(root->property("accent").value<QColor>(), QColor("#1c8073"));
    QCOMPARE(root->property("foreground").value<QColor>(), QColor("#333333"));
    QVERIFY(root->property("light").toBool());
}

// A GUI application is needed for the pixmap, the controls and the cast in windowIconLoads().
QTEST_MAIN(Resources)
#include "tst_resources.moc"
