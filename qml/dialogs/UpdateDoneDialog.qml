import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../uiStyle.js" as UIStyle
import "../control"

// The notice that an update has finished, naming the firmware now on the instrument.
Dialog {
    id: updateDoneDialog

    // The label of the firmware image that was written.
    property string firmwareLabel: ""

    title: qsTr("RQ-4x0 Updater")
    modal: true
    anchors.centerIn: Overlay.overlay

    background: Rectangle {
        color: UIStyle.fgcolor
    }

    Column {
        width: parent.width
        spacing: 12

        RowLayout {
            spacing: 12

            Image {
                source: "qrc:/images/64x64.png"
                smooth: true
            }

            Label {
                objectName: "updateDoneText"
                Layout.fillWidth: true
                font.pixelSize: UIStyle.headerSize
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: qsTr("Instrument sucessfully updated to version ")
                      + updateDoneDialog.firmwareLabel + "!"
            }
        }
    }

    footer: DialogButtonBox {
        GrayButton {
            text: qsTr("Close")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
