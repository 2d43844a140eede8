#pragma once

#include "Models/AIExchange.h"
#include "Models/ComposerAttachmentFeedback.h"
#include "Views/ThemedWidgets.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QAction;
class QFileDialog;
class QHBoxLayout;
class QMenu;
class QPlainTextEdit;
class QScrollArea;
class QShortcut;

namespace velmora {

class ComposerFacade;
class ImageChip;
class Presentation;
class StyledButton;

// The ask composer under the prompt dock: the attachments that go with the next question above
// a framed row of the attach menu, the question box (Return asks, Shift+Return breaks the line),
// dictation and send, or stop while an answer streams.
class AskComposer final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AskComposer)

public:
    AskComposer(
        Presentation &presentation, std::function<void(const QString &)> onSaveAsPrompt, QWidget *parent = nullptr);
    ~AskComposer() override;

    QPlainTextEdit *editor() const { return m_editor; }
    QAbstractButton *send() const { return m_send; }
    QAbstractButton *dictate() const { return m_dictate; }
    StyledButton *attachButton() const { return m_attach; }
    QMenu *attachMenu() const { return m_menu; }
    QAction *saveAsPromptAction() const { return m_saveAsPrompt; }
    QMenu *startingPromptsMenu() const { return m_startingPrompts; }
    QWidget *attachmentStrip() const;
    QWidget *transcribingRow() const { return m_transcribing; }
    const ComposerAttachmentFeedback &attachmentFeedback() const { return m_feedback; }

    // The picked items of one kind, as the file picker hands them over: tracked until the store
    // has imported them.
    void importPicked(AttachKind kind, const QList<QUrl> &urls);
    // Takes a tracked item back: cancels its import, or takes its file out of the call.
    void removeAttachment(const ComposerAttachmentFeedback::Item &item);
    // Shows picked items in given phases without importing anything: for the still frames of
    // the screenshots.
    void showAttachmentFeedback(ComposerAttachmentFeedback feedback) { setFeedback(std::move(feedback)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void ask();
    void stop();
    void followText();
    void followState();
    void fitEditor();
    void takeHandedDraft();
    void rebuildStrip();
    void rebuildStartingPrompts();
    void pick(AttachKind kind);
    void setFeedback(ComposerAttachmentFeedback feedback);
    bool streaming() const;
    bool preediting() const;

    Presentation &m_presentation;
    ComposerFacade &m_composer;
    std::function<void(const QString &)> m_onSaveAsPrompt;
    ComposerAttachmentFeedback m_feedback;
    QPointer<QFileDialog> m_picker;
    // Thumbnails are decoded once per image, kept while the image waits.
    QHash<QUuid, QPointer<ImageChip>> m_imageChips;
    QScrollArea *m_strip;
    QWidget *m_stripContent;
    QHBoxLayout *m_stripRow;
    QWidget *m_transcribing;
    QWidget *m_inputRow;
    StyledButton *m_attach;
    QMenu *m_menu;
    QMenu *m_startingPrompts;
    QAction *m_saveAsPrompt;
    QPlainTextEdit *m_editor;
    QAbstractButton *m_dictate;
    QAbstractButton *m_send;
    QShortcut *m_escape;
    QList<QUuid> m_contextFileIDs;
    // The field's text as of its last change.
    QString m_text;
    Notifiers m_notifiers;
};

} // namespace velmora
