import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle
import "../control"

// The look the two error notices share: the message in red, after "ERROR: ", and Close.
Dialog {
    id: notice

    property string message: ""
    // The objectName of the label that shows the message.
    property string textName: ""

    modal: true
    anchors.centerIn: Overlay.overlay

    background: Rectangle {
        color: UIStyle.fgcolor
    }

    Column {
        width: 385

        Label {
            objectName: notice.textName
            width: 365
            font.pixelSize: 18
            color: UIStyle.crimson
            wrapMode: Text.WordWrap
            // The message may carry text from the instrument or the port.
            textFormat: Text.PlainText
            text: qsTr("ERROR: ") + notice.message
        }
    }

    footer: DialogButtonBox {
        GrayButton {
            text: qsTr("Close")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
