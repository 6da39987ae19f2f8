import "../uiStyle.js" as UIStyle

// The button of an answer that cannot be taken back.
ColouredButton {
    text: qsTr("Button")
    restColour: UIStyle.crimson
    hoverColour: UIStyle.maroon
    downColour: UIStyle.sunsetorange
}
