import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../uiStyle.js" as UIStyle
import "../control"

// The question before an update, naming the firmware that would be written. Return answers Yes,
// also on Fast transfer, which Space ticks; only on a focused Cancel does it cancel.
QuestionDialog {
    id: dialog

    property string message: qsTr("Do you want to update to version ")
    property string warningMesage: qsTr("Warning: Update can't be stopped once started!")
    // The label of the firmware image chosen in the window.
    property string firmwareLabel: ""
    // The window's choice of pace; the dialog only shows it and passes the user's change on.
    property bool fastTransfer: false
    signal fastTransferToggled(bool fast)

    title: qsTr("Start RQ-4x0 Firmware Update")
    returnAccepts: true

    Label {
        font.pixelSize: 20
        font.bold: true
        color: UIStyle.crimson
        text: dialog.warningMesage
    }

    Label {
        objectName: "confirmText"
        font.pixelSize: 18
        textFormat: Text.PlainText
        text: dialog.message + dialog.firmwareLabel + "?"
    }

    ColumnLayout {
        spacing: 0

        GrayCheckBox {
            objectName: "fastTransferCheck"
            text: qsTr("Fast transfer")
            checked: dialog.fastTransfer
            onToggled: dialog.fastTransferToggled(checked)
        }

        Label {
            objectName: "fastTransferNote"
            leftPadding: 8
            font.pixelSize: 14
            color: UIStyle.mediumgray
            text: qsTr("About 30 s instead of 2.5 min; uses the instrument's echo as the pace.")
        }
    }

    answers: [
        GreenButton {
            objectName: "confirmYesButton"
            text: qsTr("Yes")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        },
        GrayButton {
            objectName: "confirmCancelButton"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    ]
}
