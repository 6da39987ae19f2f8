import QtQuick
import QtQuick.Controls
import "../uiStyle.js" as UIStyle
import "../control"

// The program's name, its version and the toolkit's, from the header's About.
Dialog {
    id: aboutDialog

    // The version of the toolkit the program runs on.
    property string toolkitVersion: ""

    title: qsTr("About TAVRIX RQ-4x0 Updater")
    modal: true
    anchors.centerIn: Overlay.overlay

    background: Rectangle {
        color: UIStyle.fgcolor
    }

    Column {
        anchors.top: parent.top
        anchors.left: parent.left
        width: parent.width
        spacing: 12

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            height: 50
            spacing: 12

            Rectangle {
                width: 50
                height: 50
                radius: height / 2
                color: UIStyle.co2color

                Image {
                    anchors.fill: parent
                    anchors.margins: 6
                    source: "qrc:/images/64x64.png"
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                }
            }

            DarkLabel {
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 18
                font.weight: Font.ExtraBold
                text: qsTr("TAVRIX RQ-4x0 Updater v.") + UIStyle.version
            }
        }

        // The title line names the firmware images; this is the program's own version, as
        // --version prints it.
        DarkLabel {
            objectName: "aboutProgramVersion"
            text: qsTr("Program version ") + Qt.application.version
        }

        DarkLabel {
            objectName: "aboutCopyright"
            text: UIStyle.copyright + " " + new Date().getFullYear() + " "
                  + qsTr("TAVRIX Environmental. All rights reserved.")
        }

        DarkLabel {
            objectName: "aboutToolkit"
            text: qsTr("Based on Qt") + aboutDialog.toolkitVersion + " (LGPLv3) https://doc.qt.io/"
        }
    }

    // Made the first time it is asked for, as every dialog of the window.
    DialogLoader {
        id: historyDialog
        dialogName: "historyDialog"
        source: "HistoryDialog.qml"
    }

    footer: DialogButtonBox {
        GrayButton {
            objectName: "aboutHistoryButton"
            text: qsTr("History")
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: {
                aboutDialog.close()
                historyDialog.open()
            }
        }
        GrayButton {
            text: qsTr("Close")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
