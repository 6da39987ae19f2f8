import QtQuick
import QtQuick.Controls
import serialport.io
import "../uiStyle.js" as UIStyle
import "../control"

// The history of the instrument connected, or of every instrument when none is: one line per
// unit, newest first, read again each time the dialog opens.
Dialog {
    id: historyDialog

    // Where each column starts and how wide it is, in pixels.
    readonly property var columnWidths: [120, 90, 60, 90, 100, 110]

    title: WindowHistory.serial === "" ? qsTr("History of every instrument")
                                       : qsTr("History of %1").arg(WindowHistory.serial)
    // Opened from the About box, it is the window's own dialog, as the others are.
    parent: Overlay.overlay
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(Overlay.overlay ? Overlay.overlay.width - 24 : 600, 610)
    height: Math.min(Overlay.overlay ? Overlay.overlay.height - 48 : 500, 480)

    onAboutToShow: WindowHistory.refresh()

    background: Rectangle {
        color: UIStyle.fgcolor
    }

    component Line: Row {
        id: line
        property var values: []
        property bool heading: false
        spacing: 4
        Repeater {
            model: line.values
            DarkLabel {
                width: historyDialog.columnWidths[index]
                elide: Text.ElideRight
                font.pixelSize: UIStyle.fontSize - 2
                font.bold: line.heading
                text: modelData
            }
        }
    }

    Column {
        anchors.fill: parent
        spacing: 6

        Line {
            objectName: "historyHeading"
            heading: true
            values: [qsTr("Started (UTC)"), qsTr("Station"), qsTr("Model"), qsTr("Serial"),
                     qsTr("Version"), qsTr("Outcome")]
        }

        ListView {
            id: rowList
            objectName: "historyRows"
            width: parent.width
            height: parent.height - y - (problem.visible ? problem.height + 6 : 0)
            clip: true
            model: WindowHistory.rows
            ScrollBar.vertical: ScrollBar {}

            delegate: Line {
                values: [modelData.started, modelData.station, modelData.model,
                         modelData.serial, modelData.version, modelData.outcome]
            }
        }

        DarkLabel {
            objectName: "historyEmpty"
            visible: rowList.count === 0 && WindowHistory.error === ""
            text: qsTr("No updates recorded yet.")
        }

        DarkLabel {
            id: problem
            objectName: "historyError"
            width: parent.width
            visible: WindowHistory.error !== ""
            wrapMode: Text.Wrap
            color: UIStyle.darkred
            text: WindowHistory.error
        }
    }

    footer: DialogButtonBox {
        GrayButton {
            text: qsTr("Close")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
