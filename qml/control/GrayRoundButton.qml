import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

RoundButton {
    id: control

    // Lets a round button stay dark after release, for one that stands for a chosen option.
    property bool pressedIn: false

    hoverEnabled: true
    width: 45
    height: 45
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined

    onHoveredChanged: state = hovered ? "hovered" : ""

    contentItem: Text {
        text: control.text
        font: control.font
        opacity: control.enabled ? 1.0 : 0.3
        color: control.down ? Qt.darker(UIStyle.fgcolor) : UIStyle.fgcolor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }

    background: Rectangle {
        implicitWidth: control.width
        implicitHeight: control.height
        radius: control.radius
        opacity: control.enabled ? 1 : 0.3
        color: control.down ? UIStyle.lightmedgray
                            : control.state === "hovered" ? UIStyle.darkgray
                                                          : control.pressedIn ? UIStyle.darkgray
                                                                              : UIStyle.gray40
    }
}
