// Loaded through the program's own start-up; exits 0 when every check holds.
import QtQuick
import serialport.io 1.0
import serialport.io.enums 1.0

Item {
    SerialPortIO { id: io }
    SerialUpdater { id: updater; serial: io.serialport }
    UpdateSteps { id: steps }

    function expectedQtVersion() {
        var args = Qt.application.arguments
        for (var i = 0; i < args.length; ++i)
            if (args[i].indexOf("--expect-qt-version=") === 0)
                return args[i].substring("--expect-qt-version=".length)
        return "(not given)"
    }

    Timer {
        interval: 0
        running: true
        onTriggered: {
            var failed = false
            function check(ok, what) {
                if (!ok) {
                    failed = true
                    console.warn("check failed: " + what)
                }
            }
            check(UpdateSteps.NotUpdating === 0, "UpdateSteps.NotUpdating is 0")
            check(UpdateSteps.Syncing === 2, "UpdateSteps.Syncing is 2")
            check(UpdateSteps.Finishing === 8, "UpdateSteps.Finishing is 8")
            check(UpdateSteps.Canceling === 9, "UpdateSteps.Canceling is 9")
            check(SerialUpdater.Canceling === 9, "SerialUpdater.Canceling is 9")
            check(steps.currentStep === UpdateSteps.NotUpdating, "UpdateSteps is creatable")
            check(updater.currentStep === 0, "SerialUpdater is creatable")
            check(io.baudRates.length === 2, "SerialPortIO is creatable")
            check(io.serialport !== null, "the port is published")
            check(updater.serial === io.serialport, "the updater holds the window's port")
            check(qt_version === expectedQtVersion(),
                  "qt_version " + qt_version + " is " + expectedQtVersion())
            Qt.exit(failed ? 1 : 0)
        }
    }
}
