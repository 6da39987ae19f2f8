import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

ComboBox {
    id: control

    contentItem: Text {
        leftPadding: 6
        rightPadding: control.indicator.width + control.spacing
        text: control.displayText
        font.pixelSize: UIStyle.fontSize
        color: control.pressed ? Qt.lighter(UIStyle.textColor) : UIStyle.textColor
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
