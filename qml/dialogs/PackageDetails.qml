import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../uiStyle.js" as UIStyle
import "../control"

// What the confirmation shows of a firmware package before anything is sent: where it comes
// from, its release notes, and for a version older than the installed one a second, explicit
// confirmation that says so.
ColumnLayout {
    id: details

    // "built in", or "file, key KEYID: /path/fw.rq4fw".
    property string source: ""
    property string notes: ""
    // The version offered is older than the one the instrument reported.
    property bool older: false
    property string installedVersion: ""
    property string version: ""
    // The older version was confirmed a second time; always true for one that is not older.
    readonly property bool olderConfirmed: !older || olderCheck.checked

    spacing: 6
    visible: source !== "" && source !== "built in"

    Label {
        objectName: "packageSourceText"
        Layout.maximumWidth: 440
        font.pixelSize: 14
        color: UIStyle.mediumgray
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        text: qsTr("From %1").arg(details.source)
    }

    Label {
        objectName: "packageNotesText"
        Layout.maximumWidth: 440
        font.pixelSize: 14
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        visible: details.notes !== ""
        text: details.notes
    }

    GrayCheckBox {
        id: olderCheck
        objectName: "olderVersionCheck"

        visible: details.older
        focusPolicy: Qt.NoFocus
        text: qsTr("Install %1, which is OLDER than the installed %2")
                .arg(details.version).arg(details.installedVersion)
    }

    // Each opening asks again.
    function reset() {
        olderCheck.checked = false
    }
}
