#pragma once

#include "Models/AppNavigation.h"
#include "Views/ThemedWidgets.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QDialog;
class QHBoxLayout;
class QStackedWidget;

namespace velmora {

class AssistantAnswerCount;
class BrainstormSection;
class BreathingDots;
class HeadsUpsPane;
class LiveHistoryBrowser;
class PaneHeader;
class PillTabStrip;
class Presentation;
class ResponseView;
struct PromptDraft;

// The copilot pane: its header with the call's answer count, the streaming dots and the collapse
// control, the copilot block, the strip of tabs and the tab on show (the answer feed, the
// heads-ups or the past calls). The selected tab is the store's; the tour can hold another one on
// screen without changing it.
class AIStudioView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AIStudioView)

public:
    // Makes the sheet that edits a custom prompt (the prompt editor unless replaced); the pane opens
    // it, and closing it ends the edit.
    using PromptEditorFactory = std::function<QDialog *(const PromptDraft &draft, QWidget *parent)>;

    AIStudioView(Presentation &presentation, std::function<void()> onCollapse, QWidget *parent = nullptr);
    ~AIStudioView() override;

    PaneHeader *header() const { return m_header; }
    ResponseView *feed() const { return m_feed; }
    HeadsUpsPane *headsUps() const { return m_headsUps; }
    LiveHistoryBrowser *pastCalls() const { return m_pastCalls; }
    BrainstormSection *copilotBlock() const { return m_block; }
    PillTabStrip *tabStrip() const { return m_strip; }
    BreathingDots *streamingDots() const { return m_dots; }
    QWidget *shownContent() const;

    QList<CopilotTab> availableTabs() const;
    CopilotTab effectiveTab() const;
    QString tabTitle(CopilotTab tab) const;

    // The header's trailing slot, before the collapse button, in the order given; replaces what
    // was there. Widgets given here are handed back unparented when replaced; the pane's own
    // export controls are deleted, as they follow facades that may not outlive the pane.
    void setTrailingWidgets(const QList<QWidget *> &widgets);
    // Without a factory no editor opens; a prompt being edited opens in the one given at once.
    void setPromptEditorFactory(PromptEditorFactory factory);
    QDialog *promptEditor() const { return m_editor; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followTabs();
    void followStreaming();
    void followPromptDraft();

    Presentation &m_presentation;
    PaneHeader *m_header;
    AssistantAnswerCount *m_count;
    BreathingDots *m_dots;
    QWidget *m_trailing;
    QHBoxLayout *m_trailingRow;
    QPointer<QWidget> m_ownTrailing;
    BrainstormSection *m_block;
    QWidget *m_stripHolder;
    QHBoxLayout *m_stripRow;
    PillTabStrip *m_strip = nullptr;
    QList<CopilotTab> m_stripTabs;
    QStringList m_stripTitles;
    QStackedWidget *m_content;
    ResponseView *m_feed;
    HeadsUpsPane *m_headsUps;
    LiveHistoryBrowser *m_pastCalls;
    PromptEditorFactory m_editorFactory;
    QPointer<QDialog> m_editor;
    QString m_editorDraftID;
    Notifiers m_notifiers;
};

} // namespace velmora
