// The yardstick of the start-up benchmark: a Material window of the updater's size holding stock
// controls of the kinds the updater's first frame shows (a header, labels, three combo boxes, a
// check box, a text field, buttons, a progress bar), laid out much as the updater lays out its
// own, with no backend behind them. What the updater takes beyond this is its own.
import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 630
    height: 760
    visible: true
    title: "stock controls"

    header: Rectangle {
        height: 45
        color: "#333"

        Row {
            x: 12
            y: 6
            height: 36
            spacing: 6

            Label {
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 16
                color: "#FFF"
                text: "(1.0.6/S)"
            }
        }

        Label {
            anchors.right: parent.right
            anchors.rightMargin: 12
            y: 6
            height: 36
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 16
            color: "#FFF"
            text: "About"
        }
    }

    Pane {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 20

        Column {
            width: parent.width
            spacing: 12

            Label {
                font.pixelSize: 18
                font.bold: true
                text: "Select Instrument: "
            }

            Label {
                text: "Not connected"
            }

            Row {
                spacing: 6

                Label {
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: "Connect to:"
                }

                ComboBox {
                    width: 355
                    model: ["No RQ-460/410's found"]
                    enabled: false
                }
            }

            Row {
                spacing: 6

                Label {
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: "Baud Rate:"
                }

                ComboBox {
                    width: 355
                    model: ["9600", "38400"]
                }
            }

            Row {
                spacing: 6

                Label {
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: "Binary File:"
                }

                ComboBox {
                    width: 355
                    model: ["1.0.6", "1.0.6S"]
                }
            }

            Row {
                spacing: 3

                CheckBox {
                    text: "Manual Port"
                }

                TextField {
                    width: 85
                    text: "COM1"
                    enabled: false
                }
            }

            Item {
                width: parent.width
                height: 65

                Button {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    width: 100
                    height: 40
                    text: "OK"
                    enabled: false
                }
            }

            Column {
                width: parent.width
                spacing: 3
                enabled: false

                Label {
                    font.pixelSize: 18
                    font.bold: true
                    text: "Instrument Info: "
                }

                Repeater {
                    model: ["Type:", "Serial Number:", "Installed Software Version:",
                        "Updater Firmware Version:"]

                    Row {
                        required property string modelData

                        spacing: 3

                        Label {
                            text: parent.modelData
                        }

                        Label {
                            text: ""
                        }
                    }
                }

                Item {
                    width: parent.width
                    height: 65

                    ProgressBar {
                        id: bar

                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 48
                        value: 0
                    }

                    Label {
                        anchors.left: bar.right
                        anchors.leftMargin: 6
                        anchors.verticalCenter: bar.verticalCenter
                        text: "   %"
                    }
                }

                Item {
                    width: parent.width
                    height: 65

                    Button {
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        width: 100
                        height: 40
                        text: "Update"
                    }
                }
            }
        }
    }
}
