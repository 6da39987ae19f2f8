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

    // The course under way is a recovery: its end is read back from the instrument.
    property bool recoveryRunning: false

    // Closing in the middle of an update leaves the instrument in its bootloader: the user is
    // asked first, whichever way the close was requested.
    onClosing: function (close) {
        if (serialUpdater.updateModeOn && !(closeQuestion.item && closeQuestion.item.confirmed)) {
            close.accepted = false
            closeQuestion.open()
        }
    }

    // Asks a newly connected instrument for its software version and serial number, once a
    // second, until both have arrived. The queries only send; the values come back later through
    // the updater's reply handling.
    Timer {
        id: appTimer
        objectName: "appTimer"

        property bool stopPolling: true

        interval: 1000
        repeat: true
        triggeredOnStart: false
        running: false

        onTriggered: {
            // Keep ticking while there is nothing to ask, and stay quiet from the moment the user
            // is asked about an update, so no reply is in flight when the bootloader takes over
            // the line.
            if (!serialIO.serialConnected || serialUpdater.updateModeOn || dialog.showing
                    || recoveryDialog.showing || startUpdateTimer.running || recoveryTimer.running)
                return
            if (stopPolling) {
                stop()
                return
            }
            if (serialUpdater.embver === "") {
                serialUpdater.queryEmbVer()
                stopPolling = false
            }
            if (serialUpdater.tavrixSerialNum === "") {
                serialUpdater.querySerialNum()
                stopPolling = false
            }
            if (serialUpdater.tavrixSerialNum !== "" && serialUpdater.embver !== "")
                stopPolling = true
        }
    }

    // closePort reports the closed port before it returns, so the window is already in its
    // not-connected state when the values are cleared.
    function disconnectInstrument() {
        serialIO.closePort()
        forgetInstrument()
    }

    function forgetInstrument() {
        serialUpdater.tavrixSerialNum = ""
        serialUpdater.embver = ""
        serialUpdater.title = ""
    }

    // After a course whose end the instrument has to tell: it is asked who it is, as on a new
    // connection, until it answers or the silence bound says that nothing will.
    function identifyAgain() {
        forgetInstrument()
        if (!serialIO.serialConnected)
            return
        serialUpdater.queryWho()
        appTimer.stopPolling = false
        appTimer.start()
    }

    // A confirmation belongs to the instrument it was asked about: any change of the connection
    // withdraws it, and a start that was already timed.
    function withdrawConfirmations() {
        dialog.close()
        startUpdateTimer.stop()
        recoveryDialog.close()
        recoveryTimer.stop()
    }

    SerialPortIO {
        id: serialIO
        objectName: "serialIO"

        onPortOpen: serialUpdater.queryWho()

        onSerialConnectedChanged: {
            withdrawConfirmations()
            if (serialIO.serialConnected) {
                serialUpdater.tavrixConnected = true
                serialUpdater.percent = "0"
                serialUpdater.message = ""
                appTimer.stopPolling = false
                appTimer.start()
            } else {
                serialUpdater.tavrixConnected = false
                appTimer.stopPolling = true
                if (appTimer.running)
                    appTimer.stop()
                // Progress of an update that ended with the connection means nothing now.
                pBarMessage.text = ""
            }
        }

        onBootloaderOn: {
            pBarMessage.text = qsTr("Instrument ready...")
            serialUpdater.startUpdate()
        }

        // The port is closed by now: the window goes back to not connected, and the user is told
        // how to reach the instrument again.
        onBootloaderFailed: {
            serialUpdater.abortUpdate()
            disconnectInstrument()
            pBarMessage.text = qsTr("Instrument update port not open...")
            errorMsgDialog.open({
                message: qsTr("Failed to open an update port to instrument!\n\nReconnect the instrument (unplug it and plug it in again), press OK, and use Recover to write its firmware.")
            })
            updateFailedDialog.open({
                message: qsTr("Instrument failed to update!\n\nMay need to power cycle the instrument before trying again.")
            })
        }

        onShowMessage: function (messageText) {
            errorMsgDialog.open({ message: messageText })
        }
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

        onCurrentStepChanged: pBarStep.text = qsTr("Step ") + serialUpdater.currentStep + qsTr(" of 8")

        onMessageChanged: pBarMessage.text = serialUpdater.message

        onErrorMessageChanged: errorMsgDialog.open({ message: serialUpdater.errorMessage })

        // An update that ended before the bootloader entry (the port lost, the window closing)
        // opens no bootloader port.
        onUpdateStarted: {
            if (!serialUpdater.updateModeOn)
                return
            pBarMessage.text = qsTr("Starting bootloader...")
            serialIO.openUpdatePort()
        }

        // However an update ends, the port goes back to the user's line settings, so that nothing
        // is ever sent to the firmware at the bootloader's speed.
        onUpdateModeOnChanged: {
            if (serialUpdater.updateModeOn)
                return
            serialIO.restoreQuerySettings()
            closeQuestion.close()
        }

        // The instrument now runs the image just written, so its label is the installed version;
        // no query is needed to learn it. A recovered instrument had no identity to begin with,
        // so it is asked for one.
        onUpdateCompleted: {
            if (mainWindow.recoveryRunning)
                identifyAgain()
            else
                serialUpdater.embver = binaryFileCombo.currentText
            updateDoneDialog.open()
        }

        // A firmware that answers withdraws the offer of a recovery.
        onInstrumentStateChanged: {
            if (serialUpdater.instrumentState === SerialUpdater.Answering) {
                recoveryDialog.close()
                recoveryTimer.stop()
            }
        }

        // The port's owner has closed a port that hung up, and the updater said so in its error
        // text; the window goes back to where it was before Connect. closePort() closes nothing more
        // here: it is what tells the window's bindings that the connection has ended.
        onPortLost: disconnectInstrument()

        // From the erase on, the instrument has no firmware until one is written: the notice says
        // so and leads to the recovery, and nothing is asked of it at the firmware's speed.
        // Otherwise its own answers tell where it is.
        onUpdateFailed: {
            let advice
            // Where the update left it, also when its port was lost on the way.
            if (serialUpdater.leftInBootloader) {
                advice = qsTr("Instrument failed to update!\n\nIts firmware was erased: the instrument is waiting in its bootloader and will not start until firmware is written again. Close this notice and press Recover to write it again.")
                forgetInstrument()
                appTimer.stopPolling = true
                appTimer.stop()
            } else {
                advice = qsTr("Instrument failed to update!\n\nMay need to power cycle the instrument before trying again.")
                identifyAgain()
            }
            updateFailedDialog.open({ message: advice })
        }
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

                    onClicked: disconnectInstrument()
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

                Item {
                    width: parent.width
                    height: 65

                    ProgressBar {
                        id: pbar
                        objectName: "pbar"

                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        width: parent.width - 48
                        from: 0
                        to: 1
                        value: parseFloat(serialUpdater.percent)
                    }

                    Label {
                        id: pBarMessage
                        objectName: "pBarMessage"

                        anchors.horizontalCenter: pbar.horizontalCenter
                        anchors.bottom: pbar.top
                        anchors.bottomMargin: 6
                        font.italic: true
                        color: UIStyle.activeTextColor
                        textFormat: Text.PlainText
                    }

                    Label {
                        id: pBarStep
                        objectName: "pBarStep"

                        anchors.horizontalCenter: pbar.horizontalCenter
                        anchors.verticalCenter: pbar.verticalCenter
                        anchors.verticalCenterOffset: 18
                        font.italic: true
                        color: UIStyle.activeTextColor
                        visible: serialUpdater.updateModeOn
                    }

                    Label {
                        id: pBarPercent
                        objectName: "pBarPercent"

                        anchors.left: pbar.right
                        anchors.leftMargin: 6
                        anchors.verticalCenter: pbar.verticalCenter
                        enabled: serialUpdater.updateModeOn
                        text: serialUpdater.updateModeOn ? (pbar.value * 100).toFixed(0) + "%"
                                                         : "   %"
                    }

                    Label {
                        id: pBarWarningMessage
                        objectName: "pBarWarningMessage"

                        anchors.horizontalCenter: pbar.horizontalCenter
                        anchors.top: pbar.top
                        anchors.topMargin: 50
                        font.bold: true
                        color: UIStyle.crimson
                        text: qsTr("Do not quit application while update is running!")
                        visible: serialUpdater.updateModeOn
                    }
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

    // An update or a recovery starts half a second after the user confirms it, so that a query
    // reply still arriving lands first. The timers belong to the window, as the polling timer
    // does: the dialogs that start them are made only when first opened.
    Timer {
        id: startUpdateTimer
        objectName: "startUpdateTimer"

        interval: 500
        repeat: false
        triggeredOnStart: false
        running: false

        // The connection may have changed while the timer ran; the updater checks who is on
        // the port before it sends anything.
        onTriggered: {
            if (!serialIO.serialConnected)
                return
            mainWindow.recoveryRunning = false
            serialUpdater.prepareInstrument()
        }
    }

    Timer {
        id: recoveryTimer
        objectName: "recoveryTimer"

        interval: 500
        repeat: false

        onTriggered: {
            if (!serialIO.serialConnected)
                return
            mainWindow.recoveryRunning = true
            serialUpdater.prepareRecovery()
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
            item.accepted.connect(() => startUpdateTimer.start())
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
            item.accepted.connect(() => recoveryTimer.start())
        }
    }

    DialogLoader {
        id: closeQuestion
        dialogName: "closeQuestion"
        source: "dialogs/CloseQuestion.qml"

        // Nothing more goes to the instrument: the course ends here, and the port with it.
        onLoaded: item.closeConfirmed.connect(() => {
            serialUpdater.abortUpdate()
            serialIO.closePort()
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
