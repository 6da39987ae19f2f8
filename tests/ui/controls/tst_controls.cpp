// The styled controls as compiled into the window: each is put in a small window of its own and
// handled with the mouse, and its colours, opacity and size are read back.
#include "windowharness.h"

#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {

// As plain RGB, whatever form the document produced it in (Qt.darker gives another).
QColor colourOf(QObject *object, const char *property = "color")
{
    // A null object gives an invalid colour, which equals none of the expected ones, so a missing
    // part fails the comparison instead of crashing. Alpha is kept.
    return object ? QColor::fromRgba(object->property(property).value<QColor>().rgba()) : QColor();
}

QColor rgb(const QColor &colour)
{
    // darker() and lighter() compute in HSV with 16-bit components, and QColor compares those in
    // full. Going through the 8-bit form puts the expected value on the same footing as
    // colourOf().
    return QColor::fromRgba(colour.rgba());
}

// Controls expose their background, contentItem and indicator as properties, so a part is reached
// by property name. The result is null if the property is absent or holds no item.
QQuickItem *part(QQuickItem *control, const char *name)
{
    return control->property(name).value<QQuickItem *>();
}

} // namespace

// Every test function, and every data row, runs between its own init() and cleanup(), so each gets
// a fresh engine. The test calls show() to fill m_window and then works on the control it returns.
class ControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buttons_pressedColourBeforeHoverColour_data();
    void buttons_pressedColourBeforeHoverColour();
    void buttons_disabledShowAtThirtyPercent_data();
    void buttons_disabledShowAtThirtyPercent();
    void buttons_sizeSetByTheUserWins();
    void roundButton_colours_data();
    void roundButton_colours();
    void labels_data();
    void labels();
    void dropDownButton_arrowStaysWhiteWhilePressed();
    void radioButton_ringAndDot();
    void menuItem_hoverAndPress();
    void comboBox_textLightensWhilePressed();

