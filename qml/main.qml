import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import serialport.io 1.0
import serialport.io.enums 1.0
import "./uiStyle.js" as UIStyle
import "control"

ApplicationWindow {
    id: mainWindow
    visible: true
    width: UIStyle.appWidth
    height: UIStyle.appHeight

    SerialPortIO {
        id: serialIO
    }

    SerialUpdater {
        id: serialUpdater
        serial: serialIO.serialport
    }
}
