import QtQuick

// Holds a dialog that is made the first time it is needed rather than with the window, so that
// the window starts without building any; once made, the dialog stays and is reused. The holder
// names the dialog's document by its source, so the document itself is read only then too.
Loader {
    id: holder

    // The objectName the dialog is given, by which it can be asked for before it is made.
    property string dialogName: ""
    // Whether the dialog is open; one not yet made is not.
    readonly property bool showing: item !== null && item.visible

    active: false

    onLoaded: item.objectName = dialogName

    // The dialog, made now if it had not been.
    function make() {
        active = true
        return item
    }

    // Sets the given properties of the dialog, then opens it.
    function open(properties) {
        const dialog = make()
        for (const name in properties)
            dialog[name] = properties[name]
        dialog.open()
    }

    // Closing a dialog that was never made has nothing to do.
    function close() {
        if (item)
            item.close()
    }
}
