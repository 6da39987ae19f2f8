import QtQuick
import QtQuick.Controls
import serialport.io 1.0
import serialport.io.enums 1.0
import "./uiStyle.js" as UIStyle
import "control"
import "dialogs"

ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    width: UIStyle.appWidth
    height: UIStyle.appHeight

    // Closing in the middle of an update leaves the instrument in its bootloader: the user is
    // asked first, whichever way the close was requested.
    onClosing: function (close) {
        if (serialUpdater.updateModeOn && !(closeQuestion.item && closeQuestion.item.confirmed)) {
            close.accepted = false
            closeQuestion.open()
        }
    }

    SerialPortIO {
        id: serialIO
        objectName: "serialIO"
    }

    // Remembered between runs; the engine takes its pace from it.
    TransferChoice {
        id: transferChoice
        objectName: "transferChoice"
    }

    SerialUpdater {
        id: serialUpdater
        objectName: "serialUpdater"

        serial: serialIO.serialport
    }

    // How an update goes: the timers, the answers to the objects' signals, the dialogs they open.
    WindowCourse {
        id: course

        io: serialIO
        updater: serialUpdater
        confirmation: dialog
        recoveryConfirmation: recoveryDialog
        closingQuestion: closeQuestion
        errorNotice: errorMsgDialog
        failureNotice: updateFailedDialog
        doneNotice: updateDoneDialog
        firmwareLabel: binaryFileCombo.currentText

        onProgressText: text => progress.message = text
        onStepText: text => progress.step = text
    }

    header: Rectangle {
        id: header
        objectName: "header"

        // The window gives its header the window's width.
        height: 45
        color: UIStyle.darkgray

        Row {
            id: titleRow
            objectName: "titleRow"

            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.top: parent.top
            anchors.topMargin: 6
            height: 36
            spacing: 6

            LightLabel {
                objectName: "headerTitle"
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 16
                textFormat: Text.PlainText
                text: serialUpdater.title
            }

            LightLabel {
                objectName: "headerSerialNumber"
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 16
                textFormat: Text.PlainText
                text: serialUpdater.tavrixSerialNum
            }

            LightLabel {
                objectName: "headerVersion"
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 16
                text: "(" + UIStyle.version + ")"
            }
        }

        Row {
            height: parent.height
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.top: parent.top
            anchors.topMargin: 6
            anchors.left: titleRow.right
            anchors.leftMargin: 12
            layoutDirection: Qt.RightToLeft
            spacing: 0

            Item {
                id: aboutItem
                objectName: "aboutItem"

                height: parent.height - 12
                width: aboutLabel.width + 6

                Label {
                    id: aboutLabel
                    objectName: "aboutLabel"

                    height: parent.height
                    anchors.centerIn: parent
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 16
                    text: qsTr("About")
                    color: state === "" ? UIStyle.menutextcolor : UIStyle.menutexthover
                }

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: aboutLabel.state = "hovered"
                    onExited: aboutLabel.state = ""
                    onClicked: aboutDialog.open()
                }
            }
        }
    }

    Pane {
        id: serialSettings
        objectName: "serialSettings"

        // Mirrors of the backend's indices. The port and baud-rate boxes overwrite the first two
        // when the user picks an entry; the backend hears of them only when OK is pressed.
        property int connectionIndex: serialIO.selectedPortIndex
        property int baudRateIndex: serialIO.baudRateIndex
        property int binaryFileIndex: serialUpdater.binaryFileIndex

        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 20

        Column {
            width: parent.width
            spacing: 12

            DarkLabel {
                font.pixelSize: UIStyle.headerSize
                font.bold: true
                text: qsTr("Select Instrument: ")
            }

            Label {
                objectName: "connectionStatus"
                color: UIStyle.activeTextColor
                textFormat: Text.PlainText
                text: serialIO.serialConnected ? serialIO.selectedPort : qsTr("Not connected")
            }

            Row {
                spacing: 6

                DarkLabel {
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Connect to:")
                }

                ComboBox {
                    id: serialPortCombo
                    objectName: "serialPortCombo"

                    width: 355
                    model: serialIO.portNames.length > 0 ? serialIO.portNames
                                                         : [qsTr("No RQ-460/410's found")]
                    currentIndex: serialSettings.connectionIndex
                    enabled: serialIO.portNames.length > 0 && !serialIO.serialConnected
                             && !manualPortCheckbox.checked
                    // A screen reader hears of no Quick item that it is greyed: it is told so here.
                    Accessible.description: enabled ? "" : qsTr("Unavailable")

                    onCurrentIndexChanged: serialSettings.connectionIndex = currentIndex
                }
            }

            Row {
                spacing: 6

                DarkLabel {
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Baud Rate:")
                }

                ComboBox {
                    id: baudRateCombo
                    objectName: "baudRateCombo"

                    width: 355
                    model: serialIO.baudRates
                    currentIndex: serialSettings.baudRateIndex
                    enabled: !serialIO.serialConnected
                    Accessible.description: enabled ? "" : qsTr("Unavailable")

                    onCurrentIndexChanged: serialSettings.baudRateIndex = currentIndex
                }
            }

            Row {
                spacing: 6

                DarkLabel {
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Binary File:")
                }

                ComboBox {
                    id: binaryFileCombo
                    objectName: "binaryFileCombo"

                    width: 355
                    model: serialUpdater.binaryFiles
                    currentIndex: serialSettings.binaryFileIndex
                    enabled: !serialIO.serialConnected
                    Accessible.description: enabled ? "" : qsTr("Unavailable")

                    onCurrentIndexChanged: serialUpdater.binaryFileIndex = currentIndex
                }
            }

            Row {
                spacing: 3

                CheckBox {
                    id: manualPortCheckbox
                    objectName: "manualPortCheckbox"

                    text: qsTr("Manual Port")
                    checked: false
                }

                TextField {
                    id: portNameEntry
                    objectName: "portNameEntry"

                    width: 85
                    text: "COM1"
                    enabled: manualPortCheckbox.checked
                    // A text field puts its own text in the description: read-only is what a
                    // screen reader can be told of a greyed one.
                    readOnly: !manualPortCheckbox.checked
                    Accessible.name: qsTr("Port name")
                }
            }

            Item {
                width: parent.width
                height: 65

                GreenButton {
                    id: connectButton
                    objectName: "connectButton"

                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    text: qsTr("OK")
                    visible: !serialIO.serialConnected
                    enabled: manualPortCheckbox.checked
                             || (serialIO.portNames.length > 0
                                 && serialSettings.connectionIndex !== -1)

                    onClicked: {
                        serialIO.setSelectedPortIndex(serialSettings.connectionIndex)
                        serialIO.baudRateIndex = baudRateCombo.currentIndex
                        serialIO.setManualEnabled(manualPortCheckbox.checked)
                        serialIO.setManualPortName(portNameEntry.text)
                        serialIO.openPort()
                    }
                }

                GrayButton {
                    objectName: "disconnectButton"

                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    width: 150
                    text: qsTr("Disconnect")
                    visible: serialIO.serialConnected
                    enabled: !serialUpdater.updateModeOn

                    onClicked: course.disconnectInstrument()
                }
            }

            Column {
                id: instrumentInfoCol
                objectName: "instrumentInfoCol"

                width: parent.width
                spacing: 3
                // A recovery runs for an instrument that told nothing; its progress is shown all
                // the same.
                enabled: serialIO.serialConnected && ((serialUpdater.tavrixSerialNum !== ""
                                                       && serialUpdater.embver !== "")
                                                      || serialUpdater.updateModeOn)

                DarkLabel {
                    font.pixelSize: 18
                    font.bold: true
                    text: qsTr("Instrument Info: ")
                }

                Row {
                    spacing: 3

                    Label {
                        text: qsTr("Type:")
                    }

                    Label {
                        objectName: "typeValue"
                        color: UIStyle.activeTextColor
                        textFormat: Text.PlainText
                        text: serialIO.serialConnected ? serialUpdater.title : ""
                    }
                }

                Row {
                    spacing: 3

                    Label {
                        text: qsTr("Serial Number:")
                    }

                    Label {
                        objectName: "serialNumberValue"
                        color: UIStyle.activeTextColor
                        textFormat: Text.PlainText
                        text: serialUpdater.tavrixSerialNum
                    }
                }

                Row {
                    spacing: 3

                    Label {
                        text: qsTr("Installed Software Version:")
                    }

                    Label {
                        objectName: "installedVersionValue"
                        color: UIStyle.activeTextColor
                        textFormat: Text.PlainText
                        text: serialUpdater.embver
                    }
                }

                Row {
                    spacing: 3

                    Label {
                        text: qsTr("Updater Firmware Version:")
                    }

                    Label {
                        objectName: "firmwareVersionValue"
                        color: UIStyle.activeTextColor
                        textFormat: Text.PlainText
                        text: binaryFileCombo.currentText
                    }
                }

                UpdateProgress {
                    id: progress

                    width: parent.width
                    updater: serialUpdater
                    fast: transferChoice.fast
                }

                Item {
                    id: actionStrip

                    width: parent.width
                    height: 65

                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        layoutDirection: Qt.RightToLeft
                        spacing: 12

                        GreenButton {
                            id: updateButton
                            objectName: "updateButton"

                            text: qsTr("Update")
                            enabled: !serialUpdater.updateModeOn && serialUpdater.tavrixSerialNum !== ""
                                     && serialUpdater.embver !== ""

                            onClicked: dialog.open()
                        }
                    }
                }
            }
        }
    }

    // Nothing answered, or an update left the instrument in its bootloader: the window says so
    // and offers the way back. It lies over the action strip, beside and under the Update button,
    // where the warning of a running update goes: below the strip the window has no room for it.
    // It cannot be inside the instrument info, which is disabled while nothing identified itself.
    Item {
        id: recoveryNotice
        objectName: "recoveryNotice"

        x: serialSettings.x + serialSettings.leftPadding
        y: serialSettings.y + serialSettings.topPadding + instrumentInfoCol.y + actionStrip.y
        width: serialSettings.availableWidth
        height: Math.max(silenceText.y + silenceText.height, recoverButton.y + recoverButton.height)
        visible: serialIO.serialConnected && !serialUpdater.updateModeOn
                 && (serialUpdater.instrumentState === SerialUpdater.Silent
                     || serialUpdater.instrumentState === SerialUpdater.InBootloader)

        FontMetrics {
            id: noticeMetrics
            font: silenceText.font
        }

        // Its first line level with the Update button's text.
        Label {
            id: silenceText
            objectName: "silenceText"

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.rightMargin: 12 + updateButton.width + 12
            y: (updateButton.height - noticeMetrics.height) / 2
            color: UIStyle.crimson
            wrapMode: Text.WordWrap
            text: serialUpdater.instrumentState === SerialUpdater.InBootloader
                  ? qsTr("The instrument is waiting in its bootloader: the failed update erased its firmware, and it will not start until firmware is written again. Recover writes it again.")
                  : qsTr("Nothing answers on this port. Check the baud rate and that the instrument is switched on. An instrument left in its bootloader by a failed or interrupted update cannot answer: Recover writes its firmware again.")
        }

        GreenButton {
            id: recoverButton
            objectName: "recoverButton"

            anchors.right: parent.right
            anchors.rightMargin: 12
            y: updateButton.height
            text: qsTr("Recover")

            onClicked: recoveryDialog.open()
        }
    }

    // Each dialog is made the first time it is opened, and its document is only read then, so
    // that none of them, nor the modules they use, slows the window's start. What a dialog shows
    // of the window, and what its answer sets off, is wired in as it is made.
    DialogLoader {
        id: dialog
        dialogName: "dialog"
        source: "dialogs/ConfirmDialog.qml"

        onLoaded: {
            item.firmwareLabel = Qt.binding(() => binaryFileCombo.currentText)
            item.fastTransfer = Qt.binding(() => transferChoice.fast)
            item.fastTransferToggled.connect(fast => transferChoice.fast = fast)
            item.accepted.connect(() => course.confirm(WindowCourse.Update))
        }
    }

    DialogLoader {
        id: recoveryDialog
        dialogName: "recoveryDialog"
        source: "dialogs/RecoveryDialog.qml"

        onLoaded: {
            item.firmwareLabel = Qt.binding(() => binaryFileCombo.currentText)
            // A port name typed by hand is taken without a change signal of its own; the change
            // of the connection makes the name be read again, as for the connection status.
            item.portName = Qt.binding(() => serialIO.serialConnected ? serialIO.selectedPort
                                                                      : "")
            item.accepted.connect(() => course.confirm(WindowCourse.Recovery))
        }
    }

    DialogLoader {
        id: closeQuestion
        dialogName: "closeQuestion"
        source: "dialogs/CloseQuestion.qml"

        onLoaded: item.closeConfirmed.connect(() => {
            course.closeAnyway()
            mainWindow.close()
        })
    }

    DialogLoader {
        id: updateDoneDialog
        dialogName: "updateDoneDialog"
        source: "dialogs/UpdateDoneDialog.qml"

        onLoaded: item.firmwareLabel = Qt.binding(() => binaryFileCombo.currentText)
    }

    DialogLoader {
        id: errorMsgDialog
        dialogName: "errorMsgDialog"
        source: "dialogs/ErrorMsgDialog.qml"
    }

    DialogLoader {
        id: updateFailedDialog
        dialogName: "updateFailedDialog"
        source: "dialogs/UpdateFailedDialog.qml"
    }

    DialogLoader {
        id: aboutDialog
        dialogName: "aboutDialog"
        source: "dialogs/AboutDialog.qml"

        onLoaded: item.toolkitVersion = qt_version
    }
}