private:
    void buttonRows();
    // A window holding `declaration` (a control with objectName "control") on a teal surface.
    QQuickItem *show(const QByteArray &declaration);
    QPoint centre(QQuickItem *item) const
    {
        // QTest takes mouse positions in window coordinates, which are the scene's. A 100 by 40
        // button at the origin of the holder at (50, 50) gives (100, 70).
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void ControlsTest::init()
{
    // Collecting starts before the engine exists, so that warnings from loading the control are
    // caught as well.
    startCollectingQmlWarnings();
    m_engine = std::make_unique<QQmlEngine>();
}

void ControlsTest::cleanup()
{
    // The window goes before the engine that its objects and bindings belong to. The warnings are
    // read last, so that one raised during teardown fails the test too.
    m_window.reset();
    m_engine.reset();
    const QStringList warnings = collectedQmlWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

QQuickItem *ControlsTest::show(const QByteArray &declaration)
{
    QQmlComponent component(m_engine.get());
    // Based in the resource root, so that "control" is the window's own control directory.
    component.setData("import QtQuick\n"
                      "import QtQuick.Controls\n"
                      "import \"control\"\n"
                      "Window {\n"
                      "  width: 300; height: 200; visible: true; color: \"#1c8073\"\n"
                      "  Item {\n"
                      "    x: 50; y: 50; width: 200; height: 100\n"
                              + declaration
                              + "\n  }\n"
                                "}\n",
                      QUrl(QStringLiteral("qrc:/controls_under_test.qml")));
    // The caller owns what create() returns, so the window outlives the local component. A
    // declaration that does not compile gives null here, and the error text is printed to show
    // why.
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!m_window) {
        qWarning() << component.errorString();
        return nullptr;
    }
    // Until the window is exposed there is no rendered frame to rely on, and the tests go on to
    // send it mouse events and read its pixels.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return nullptr;
    // The pointer enters the new window away from the control.
    QTest::mouseMove(m_window.get(), QPoint(2, 2));
    // Null if nothing carries the object name; callers check the result before using it.
    return qobject_cast<QQuickItem *>(
            findObject(m_window->contentItem(), QStringLiteral("control")));
}

void ControlsTest::buttonRows()
{
    // Both button tests share these rows. The disabled test fetches only the type and the normal
    // colour.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QColor>("normal");
    QTest::addColumn<QColor>("hovered");
    QTest::addColumn<QColor>("pressed");

    QTest::newRow("GreenButton") << "GreenButton"
                                 << "Button" << QColor("#00af9a") << QColor("#004D40")
                                 << QColor("#80CBC4");
    // Unlike the other two, this button has no default text. Three-digit colours double each
    // digit: #666 is #666666.
    QTest::newRow("GrayButton") << "GrayButton"
                                << "" << QColor("#666") << QColor("#333") << QColor("#999");
    QTest::newRow("RedButton") << "RedButton"
                               << "Button" << QColor("#990000") << QColor("#6b0000")
                               << QColor("#EF5350");
}

void ControlsTest::buttons_pressedColourBeforeHoverColour_data()
{
    buttonRows();
}

void ControlsTest::buttons_pressedColourBeforeHoverColour()
{
    QFETCH(QString, type);
    QFETCH(QString, defaultText);
    QFETCH(QColor, normal);
    QFETCH(QColor, hovered);
    QFETCH(QColor, pressed);

    QQuickItem *button = show(type.toUtf8() + " { objectName: \"control\" }");
    QVERIFY(button);
    QCOMPARE(button->property("text").toString(), defaultText);
    // The declaration sets no size, so this is the button's own default, well inside the 200 by
    // 100 holder.
    QCOMPARE(button->size(), QSizeF(100, 40));
    QQuickItem *background = part(button, "background");
    QQuickItem *content = part(button, "contentItem");
    QCOMPARE(colourOf(background), normal);
    QCOMPARE(colourOf(content), QColor("#FFF"));

    QTest::mouseMove(m_window.get(), centre(button));
    // The hover may take effect only once further events are processed, so the state is polled;
    // the colour belongs to that state and is compared at once.
    QTRY_COMPARE(button->state(), QStringLiteral("hovered"));
    QCOMPARE(colourOf(background), hovered);

    // Held down under the pointer the button is hovered and down at once; down wins.
    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(button));
    QVERIFY(button->property("down").toBool());
    // The state stays "hovered" during the press, so the pressed colour cannot come from a state
    // of its own replacing it.
    QCOMPARE(button->state(), QStringLiteral("hovered"));
    QCOMPARE(colourOf(background), pressed);
    // darker() halves the brightness by default: white, 255, becomes 127, that is #7f7f7f. The
    // comparison does not wait, so a gradual colour change would fail.
    QCOMPARE(colourOf(content), rgb(QColor("#FFF").darker()));

    // The pointer is still over the button after the release, so it falls back to the hover colour
    // and not to the normal one.
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(button));
    QCOMPARE(colourOf(background), hovered);
    QCOMPARE(colourOf(content), QColor("#FFF"));

    // (5, 5) lies outside the holder, which starts at (50, 50). The empty string is the name of an
    // item's default state.
    QTest::mouseMove(m_window.get(), QPoint(5, 5));
    QTRY_COMPARE(button->state(), QString());
    QCOMPARE(colourOf(background), normal);
}

void ControlsTest::buttons_disabledShowAtThirtyPercent_data()
{
    buttonRows();
}

