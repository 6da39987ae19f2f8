import QtQuick
import QtQuick.Controls
import Qt.labs.settings
import "control"

// The version list and where a firmware package joins it: "Open firmware file..." beside the
// list, or a .rq4fw file dropped anywhere on the window. An accepted package is added to the
// list and chosen; a refused one adds nothing and its reason goes to refused().
Row {
    id: chooser
    objectName: "firmwareChooser"

    // The engine whose catalogue the list shows.
    property var updater
    // While connected, the image stays the one chosen.
    property bool locked: false
    // The engine's choice, mirrored by the window's settings; the list shows it.
    property int index: 0
    readonly property alias currentText: combo.currentText
    readonly property alias currentIndex: combo.currentIndex

    signal refused(string reason)

    spacing: 6

    // The package at `url` through the engine's checks.
    function openFile(url) {
        const reason = updater.openFirmwareFile(url)
        if (reason !== "") {
            refused(reason)
            return
        }
        combo.currentIndex = updater.binaryFileIndex
        const text = url.toString()
        settings.make().lastFolder = text.substring(0, text.lastIndexOf("/"))
    }

    // The one setting the window keeps between runs: the folder a package was last opened from.
    // Read only once a package is opened, so that the start reads no settings.
    Loader {
        id: settings

        active: false
        sourceComponent: Settings {
            category: "firmwareFiles"
            property string lastFolder: ""
        }

        function make() {
            active = true
            return item
        }
    }

    DarkLabel {
        height: parent.height
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Binary File:")
    }

    ComboBox {
        id: combo
        objectName: "binaryFileCombo"

        width: 185
        model: chooser.updater.binaryFiles
        currentIndex: chooser.index
        enabled: !chooser.locked
        Accessible.description: enabled ? "" : qsTr("Unavailable")

        // Only a change of the choice goes back to the engine: a list that grows with a package
        // keeps the engine's choice as it is.
        onCurrentIndexChanged: {
            if (currentIndex >= 0 && currentIndex !== chooser.updater.binaryFileIndex)
                chooser.updater.binaryFileIndex = currentIndex
        }
    }

    GrayButton {
        objectName: "openFirmwareButton"
        // Wide enough for its whole label: the row has room to the right of the other lists.
        width: 212
        height: combo.height
        enabled: combo.enabled
        text: qsTr("Open firmware file…")

        onClicked: fileDialog.open()
    }

    // The file dialog and its module are made on first use, so that the window starts without
    // them.
    Loader {
        id: fileDialog

        active: false
        source: "FirmwareFileDialog.qml"

        function open() {
            active = true
            const folder = settings.make().lastFolder
            if (folder !== "")
                item.currentFolder = folder
            item.open()
        }

        onLoaded: item.chosen.connect(url => chooser.openFile(url))
    }

    DropArea {
        parent: chooser.Window.contentItem
        anchors.fill: parent
        enabled: combo.enabled
        keys: ["text/uri-list"]

        onDropped: function (drop) {
            for (const url of drop.urls) {
                if (url.toString().endsWith(".rq4fw")) {
                    drop.accept()
                    chooser.openFile(url)
                    return
                }
            }
        }
    }
}
