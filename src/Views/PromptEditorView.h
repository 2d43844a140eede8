#pragma once

#include "Models/AI/PromptDraft.h"

#include <QDialog>

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;

namespace velmora {

class AnswerFeedFacade;
class ComposerFacade;
class Presentation;
class StyledButton;
class ThemedLabel;

// The sheet in which the user writes or changes a custom quick prompt: its icon, title and the text
// sent to the assistant, with the workflow the prompt would run. Edits stay in the sheet until
// "Save prompt" hands the finished prompt to the store. However it closes (Save, Cancel, Escape, the
// window's close button) it tells the store that no prompt is being drafted any more, and `finished`
// tells its presenter it is done.
class PromptEditorView final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromptEditorView)

public:
    static constexpr int sheetWidth = 480;

    // `draft` is the store's draft when the sheet opens; the sheet edits its own copy.
    PromptEditorView(Presentation &presentation, const PromptDraft &draft, QWidget *parent = nullptr);
    ~PromptEditorView() override;

    const PromptDraft &draft() const { return m_draft; }
    QLineEdit *iconField() const { return m_icon; }
    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *promptField() const { return m_prompt; }
    QAbstractButton *cancelButton() const;
    QAbstractButton *saveButton() const;
    QString workflowLine() const;

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void save();
    void followDraft();
    void fitPromptHeight();
    void fitHeight();

    ComposerFacade &m_composer;
    AnswerFeedFacade &m_answerFeed;
    PromptDraft m_draft;
    QLineEdit *m_icon = nullptr;
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_prompt = nullptr;
    QWidget *m_promptBox = nullptr;
    ThemedLabel *m_workflow = nullptr;
    StyledButton *m_cancel = nullptr;
    StyledButton *m_save = nullptr;
};

} // namespace velmora
