import "../uiStyle.js" as UIStyle

// The button of a step back or aside: Disconnect, Cancel, No, Close.
ColouredButton {
    restColour: UIStyle.gray40
    hoverColour: UIStyle.darkgray
    downColour: UIStyle.lightmedgray
}
