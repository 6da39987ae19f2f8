import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

MenuItem {
    id: control

    contentItem: Text {
        text: control.text
        font: control.font
        opacity: control.enabled ? 1.0 : 0.3
        color: control.hovered ? UIStyle.menutexthover : UIStyle.menutextcolor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        width: control.width
        height: control.height
        color: control.pressed ? UIStyle.darkgray : UIStyle.darkergray
    }
}
