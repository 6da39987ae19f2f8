import QtQuick
import QtQuick.Dialogs

// Where "Open firmware file..." picks a package.
FileDialog {
    objectName: "firmwareFileDialog"
    title: qsTr("Open firmware file")
    nameFilters: [qsTr("Firmware packages (*.rq4fw)"), qsTr("All files (*)")]
    fileMode: FileDialog.OpenFile

    signal chosen(url file)

    onAccepted: chosen(selectedFile)
}
