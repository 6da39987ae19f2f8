// What went wrong with the port or a command to the instrument.
ErrorNotice {
    title: qsTr("Error")
    textName: "errorMsgText"
}
