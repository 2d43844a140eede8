#pragma once

#include "Presentation/AnswerFeed.h"
#include "Views/ThemedWidgets.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <optional>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace velmora {

class AnswerFeedScroller;
class AssistantPromptBlock;
class ArchivedExchangeBlock;
class FollowUpDraftCard;
class FollowUpPromptsBlock;
class FormattedResponse;
class JumpToLatestButton;
class LiveScrollPositionObserver;
class Presentation;
class WorkflowTracePanel;

// The copilot's answer feed in the chat tab: the call's earlier exchanges, the live question with
// its clarification step, trace and streaming answer, the controls under a finished answer and a
// prompt waiting for its answer; while nothing has been asked, an empty state with the starters
// of a restored call. It follows the newest text while the reader stays at the bottom.
class ResponseView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResponseView)

public:
    explicit ResponseView(Presentation &presentation, QWidget *parent = nullptr);
    ~ResponseView() override;

    bool showsEmptyState() const;
    QScrollArea *feedArea() const { return m_feedArea; }
    AnswerFeedScroller &scroller() const { return *m_scroller; }
    FormattedResponse *liveResponse() const { return m_response; }
    JumpToLatestButton *jumpButton() const { return m_jump; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The facade's state onto the rows; changes of the scroll triggers go to the scroller.
    void sync();
    void applyLayout(const AnswerFeed::Layout &layout);
    void applyArchived(const QList<AnswerFeed::ArchivedBlock> &archived);
    void applyEmptyState(const QList<ImportedCallStarters::Starter> &starters);
    void settleContent();
    void scrollToBottom();
    void scrollToHead();
    // The jump button shows only with newer content below and the reader not following it.
    void updateJumpButton();
    void placeJumpButton();

    Presentation &m_presentation;
    AnswerFeedScroller *m_scroller;
    QStackedLayout *m_pages;
    QScrollArea *m_emptyArea;
    QScrollArea *m_feedArea;
    QWidget *m_content;
    QWidget *m_archivedColumn;
    QWidget *m_head;
    QWidget *m_questionRow;
    AssistantPromptBlock *m_question;
    QWidget *m_statusUnderQuestion;
    QWidget *m_failureRow;
    QVBoxLayout *m_traceRow;
    WorkflowTracePanel *m_trace = nullptr;
    FormattedResponse *m_response;
    QWidget *m_refineRow;
    QWidget *m_actionsRow;
    QWidget *m_followUpsRow;
    FollowUpPromptsBlock *m_followUps;
    QWidget *m_draftRow;
    FollowUpDraftCard *m_draft;
    QWidget *m_caretRow;
    QWidget *m_submittedRow;
    AssistantPromptBlock *m_submitted;
    QWidget *m_statusUnderSubmitted;
    QWidget *m_bottom;
    LiveScrollPositionObserver *m_observer;
    JumpToLatestButton *m_jump;
    QList<ArchivedExchangeBlock *> m_archived;
    QList<AnswerFeed::ArchivedBlock> m_shownArchived;
    std::optional<QList<ImportedCallStarters::Starter>> m_shownStarters;
    // What the feed last saw of each scroll trigger.
    struct Seen
    {
        bool feedShown = false;
        QString answer;
        bool streaming = false;
        std::optional<QString> submitted;
        int followUps = 0;
        int suggestions = 0;
        QString answerPrompt;
        int history = 0;
        QUuid answerID;
    };
    Seen m_seen;
    Notifiers m_notifiers;
};

} // namespace velmora
