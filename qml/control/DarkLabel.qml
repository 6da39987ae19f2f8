import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

Label {
    color: UIStyle.textColor
    font.pixelSize: UIStyle.fontSize
}