void ControlsTest::buttons_disabledShowAtThirtyPercent()
{
    QFETCH(QString, type);
    QFETCH(QColor, normal);

    QQuickItem *button =
            show(type.toUtf8() + " { objectName: \"control\"; text: \"OK\"; enabled: false }");
    QVERIFY(button);
    QQuickItem *background = part(button, "background");
    QQuickItem *content = part(button, "contentItem");
    // The fade is on the two parts, not on the button; the colour underneath must stay the normal
    // one.
    QCOMPARE(background->opacity(), 0.3);
    QCOMPARE(content->opacity(), 0.3);
    QCOMPARE(content->property("text").toString(), QStringLiteral("OK"));
    QCOMPARE(colourOf(background), normal);

    // Enabling it again must restore full opacity, which shows that the fade is bound to the
    // enabled state and not set once at creation.
    button->setEnabled(true);
    QCOMPARE(background->opacity(), 1.0);
    QCOMPARE(content->opacity(), 1.0);

    // Disabling the parent disables the button as well, and so fades it.
    button->parentItem()->setEnabled(false);
    // The button's own flag was not touched here. An item's effective enabled value also depends
    // on its ancestors, and the opacity has to follow that value.
    QCOMPARE(background->opacity(), 0.3);
    QCOMPARE(content->opacity(), 0.3);
}

void ControlsTest::buttons_sizeSetByTheUserWins()
{
    QQuickItem *button = show("GrayButton { objectName: \"control\"; text: \"Disconnect\"; "
                              "width: 150 }");
    QVERIFY(button);
    // Only the width is given, so the height keeps its default of 40.
    QCOMPARE(button->size(), QSizeF(150, 40));
    // The background's implicit width must follow the width that was set; one fixed at 100 would
    // fail here.
    QCOMPARE(part(button, "background")->implicitWidth(), 150.0);
}

void ControlsTest::roundButton_colours_data()
{
    // pressedIn is a property written into the declaration, while hover and down are brought about
    // with the mouse.
    QTest::addColumn<bool>("pressedIn");
    QTest::addColumn<bool>("hover");
    QTest::addColumn<bool>("down");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("normal") << false << false << false << QColor("#666");
    // A button that is pressed in looks like a hovered one even with the pointer elsewhere.
    QTest::newRow("pressed in, no hover") << true << false << false << QColor("#333");
    QTest::newRow("hovered") << false << true << false << QColor("#333");
    QTest::newRow("down") << false << true << true << QColor("#999");
    // Being down wins over both pressedIn and hover, so the colour is #999 and not #333.
    QTest::newRow("down while pressed in") << true << true << true << QColor("#999");
}

void ControlsTest::roundButton_colours()
{
    QFETCH(bool, pressedIn);
    QFETCH(bool, hover);
    QFETCH(bool, down);
    QFETCH(QColor, colour);

    QQuickItem *button = show("GrayRoundButton { objectName: \"control\"; text: \"1\"; "
                              "pressedIn: "
                              + QByteArray(pressedIn ? "true" : "false") + " }");
    QVERIFY(button);
    // A width of 45 in a parent of 200 centres at x = 77.5. Placement on a whole pixel, 77 or 78,
    // moves the middle by half a pixel, which is the tolerance allowed below.
    QCOMPARE(button->size(), QSizeF(45, 45));
    // Centred across its parent.
    QVERIFY(qAbs(button->x() + button->width() / 2 - button->parentItem()->width() / 2) <= 0.5);
    QQuickItem *background = part(button, "background");
    QCOMPARE(background->property("radius").toReal(), button->property("radius").toReal());

    // Rows without hover leave the pointer at (2, 2), where show() put it.
    if (hover) {
        QTest::mouseMove(m_window.get(), centre(button));
        QTRY_COMPARE(button->state(), QStringLiteral("hovered"));
    }
    if (down)
        QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(button));
    // The colour has to be read while the button is held; the release only follows afterwards.
    QCOMPARE(colourOf(background), colour);
    if (down)
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(button));
}

