import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

Label {
    property int pixelSize: UIStyle.fontSize

    color: UIStyle.mediumgray
    font.pixelSize: pixelSize
}
