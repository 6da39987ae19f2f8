import "../uiStyle.js" as UIStyle

// The button of a step forward: OK, Update, Recover, Yes.
ColouredButton {
    text: qsTr("Button")
    restColour: UIStyle.green
    hoverColour: UIStyle.darkgreen
    downColour: UIStyle.lightgreen
}