void ControlsTest::labels_data()
{
    // Each row holds QML text, either a bare type name or a type with a body of its own.
    QTest::addColumn<QByteArray>("declaration");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("pixelSize");

    QTest::newRow("DarkLabel") << QByteArray("DarkLabel") << QColor("#333333") << 14;
    QTest::newRow("LightLabel") << QByteArray("LightLabel") << QColor("#FFF") << 14;
    QTest::newRow("GrayLabel") << QByteArray("GrayLabel") << QColor("#777") << 14;
    QTest::newRow("GrayLabel, own size")
            << QByteArray("GrayLabel { pixelSize: 20 }") << QColor("#777") << 20;
}

void ControlsTest::labels()
{
    QFETCH(QByteArray, declaration);
    QFETCH(QColor, colour);
    QFETCH(int, pixelSize);

    // A bare "DarkLabel" becomes "DarkLabel { }", so that there is always a brace to insert after.
    if (!declaration.contains('{'))
        declaration += " { }";
    // The insertion ends in a semicolon, so whatever the row declares can follow it: "GrayLabel {
    // pixelSize: 20 }" keeps its pixelSize after the name and text.
    declaration.insert(declaration.indexOf('{') + 1, " objectName: \"control\"; text: \"x\";");
    QQuickItem *label = show(declaration);
    QVERIFY(label);
    QCOMPARE(colourOf(label), colour);
    QCOMPARE(label->property("font").value<QFont>().pixelSize(), pixelSize);
}

// The arrow is painted once per press change, always white; only the text and border darken.
void ControlsTest::dropDownButton_arrowStaysWhiteWhilePressed()
{
    QQuickItem *box = show("DropDownButton { objectName: \"control\"; model: [\"1 min\", "
                           "\"5 min\"] }");
    QVERIFY(box);
    QCOMPARE(box->width(), 145.0);
    QQuickItem *arrow = part(box, "indicator");
    QQuickItem *content = part(box, "contentItem");
    QQuickItem *background = part(box, "background");
    QCOMPARE(arrow->size(), QSizeF(12, 8));
    // The arrow sits against the right padding: its left edge is the box's width less its own 12
    // pixels and that padding.
    QCOMPARE(arrow->x(), box->width() - 12 - box->property("rightPadding").toReal());
    QCOMPARE(colourOf(content), QColor("#FFF"));
    // The border is a grouped property, an object of its own, so its colour takes a second
    // property lookup.
    QCOMPARE(background->property("border").value<QObject *>()->property("color").value<QColor>(),
             QColor("#FFF"));
    // The fill has zero alpha, so the teal of the window shows through around the arrow. The
    // outside pixel below relies on this.
    QCOMPARE(colourOf(background), QColor(Qt::transparent));

    // Inside the triangle near its top edge, and outside it below the point's sides.
    const QPoint inside = arrow->mapToScene(QPointF(6, 2)).toPoint();
    // In a downward triangle filling 12 by 8, the row at y = 7 is covered only from about 5.25 to
    // 6.75, so x = 1 is clear of it. At y = 2 the cover runs from 1.5 to 10.5.
    const QPoint outside = arrow->mapToScene(QPointF(1, 7)).toPoint();
    const auto pixel = [&](QPoint at) {
        const QImage frame = m_window->grabWindow();
        // The grabbed image is in device pixels: at a ratio of 2, window point (100, 60) is image
        // pixel (200, 120).
        const qreal ratio = frame.devicePixelRatio();
        return frame.pixelColor(QPoint(int(at.x() * ratio), int(at.y() * ratio)));
    };
    // The arrow may be painted some time after the window shows, so each try grabs a new frame.
    QTRY_COMPARE(pixel(inside), QColor(Qt::white));
    QCOMPARE(pixel(outside), QColor("#1c8073"));

    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(box));
    QVERIFY(box->property("pressed").toBool());
    QCOMPARE(colourOf(content), QColor("#333"));
    QCOMPARE(background->property("border").value<QObject *>()->property("color").value<QColor>(),
             QColor("#333"));
    // Polling would prove nothing here, since the pixel was white before the press and would match
    // at once. The wait gives a wrong repaint time to show up.
    QTest::qWait(50);
    QCOMPARE(pixel(inside), QColor(Qt::white));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(box));
}

