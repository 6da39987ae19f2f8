import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

Button {
    id: control

    hoverEnabled: true
    width: 100
    height: 40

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
        color: control.down ? UIStyle.lightmedgray
                            : control.state === "hovered" ? UIStyle.darkgray : UIStyle.gray40
    }
}
