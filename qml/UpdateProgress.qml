import QtQuick
import QtQuick.Controls
import serialport.io 1.0
import "./uiStyle.js" as UIStyle

// The progress strip of the instrument's details: the bar, the course's progress text above it,
// the step under it ("Step 6 of 8") and, at the bar's end, "Fast transfer" while an update or a
// recovery goes at that pace; the percentage beside the bar, and the warning not to quit below
// it, which reaches into the action strip under this one.
Item {
    id: strip

    required property SerialUpdater updater
    // The confirmation's Fast transfer: the engine takes its pace from the same choice, and the
    // choice cannot change while an update runs.
    property bool fast: false
    // Set by the course's progress and step signals only.
    property alias message: pBarMessage.text
    property alias step: pBarStep.text

    height: 65

    ProgressBar {
        id: pbar
        objectName: "pbar"

        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        width: parent.width - 48
        from: 0
        to: 1
        value: parseFloat(strip.updater.percent)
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
        visible: strip.updater.updateModeOn
    }

    Label {
        objectName: "fastTransferMark"

        anchors.right: pbar.right
        anchors.verticalCenter: pBarStep.verticalCenter
        font.italic: true
        font.pixelSize: UIStyle.fontSize
        color: UIStyle.activeTextColor
        text: qsTr("Fast transfer")
        visible: strip.updater.updateModeOn && strip.fast
    }

    Label {
        id: pBarPercent
        objectName: "pBarPercent"

        anchors.left: pbar.right
        anchors.leftMargin: 6
        anchors.verticalCenter: pbar.verticalCenter
        enabled: strip.updater.updateModeOn
        text: strip.updater.updateModeOn ? (pbar.value * 100).toFixed(0) + "%" : "   %"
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
        visible: strip.updater.updateModeOn
    }
}
