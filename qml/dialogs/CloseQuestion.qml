import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../uiStyle.js" as UIStyle
import "../control"

// Asked when the window is closed while an update or a recovery runs: closing then leaves the
// instrument in its bootloader. No is the default; only Yes lets the window close.
QuestionDialog {
    id: closeQuestion

    // Set by Yes: the close that follows is the one the user asked for.
    property bool confirmed: false

    signal closeConfirmed()

    title: qsTr("Update running")

    Label {
        objectName: "closeQuestionText"
        Layout.preferredWidth: 385
        font.pixelSize: 18
        color: UIStyle.crimson
        wrapMode: Text.WordWrap
        text: qsTr("The update is still running. Closing now leaves the instrument in its bootloader, and it will not start until its firmware is written again. Close anyway?")
    }

    answers: [
        RedButton {
            objectName: "closeQuestionYesButton"
            text: qsTr("Yes")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        },
        GrayButton {
            objectName: "closeQuestionNoButton"
            text: qsTr("No")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    ]

    onAccepted: {
        confirmed = true
        closeConfirmed()
    }
}
