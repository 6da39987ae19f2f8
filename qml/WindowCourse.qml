import QtQuick
import serialport.io 1.0
import "dialogs"

// The window's course around its two backend objects: a new connection is asked who it is, then
// for version and serial number once a second until both are known; after "Yes" the confirmation
// delay, then the preparation; on updateStarted the port is reopened at the bootloader's speed,
// and the update starts once it is open or is aborted if it never opens. Then the endings: the
// dialogs, the recovery, the instrument asked again who it is.
//
// The same course for C++ callers is UpdateCourse (session/updatecourse.cpp). The parts below
// come in the order of that file, each naming its counterpart there; what UpdateCourse leaves to
// its caller (for the command line, InstrumentSession) comes after them, under "The window's
// own". A change to one side of the course is a change to the other.
QtObject {
    id: course

    // UpdateCourse's _io and _updater: the window's port and engine.
    required property SerialPortIO io
    required property SerialUpdater updater
    // The dialogs the course opens, closes or waits for. Each is made when first used.
    required property DialogLoader confirmation
    required property DialogLoader recoveryConfirmation
    required property DialogLoader closingQuestion
    required property DialogLoader errorNotice
    required property DialogLoader failureNotice
    required property DialogLoader doneNotice
    // The label of the firmware image chosen in the window: the version an update installs.
    required property string firmwareLabel

    // The course under way is a recovery: its end is read back from the instrument.
    property bool recoveryRunning: false

    // UpdateCourse::Preparation: what "Yes" leads to.
    enum Preparation { Update, Recovery }

    // UpdateCourse::progressText: what the window's progress label says at this moment.
    signal progressText(string text)
    // What the window's step label says ("Step 6 of 8").
    signal stepText(string text)

    // --- UpdateCourse's constructor and UpdateCourse::onConnectedChanged ---
    // (The constructor's last step, pairing the engine with the port for a lost line, is
    // Startup::wireWindow's for the window. The questions asked at once are the command line's.)

    property Connections connectionSignals: Connections {
        target: course.io

        function onPortOpen() {
            course.updater.queryWho()
        }

        // A confirmation belongs to the instrument it was asked about: any change of the
        // connection withdraws it.
        function onSerialConnectedChanged() {
            course.withdrawConfirmations()
            if (course.io.serialConnected) {
                course.updater.tavrixConnected = true
                course.updater.percent = "0"
                course.updater.message = ""
                appTimer.stopPolling = false
                appTimer.start()
            } else {
                course.updater.tavrixConnected = false
                course.stopPolling()
                // Progress of an update that ended with the connection means nothing now.
                course.progressText("")
            }
        }
    }

    // --- UpdateCourse::stopPolling ---

    // No more questions to the instrument on this connection.
    function stopPolling() {
        appTimer.stopPolling = true
        appTimer.stop()
    }

    // --- UpdateCourse::pollTick, on the ticks of its _pollTimer ---

    // Asks a newly connected instrument for its software version and serial number, once a
    // second, until both have arrived. The queries only send; the values come back later through
    // the updater's reply handling.
    property Timer pollTimer: Timer {
        id: appTimer
        objectName: "appTimer"

        property bool stopPolling: true

        interval: 1000
        repeat: true
        triggeredOnStart: false
        running: false

        onTriggered: {
            // Keep ticking while there is nothing to ask, and stay quiet from the moment the user
            // is asked about an update, so no reply is in flight when the bootloader takes over
            // the line.
            if (!course.io.serialConnected || course.updater.updateModeOn
                    || course.confirmation.showing || course.recoveryConfirmation.showing
                    || startUpdateTimer.running || recoveryTimer.running)
                return
            if (stopPolling) {
                stop()
                return
            }
            if (course.updater.embver === "") {
                course.updater.queryEmbVer()
                stopPolling = false
            }
            if (course.updater.tavrixSerialNum === "") {
                course.updater.querySerialNum()
                stopPolling = false
            }
            if (course.updater.tavrixSerialNum !== "" && course.updater.embver !== "")
                stopPolling = true
        }
    }

    // --- UpdateCourse::confirm and UpdateCourse::withdraw ---

    // The user said "Yes": the preparation follows after the delay.
    function confirm(preparation) {
        if (preparation === WindowCourse.Recovery)
            recoveryTimer.start()
        else
            startUpdateTimer.start()
    }

    // A confirmation not yet acted on is dropped, and one still asked is closed; nothing was
    // sent for either.
    function withdrawConfirmations() {
        course.confirmation.close()
        startUpdateTimer.stop()
        course.recoveryConfirmation.close()
        recoveryTimer.stop()
    }

    // --- UpdateCourse::prepare, when its _confirmTimer fires ---

    // An update or a recovery starts half a second after the user confirms it, so that a query
    // reply still arriving lands first. The timers belong to the course, as the polling timer
    // does: the dialogs that start them are made only when first opened. The connection may have
    // changed while a timer ran; the updater checks who is on the port before it sends anything.
    property Timer updateConfirmTimer: Timer {
        id: startUpdateTimer
        objectName: "startUpdateTimer"

        interval: 500
        repeat: false
        triggeredOnStart: false
        running: false

        onTriggered: {
            if (!course.io.serialConnected)
                return
            course.recoveryRunning = false
            course.updater.prepareInstrument()
        }
    }

    property Timer recoveryConfirmTimer: Timer {
        id: recoveryTimer
        objectName: "recoveryTimer"

        interval: 500
        repeat: false

        onTriggered: {
            if (!course.io.serialConnected)
                return
            course.recoveryRunning = true
            course.updater.prepareRecovery()
        }
    }

    // --- UpdateCourse::enterBootloader, on updateStarted ---

    property Connections startSignal: Connections {
        target: course.updater

        // An update that ended before the bootloader entry (the port lost, the window closing)
        // opens no bootloader port.
        function onUpdateStarted() {
            if (!course.updater.updateModeOn)
                return
            course.progressText(qsTr("Starting bootloader..."))
            course.io.openUpdatePort()
        }
    }

    // --- UpdateCourse::onBootloaderOn and UpdateCourse::onBootloaderFailed ---

    property Connections bootloaderSignals: Connections {
        target: course.io

        function onBootloaderOn() {
            course.progressText(qsTr("Instrument ready..."))
            course.updater.startUpdate()
        }

        // The port is closed by now: the window goes back to not connected. The error notice says
        // what went wrong, and the failure notice on top of it, the one read first, gives the one
        // piece of advice: the instrument most likely waits in its bootloader, and reconnected it
        // answers nothing until Recover writes its firmware.
        function onBootloaderFailed() {
            course.updater.abortUpdate()
            course.disconnectInstrument()
            course.progressText(qsTr("Instrument update port not open..."))
            course.errorNotice.open({
                message: qsTr("Failed to open an update port to instrument!")
            })
            course.failureNotice.open({
                message: qsTr("Instrument failed to update!\n\nReconnect the instrument (unplug it and plug it in again), press OK, and use Recover to write its firmware.")
            })
        }
    }

    // --- The window's own: what UpdateCourse leaves to its caller ---

    // closePort reports the closed port before it returns, so the window is already in its
    // not-connected state when the values are cleared.
    function disconnectInstrument() {
        course.io.closePort()
        forgetInstrument()
    }

    function forgetInstrument() {
        course.updater.tavrixSerialNum = ""
        course.updater.embver = ""
        course.updater.title = ""
    }

    // After a course whose end the instrument has to tell: it is asked who it is, as on a new
    // connection, until it answers or the silence bound says that nothing will.
    function identifyAgain() {
        forgetInstrument()
        if (!course.io.serialConnected)
            return
        course.updater.queryWho()
        appTimer.stopPolling = false
        appTimer.start()
    }

    // The user closes the window during an update anyway: nothing more goes to the instrument,
    // the course ends here, and the port with it.
    function closeAnyway() {
        course.updater.abortUpdate()
        course.io.closePort()
    }

    property Connections messageSignal: Connections {
        target: course.io

        function onShowMessage(messageText) {
            course.errorNotice.open({ message: messageText })
        }
    }

    property Connections updaterSignals: Connections {
        target: course.updater

        function onCurrentStepChanged() {
            course.stepText(qsTr("Step ") + course.updater.currentStep + qsTr(" of 8"))
        }

        function onMessageChanged() {
            course.progressText(course.updater.message)
        }

        function onErrorMessageChanged() {
            course.errorNotice.open({ message: course.updater.errorMessage })
        }

        // However an update ends, the port goes back to the user's line settings, so that
        // nothing is ever sent to the firmware at the bootloader's speed.
        function onUpdateModeOnChanged() {
            if (course.updater.updateModeOn)
                return
            course.io.restoreQuerySettings()
            course.closingQuestion.close()
        }

        // The instrument now runs the image just written, so its label is the installed version;
        // no query is needed to learn it. A recovered instrument had no identity to begin with,
        // so it is asked for one.
        function onUpdateCompleted() {
            if (course.recoveryRunning)
                course.identifyAgain()
            else
                course.updater.embver = course.firmwareLabel
            course.doneNotice.open()
        }

        // A firmware that answers withdraws the offer of a recovery.
        function onInstrumentStateChanged() {
            if (course.updater.instrumentState === SerialUpdater.Answering) {
                course.recoveryConfirmation.close()
                recoveryTimer.stop()
            }
        }

        // The port's owner has closed a port that hung up, and the updater said so in its error
        // text; the window goes back to where it was before Connect. closePort() closes nothing
        // more here: it is what tells the window's bindings that the connection has ended.
        function onPortLost() {
            course.disconnectInstrument()
        }

        // From the erase on, the instrument has no firmware until one is written: the notice
        // says so and leads to the recovery, and nothing is asked of it at the firmware's speed.
        // Otherwise its own answers tell where it is.
        function onUpdateFailed() {
            let advice
            // Where the update left it, also when its port was lost on the way.
            if (course.updater.leftInBootloader) {
                advice = qsTr("Instrument failed to update!\n\nIts firmware was erased: the instrument is waiting in its bootloader and will not start until firmware is written again. Close this notice and press Recover to write it again.")
                course.forgetInstrument()
                course.stopPolling()
            } else {
                advice = qsTr("Instrument failed to update!\n\nMay need to power cycle the instrument before trying again.")
                course.identifyAgain()
            }
            course.failureNotice.open({ message: advice })
        }
    }
}
