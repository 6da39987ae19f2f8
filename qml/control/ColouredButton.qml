import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

// The flat button that GreenButton, RedButton and GrayButton are: white text on a filled
// rectangle whose colour tells whether it rests, is under the pointer or is held down. Each of
// them names its three colours from the style.
Button {
    id: control

    // The background's colour at rest, under the pointer and held down.
    property color restColour
    property color hoverColour
    property color downColour

    hoverEnabled: true
    width: 100
    height: 40
    // The toolkit tells a screen reader of no Quick item that it is disabled; the button says so.
    Accessible.description: enabled ? "" : qsTr("Unavailable")

    onHoveredChanged: state = hovered ? "hovered" : ""

    contentItem: Text {
        text: control.text
        font: control.font
        opacity: control.enabled ? 1.0 : 0.3
        color: control.down ? Qt.darker(UIStyle.fgcolor) : UIStyle.fgcolor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    // Pressed wins over hovered: a button held down under the pointer is both.
    background: Rectangle {
        implicitWidth: control.width
        implicitHeight: control.height
        opacity: control.enabled ? 1 : 0.3
        color: control.down ? control.downColour
                            : control.state === "hovered" ? control.hoverColour
                                                          : control.restColour
    }
}
