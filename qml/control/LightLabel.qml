import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

Label {
    color: UIStyle.fgcolor
    font.pixelSize: UIStyle.fontSize
}
