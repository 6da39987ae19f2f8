import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../uiStyle.js" as UIStyle

// What the window's three questions share (the update's confirmation, the recovery's, and the
// one asked before closing during an update): modal, in the middle of the window, on the style's
// background, the question in a column that holds the keyboard while the dialog is open, and the
// answers in the footer's button box.
Dialog {
    id: question

    // Return and Enter give Yes; otherwise they give the safe answer, as Escape always does.
    property bool returnAccepts: false
    // The question's lines, in a column spaced 20 apart.
    default property alias content: column.data
    // The buttons of the footer's box: the accepting one and the rejecting one, with their roles.
    property alias answers: box.contentData

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay

    background: Rectangle {
        color: UIStyle.fgcolor
    }

    ColumnLayout {
        id: column

        spacing: 20
        focus: true

        Keys.onReturnPressed: question.returnAccepts ? question.accept() : question.reject()
        Keys.onEnterPressed: question.returnAccepts ? question.accept() : question.reject()
        Keys.onEscapePressed: question.reject()
    }

    footer: DialogButtonBox {
        id: box
    }
}
