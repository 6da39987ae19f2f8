import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

Button {
}
