import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle

// The stock check box, kept as a type so that a styled one can replace it in one place.
CheckBox {
}
