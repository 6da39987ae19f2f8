// That an update failed, and what to do with the instrument now.
ErrorNotice {
    title: qsTr("Firmware Update Error")
    textName: "updateFailedText"
}
