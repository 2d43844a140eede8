#pragma once

#include "Models/ClarifyingQuestion.h"
#include "Presentation/AnswerFeed.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The copilot's answer feed: which blocks it shows (its layout), the live answer's text, trace
// and streaming, and the values whose changes scroll it; with the commands of its starters and
// follow-up chips. Read-only, refreshed once per store operation like every facade.
class AnswerFeedFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AnswerFeed::Layout layout READ layout NOTIFY layoutChanged BINDABLE bindableLayout)
    Q_PROPERTY(QString answer READ answer NOTIFY answerChanged BINDABLE bindableAnswer)
    Q_PROPERTY(bool streaming READ streaming NOTIFY streamingChanged BINDABLE bindableStreaming)
    Q_PROPERTY(QUuid answerID READ answerID NOTIFY answerIDChanged BINDABLE bindableAnswerID)
    Q_PROPERTY(
        QList<WorkflowStep> workflowSteps READ workflowSteps NOTIFY workflowStepsChanged BINDABLE bindableWorkflowSteps)
    Q_PROPERTY(
        std::optional<PromptActivitySnapshot> activity READ activity NOTIFY activityChanged BINDABLE bindableActivity)
    Q_PROPERTY(QList<QuickPrompt> followUpPrompts READ followUpPrompts NOTIFY followUpPromptsChanged BINDABLE
            bindableFollowUpPrompts)
    Q_PROPERTY(std::optional<QString> submittedPromptPreview READ submittedPromptPreview NOTIFY
            submittedPromptPreviewChanged BINDABLE bindableSubmittedPromptPreview)
    Q_PROPERTY(QString answerPrompt READ answerPrompt NOTIFY answerPromptChanged BINDABLE bindableAnswerPrompt)
    Q_PROPERTY(int historyCount READ historyCount NOTIFY historyCountChanged BINDABLE bindableHistoryCount)
    Q_PROPERTY(std::optional<PendingClarification> pendingClarification READ pendingClarification NOTIFY
            pendingClarificationChanged BINDABLE bindablePendingClarification)
    Q_PROPERTY(int suggestionCount READ suggestionCount NOTIFY suggestionCountChanged BINDABLE bindableSuggestionCount)

public:
    explicit AnswerFeedFacade(AppState &store, QObject *parent = nullptr);
    ~AnswerFeedFacade() override;

    AnswerFeed::Layout layout() const { return m_layout.value(); }
    QBindable<AnswerFeed::Layout> bindableLayout() const { return &m_layout; }
    // The live answer's Markdown as streamed so far.
    QString answer() const { return m_answer.value(); }
    QBindable<QString> bindableAnswer() const { return &m_answer; }
    bool streaming() const { return m_streaming.value(); }
    QBindable<bool> bindableStreaming() const { return &m_streaming; }
    // A new id is a new answer, with a fresh trace panel; null when there is none.
    QUuid answerID() const { return m_answerID.value(); }
    QBindable<QUuid> bindableAnswerID() const { return &m_answerID; }
    QList<WorkflowStep> workflowSteps() const { return m_workflowSteps.value(); }
    QBindable<QList<WorkflowStep>> bindableWorkflowSteps() const { return &m_workflowSteps; }
    std::optional<PromptActivitySnapshot> activity() const { return m_activity.value(); }
    QBindable<std::optional<PromptActivitySnapshot>> bindableActivity() const { return &m_activity; }
    QList<QuickPrompt> followUpPrompts() const { return m_followUpPrompts.value(); }
    QBindable<QList<QuickPrompt>> bindableFollowUpPrompts() const { return &m_followUpPrompts; }
    // The prompt submitted and not yet answered, as typed (a blank one too); none when none.
    std::optional<QString> submittedPromptPreview() const { return m_submittedPromptPreview.value(); }
    QBindable<std::optional<QString>> bindableSubmittedPromptPreview() const { return &m_submittedPromptPreview; }
    // The live answer's question, untrimmed.
    QString answerPrompt() const { return m_answerPrompt.value(); }
    QBindable<QString> bindableAnswerPrompt() const { return &m_answerPrompt; }
    int historyCount() const { return m_historyCount.value(); }
    QBindable<int> bindableHistoryCount() const { return &m_historyCount; }
    // The questions the assistant asks before it answers; none when none wait.
    std::optional<PendingClarification> pendingClarification() const { return m_pendingClarification.value(); }
    QBindable<std::optional<PendingClarification>> bindablePendingClarification() const
    {
        return &m_pendingClarification;
    }
    int suggestionCount() const { return m_suggestionCount.value(); }
    QBindable<int> bindableSuggestionCount() const { return &m_suggestionCount; }

    // The one-line workflow of a follow-up chip's prompt.
    Q_INVOKABLE QString workflowSummary(const velmora::QuickPrompt &prompt) const;

public Q_SLOTS:
    // A starter of a restored call runs its built-in prompt; an id no built-in prompt has does nothing.
    void runStarter(const QString &promptID);
    // A follow-up chip runs its prompt as a new question.
    void runPrompt(const velmora::QuickPrompt &prompt);

Q_SIGNALS:
    void layoutChanged();
    void answerChanged();
    void streamingChanged();
    void answerIDChanged();
    void workflowStepsChanged();
    void activityChanged();
    void followUpPromptsChanged();
    void submittedPromptPreviewChanged();
    void answerPromptChanged();
    void historyCountChanged();
    void pendingClarificationChanged();
    void suggestionCountChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    std::shared_ptr<void> m_transcriptListening;
    // The archived blocks with what they were made from: a live delta leaves all three alone, so
    // the list (and its shared data) stays as it is.
    struct ArchivedSource
    {
        QList<AIExchange> history;
        QList<QuickPrompt> customPrompts;
        QList<QuickPrompt> followUpPrompts;
        QList<AnswerFeed::ArchivedBlock> blocks;
    };
    std::optional<ArchivedSource> m_archived;

    Q_OBJECT_BINDABLE_PROPERTY(AnswerFeedFacade, AnswerFeed::Layout, m_layout, &AnswerFeedFacade::layoutChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFeedFacade, QString, m_answer, &AnswerFeedFacade::answerChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AnswerFeedFacade, bool, m_streaming, false, &AnswerFeedFacade::streamingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFeedFacade, QUuid, m_answerID, &AnswerFeedFacade::answerIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFeedFacade, QList<WorkflowStep>, m_workflowSteps, &AnswerFeedFacade::workflowStepsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFeedFacade, std::optional<PromptActivitySnapshot>, m_activity, &AnswerFeedFacade::activityChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFeedFacade, QList<QuickPrompt>, m_followUpPrompts, &AnswerFeedFacade::followUpPromptsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFeedFacade, std::optional<QString>, m_submittedPromptPreview,
        &AnswerFeedFacade::submittedPromptPreviewChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFeedFacade, QString, m_answerPrompt, &AnswerFeedFacade::answerPromptChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AnswerFeedFacade, int, m_historyCount, 0, &AnswerFeedFacade::historyCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFeedFacade, std::optional<PendingClarification>, m_pendingClarification,
        &AnswerFeedFacade::pendingClarificationChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AnswerFeedFacade, int, m_suggestionCount, 0, &AnswerFeedFacade::suggestionCountChanged)
};

} // namespace velmora