void ControlsTest::radioButton_ringAndDot()
{
    QQuickItem *radio = show("GrayRadioButton { objectName: \"control\"; text: \"Auto\" }");
    QVERIFY(radio);
    QQuickItem *ring = part(radio, "indicator");
    QQuickItem *content = part(radio, "contentItem");
    QVERIFY(ring && !ring->childItems().isEmpty());
    // The dot has no property of its own to reach it by; it is taken to be the ring's first child,
    // so adding a child before it breaks this test.
    QQuickItem *dot = ring->childItems().constFirst();
    QCOMPARE(QSizeF(ring->implicitWidth(), ring->implicitHeight()), QSizeF(26, 26));
    QCOMPARE(ring->x(), radio->property("leftPadding").toReal());
    QCOMPARE(ring->property("border").value<QObject *>()->property("color").value<QColor>(),
             QColor("#666"));
    QVERIFY(!dot->isVisible());
    QCOMPARE(colourOf(content), QColor("#333333"));

    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(ring));
    QCOMPARE(ring->property("border").value<QObject *>()->property("color").value<QColor>(),
             QColor("#999"));
    // lighter() raises the brightness by half: 51 becomes 76, so #333333 turns into #4c4c4c.
    QCOMPARE(colourOf(content), rgb(QColor("#333333").lighter()));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(ring));

    // The button becomes checked through the complete click, and only then is the dot shown.
    QVERIFY(radio->property("checked").toBool());
    QVERIFY(dot->isVisible());
    QCOMPARE(colourOf(dot), QColor("#1c8073"));
    QCOMPARE(dot->size(), QSizeF(14, 14));
    // Centred in the ring: (26 - 14) / 2 = 6 on both axes.
    QCOMPARE(dot->position(), QPointF(6, 6));
}

void ControlsTest::menuItem_hoverAndPress()
{
    // Inside a menu the item tracks hover; on its own it has to be told to.
    QQuickItem *entry = show("DarkMenuItem { objectName: \"control\"; text: \"Export\"; "
                             "width: 150; hoverEnabled: true }");
    QVERIFY(entry);
    QQuickItem *background = part(entry, "background");
    QQuickItem *content = part(entry, "contentItem");
    QCOMPARE(colourOf(background), QColor("#444"));
    QCOMPARE(colourOf(content), QColor("#FFF"));

    QTest::mouseMove(m_window.get(), centre(entry));
    // Hovering changes the text colour and pressing changes the background, so the two are checked
    // on different parts.
    QTRY_COMPARE(colourOf(content), QColor("#CCC"));
    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(entry));
    QCOMPARE(colourOf(background), QColor("#333"));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(entry));
    // The pointer is still over the item, yet the background returns to its normal colour, because
    // hover does not affect it.
    QCOMPARE(colourOf(background), QColor("#444"));
}

void ControlsTest::comboBox_textLightensWhilePressed()
{
    QQuickItem *box = show("GrayComboBox { objectName: \"control\"; model: [\"CO2\", \"H2O\"] }");
    QVERIFY(box);
    QQuickItem *content = part(box, "contentItem");
    // No index is set, so the box shows the first entry of its model.
    QCOMPARE(content->property("text").toString(), QStringLiteral("CO2"));
    QCOMPARE(content->property("leftPadding").toReal(), 6.0);
    QCOMPARE(content->property("font").value<QFont>().pixelSize(), 14);
    QCOMPARE(colourOf(content), QColor("#333333"));

    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(box));
    // The text gets lighter here, to #4c4c4c, whereas the drop-down button's text darkens when
    // pressed.
    QCOMPARE(colourOf(content), rgb(QColor("#333333").lighter()));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre(box));
}

// The generated main() runs the private slots as tests, pairing each with its _data slot. The
// class is declared in a source file, so the moc output has to be included after it.
QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"
