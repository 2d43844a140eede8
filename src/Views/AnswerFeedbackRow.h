#pragma once

#include "Views/ThemedWidgets.h"

#include <QUuid>
#include <QWidget>

class QAbstractButton;
class QPlainTextEdit;

namespace velmora {

class AnswerFacade;
class StyledButton;

// The rating row under an archived exchange: a helpful and an unhelpful thumb, and, once the
// answer is rated, a note button that opens a short note editor with Save; the saved note shows
// under the thumbs while the editor is closed. The rating lives on the exchange in the store; the
// row keeps only whether its editor is open and the note typed so far.
class AnswerFeedbackRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerFeedbackRow)

public:
    // `exchangeID`: the rated exchange among `answers`' history. The editor starts closed and empty.
    AnswerFeedbackRow(AnswerFacade &answers, const QUuid &exchangeID, QWidget *parent = nullptr);
    ~AnswerFeedbackRow() override;

    const QUuid &exchangeID() const { return m_exchangeID; }
    bool isWritingNote() const { return m_writingNote; }
    // Records the typed note with the rating held and closes the editor; does nothing while the
    // answer is unrated (Save is off then).
    void saveNote();

private:
    void follow();
    void tapThumb(int index);
    void toggleNoteEditor();

    AnswerFacade &m_answers;
    QUuid m_exchangeID;
    bool m_writingNote = false;
    // The editor was closed with the note button over unsaved text: the next opening shows it
    // again instead of the stored note.
    bool m_keepsDraft = false;
    QAbstractButton *m_thumbs[2] {};
    QAbstractButton *m_noteButton;
    ThemedLabel *m_note;
    QWidget *m_editor;
    QPlainTextEdit *m_noteField;
    StyledButton *m_save;
    Notifiers m_notifiers;
};

} // namespace velmora
