import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../uiStyle.js" as UIStyle

// What the window's three questions share (the update's confirmation, the recovery's, and the
// one asked before closing during an update): modal, in the middle of the window, on the style's
// background, the question in a column, and the answers in the footer's button box.
//
// The keyboard: Return and Enter give the question's default answer from anywhere in the dialog
// (the question, a check box, whose own key is Space), except on an answer button that Tab
// reached, which gives its own answer to them as it does to Space: Return on Cancel cancels.
// Escape always gives the safe answer. Each opening starts on the question, wherever the focus
// was left the time before.
Dialog {
    id: question

    // The default answer: true, Yes; false, the safe answer.
    property bool returnAccepts: false
    // The question's lines, in a column spaced 20 apart.
    default property alias content: column.data
    // The buttons of the footer's box: the accepting one and the rejecting one, with their roles.
    property alias answers: box.contentData

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay

    onAboutToShow: column.focus = true

    function answerReturn() {
        for (let i = 0; i < box.count; ++i) {
            const answer = box.itemAt(i)
            if (answer.activeFocus) {
                if (answer.DialogButtonBox.buttonRole === DialogButtonBox.AcceptRole)
                    question.accept()
                else
                    question.reject()
                return
            }
        }
        if (question.returnAccepts)
            question.accept()
        else
            question.reject()
    }

    background: Rectangle {
        color: UIStyle.fgcolor
    }

    // Key events go from the item with the focus to its parents: the column hears them from the
    // question and its check boxes, the box from the answers.
    ColumnLayout {
        id: column

        spacing: 20
        focus: true

        Keys.onReturnPressed: question.answerReturn()
        Keys.onEnterPressed: question.answerReturn()
        Keys.onEscapePressed: question.reject()
    }

    footer: DialogButtonBox {
        id: box

        Keys.onReturnPressed: question.answerReturn()
        Keys.onEnterPressed: question.answerReturn()
    }
}
