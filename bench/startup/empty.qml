// The yardstick of the start-up benchmark: a Material window of the updater's size with nothing
// in it.
import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 630
    height: 760
    visible: true
    title: "empty"
}
