#pragma once

#include <QWidget>

#include <optional>

class QDialog;
class QLineEdit;
class QVariantAnimation;

namespace velmora {

class JumpToLatestButton;
class Presentation;
class SelectableTranscriptText;
class TranscriptEmptyStateView;
class TranscriptSelectionBar;

// The transcript tab: why it is empty while there is nothing to show, else the live transcript
// as selectable text, with a button back to the newest line while the reader has scrolled away,
// a bar over a selection that asks about it, and the prompt that renames a speaker everywhere.
class TranscriptView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptView)

public:
    explicit TranscriptView(Presentation &presentation, QWidget *parent = nullptr);
    ~TranscriptView() override;

    SelectableTranscriptText *text() const { return m_text; }
    TranscriptEmptyStateView *emptyState() const { return m_empty; }
    TranscriptSelectionBar *selectionBar() const { return m_bar; }
    // The rename prompt while it is up; none otherwise.
    QDialog *renamePrompt() const { return m_renamePrompt; }
    // Opens the rename prompt for `speaker`, its field holding the name.
    void beginRenaming(const QString &speaker);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showContentOrEmptyState();
    void placeOverlays();
    void followSelection();
    void applyRename();

    Presentation &m_presentation;
    TranscriptEmptyStateView *m_empty;
    SelectableTranscriptText *m_text;
    JumpToLatestButton *m_jump;
    TranscriptSelectionBar *m_bar;
    QVariantAnimation *m_barMotion;
    std::optional<QString> m_renamingSpeaker;
    QDialog *m_renamePrompt = nullptr;
    QLineEdit *m_renameField = nullptr;
};

} // namespace velmora
