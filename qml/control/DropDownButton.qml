import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

// A combo box drawn in white on a transparent background, for dark surfaces.
ComboBox {
    id: control

    width: 145

    indicator: Canvas {
        id: arrow

        x: control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 12
        height: 8
        contextType: "2d"

        Connections {
            target: control
            function onPressedChanged() { arrow.requestPaint() }
        }

        onPaint: {
            context.reset()
            context.moveTo(0, 0)
            context.lineTo(width, 0)
            context.lineTo(width / 2, height)
            context.closePath()
            context.fillStyle = UIStyle.fgcolor
            context.fill()
        }
    }

    contentItem: Text {
        leftPadding: 6
        text: control.displayText
        font: control.font
        color: control.pressed ? UIStyle.darkgray : UIStyle.fgcolor
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 40
        color: "transparent"
        border.color: control.pressed ? UIStyle.darkgray : UIStyle.fgcolor
        border.width: control.visualFocus ? 2 : 1
        radius: 2
    }
}
