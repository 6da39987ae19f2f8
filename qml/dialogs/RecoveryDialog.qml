import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../uiStyle.js" as UIStyle
import "../control"

// The confirmation before a recovery: it writes firmware without asking the instrument first,
// so it says what it does and to what. Cancel is the default.
QuestionDialog {
    id: recoveryDialog

    property string firmwareLabel: ""
    property string portName: ""

    title: qsTr("Recover the instrument")

    Label {
        Layout.preferredWidth: 385
        font.pixelSize: 20
        font.bold: true
        color: UIStyle.crimson
        wrapMode: Text.WordWrap
        text: qsTr("Recovery erases the instrument and writes its firmware anew.")
    }

    Label {
        objectName: "recoveryText"
        Layout.preferredWidth: 385
        font.pixelSize: 18
        // A port's stable name (/dev/serial/by-id/...) is longer than a line.
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        textFormat: Text.PlainText
        text: qsTr("It writes version ") + recoveryDialog.firmwareLabel
              + qsTr(" to the instrument on ") + recoveryDialog.portName
              + qsTr(" without asking it first. Use it only for an instrument waiting in its bootloader after a failed or interrupted update, and do not disconnect or switch it off until recovery has finished.")
    }

    answers: [
        RedButton {
            objectName: "recoveryYesButton"
            text: qsTr("Recover")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        },
        GrayButton {
            objectName: "recoveryCancelButton"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    ]
}
