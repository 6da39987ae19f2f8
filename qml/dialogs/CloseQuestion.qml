import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../uiStyle.js" as UIStyle
import "../control"

// Asked when the window is closed while an update or a recovery runs: closing then leaves the
// instrument in its bootloader. No is the default; only Yes lets the window close.
Dialog {
    id: closeQuestion

    // Set by Yes: the close that follows is the one the user asked for.
    property bool confirmed: false

    signal closeConfirmed()

    title: qsTr("Update running")
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay

    background: Rectangle {
        color: UIStyle.fgcolor
    }

    ColumnLayout {
        spacing: 20
        focus: true

        // Return and Enter take the safe answer, as Escape does.
        Keys.onReturnPressed: closeQuestion.reject()
        Keys.onEnterPressed: closeQuestion.reject()
        Keys.onEscapePressed: closeQuestion.reject()

        Label {
            objectName: "closeQuestionText"
            Layout.preferredWidth: 385
            font.pixelSize: 18
            color: UIStyle.crimson
            wrapMode: Text.WordWrap
            text: qsTr("The update is still running. Closing now leaves the instrument in its bootloader, and it will not start until its firmware is written again. Close anyway?")
        }
    }

    footer: DialogButtonBox {
        RedButton {
            objectName: "closeQuestionYesButton"
            text: qsTr("Yes")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }

        GrayButton {
            objectName: "closeQuestionNoButton"
            text: qsTr("No")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    onAccepted: {
        confirmed = true
        closeConfirmed()
    }
}
