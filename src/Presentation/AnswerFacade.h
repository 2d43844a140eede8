#pragma once

#include "Models/AI/AnswerActionItemResult.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/AIExchange.h"
#include "Models/QuickPrompt.h"
#include "Models/WorkflowStep.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The answer action staged for the confirm sheet: what it writes where, its fields in their
// presentation order (those naming a destination marked) and the work items of a per-item action.
struct StagedAnswerAction
{
    struct Field
    {
        QString name;
        QString value;
        bool isDestination = false;
        bool operator==(const Field &) const = default;
    };
    QString id;
    AnswerActionPlanner::Action action;
    QList<Field> fields;
    QList<TasksArtifact::Item> items;
    bool operator==(const StagedAnswerAction &) const = default;
};

// The refine state of one answer: the live one (null exchange id) or an archived exchange.
struct AnswerRefineState
{
    QUuid exchangeID;
    bool canRefine = false;
    // Why the rewrites are off; empty when they are on.
    QString unavailableReason;
    bool canRevert = false;
    // This answer is being rewritten.
    bool refining = false;

    bool operator==(const AnswerRefineState &) const = default;
};

// What views show of the live answer (its text, streaming, stage and trace, its failure, research
// retry, refinement and the actions offered under it) and of the call's earlier exchanges, and the
// commands they give them. Read-only: every change comes from the store, announced once after the
// store operation that made it.
class AnswerFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString answer READ answer NOTIFY answerChanged BINDABLE bindableAnswer)
    Q_PROPERTY(QString answerPrompt READ answerPrompt NOTIFY answerPromptChanged BINDABLE bindableAnswerPrompt)
    Q_PROPERTY(QString submittedPromptPreview READ submittedPromptPreview NOTIFY submittedPromptPreviewChanged BINDABLE
            bindableSubmittedPromptPreview)
    Q_PROPERTY(QUuid answerID READ answerID NOTIFY answerIDChanged BINDABLE bindableAnswerID)
    Q_PROPERTY(AnswerStatus answerStatus READ answerStatus NOTIFY answerStatusChanged BINDABLE bindableAnswerStatus)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged BINDABLE bindableIsStreaming)
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged BINDABLE bindableStage)
    Q_PROPERTY(
        QDateTime answerStartedAt READ answerStartedAt NOTIFY answerStartedAtChanged BINDABLE bindableAnswerStartedAt)
    Q_PROPERTY(QDateTime answerCompletedAt READ answerCompletedAt NOTIFY answerCompletedAtChanged BINDABLE
            bindableAnswerCompletedAt)
    Q_PROPERTY(QString answerModelID READ answerModelID NOTIFY answerModelIDChanged BINDABLE bindableAnswerModelID)
    Q_PROPERTY(
        QList<WorkflowStep> workflowSteps READ workflowSteps NOTIFY workflowStepsChanged BINDABLE bindableWorkflowSteps)
    Q_PROPERTY(QList<AIExchange> history READ history NOTIFY historyChanged BINDABLE bindableHistory)
    Q_PROPERTY(QList<QuickPrompt> followUpPrompts READ followUpPrompts NOTIFY followUpPromptsChanged BINDABLE
            bindableFollowUpPrompts)
    Q_PROPERTY(QString answerFailureMessage READ answerFailureMessage NOTIFY answerFailureMessageChanged BINDABLE
            bindableAnswerFailureMessage)
    Q_PROPERTY(bool canRetryAnswerFailure READ canRetryAnswerFailure NOTIFY canRetryAnswerFailureChanged BINDABLE
            bindableCanRetryAnswerFailure)
    // Research retry: the connector whose research is being repeated; empty when none.
    Q_PROPERTY(QString researchRetryProviderID READ researchRetryProviderID NOTIFY researchRetryProviderIDChanged
            BINDABLE bindableResearchRetryProviderID)
    // Answer actions
    Q_PROPERTY(QList<AnswerActionPlanner::Action> answerActions READ answerActions NOTIFY answerActionsChanged BINDABLE
            bindableAnswerActions)
    Q_PROPERTY(QString answerActionGroupTitle READ answerActionGroupTitle NOTIFY answerActionGroupTitleChanged BINDABLE
            bindableAnswerActionGroupTitle)
    Q_PROPERTY(bool hasStagedAnswerAction READ hasStagedAnswerAction NOTIFY hasStagedAnswerActionChanged BINDABLE
            bindableHasStagedAnswerAction)
    Q_PROPERTY(StagedAnswerAction stagedAnswerAction READ stagedAnswerAction NOTIFY stagedAnswerActionChanged BINDABLE
            bindableStagedAnswerAction)
    Q_PROPERTY(bool isCommittingAnswerAction READ isCommittingAnswerAction NOTIFY isCommittingAnswerActionChanged
            BINDABLE bindableIsCommittingAnswerAction)
    Q_PROPERTY(QString runningAnswerActionID READ runningAnswerActionID NOTIFY runningAnswerActionIDChanged BINDABLE
            bindableRunningAnswerActionID)
    Q_PROPERTY(QString answerActionResult READ answerActionResult NOTIFY answerActionResultChanged BINDABLE
            bindableAnswerActionResult)
    Q_PROPERTY(QList<AnswerActionItemResult> answerActionItemResults READ answerActionItemResults NOTIFY
            answerActionItemResultsChanged BINDABLE bindableAnswerActionItemResults)
    // The copy offer of the answer feed: a failure or an answer to copy, and the feed as copied text.
    Q_PROPERTY(
        bool hasAnswerContent READ hasAnswerContent NOTIFY hasAnswerContentChanged BINDABLE bindableHasAnswerContent)
    Q_PROPERTY(QString clipboardText READ clipboardText NOTIFY clipboardTextChanged BINDABLE bindableClipboardText)
    // Answer refinement.
    Q_PROPERTY(QList<AnswerRefineState> refineControls READ refineControls NOTIFY refineControlsChanged BINDABLE
            bindableRefineControls)

public:
    // Where the current answer stands; none when there is no answer.
    enum class AnswerStatus { none, inProgress, succeeded, failed, cancelled, superseded };
    Q_ENUM(AnswerStatus)

    explicit AnswerFacade(AppState &store, QObject *parent = nullptr);
    ~AnswerFacade() override;

    // The current answer's text as streamed so far.
    QString answer() const { return m_answer.value(); }
    QBindable<QString> bindableAnswer() const { return &m_answer; }
    QString answerPrompt() const { return m_answerPrompt.value(); }
    QBindable<QString> bindableAnswerPrompt() const { return &m_answerPrompt; }
    // The prompt as the user sent it, shown above the answer; empty when none.
    QString submittedPromptPreview() const { return m_submittedPromptPreview.value(); }
    QBindable<QString> bindableSubmittedPromptPreview() const { return &m_submittedPromptPreview; }
    // Null when there is no answer.
    QUuid answerID() const { return m_answerID.value(); }
    QBindable<QUuid> bindableAnswerID() const { return &m_answerID; }
    AnswerStatus answerStatus() const { return m_answerStatus.value(); }
    QBindable<AnswerStatus> bindableAnswerStatus() const { return &m_answerStatus; }
    bool isStreaming() const { return m_isStreaming.value(); }
    QBindable<bool> bindableIsStreaming() const { return &m_isStreaming; }
    // What the answer is doing now; empty when it names no stage.
    QString stage() const { return m_stage.value(); }
    QBindable<QString> bindableStage() const { return &m_stage; }
    // Invalid when not known.
    QDateTime answerStartedAt() const { return m_answerStartedAt.value(); }
    QBindable<QDateTime> bindableAnswerStartedAt() const { return &m_answerStartedAt; }
    QDateTime answerCompletedAt() const { return m_answerCompletedAt.value(); }
    QBindable<QDateTime> bindableAnswerCompletedAt() const { return &m_answerCompletedAt; }
    QString answerModelID() const { return m_answerModelID.value(); }
    QBindable<QString> bindableAnswerModelID() const { return &m_answerModelID; }
    // The trace of the current answer, in order.
    QList<WorkflowStep> workflowSteps() const { return m_workflowSteps.value(); }
    QBindable<QList<WorkflowStep>> bindableWorkflowSteps() const { return &m_workflowSteps; }
    // The call's earlier exchanges, oldest first.
    QList<AIExchange> history() const { return m_history.value(); }
    QBindable<QList<AIExchange>> bindableHistory() const { return &m_history; }
    // The follow-up chips offered under the current answer.
    QList<QuickPrompt> followUpPrompts() const { return m_followUpPrompts.value(); }
    QBindable<QList<QuickPrompt>> bindableFollowUpPrompts() const { return &m_followUpPrompts; }
    // Why the live answer produced nothing; empty when it did not fail.
    QString answerFailureMessage() const { return m_answerFailureMessage.value(); }
    QBindable<QString> bindableAnswerFailureMessage() const { return &m_answerFailureMessage; }
    // Whether the failure strip offers its retry.
    bool canRetryAnswerFailure() const { return m_canRetryAnswerFailure.value(); }
    QBindable<bool> bindableCanRetryAnswerFailure() const { return &m_canRetryAnswerFailure; }
    // Research retry: the connector being retried, and whether a connector step offers its retry.
    QString researchRetryProviderID() const { return m_researchRetryProviderID.value(); }
    QBindable<QString> bindableResearchRetryProviderID() const { return &m_researchRetryProviderID; }
    Q_INVOKABLE bool canRetryResearch(const QString &providerID) const;
    // Answer actions: the offers under the live answer, best first.
    QList<AnswerActionPlanner::Action> answerActions() const { return m_answerActions.value(); }
    QBindable<QList<AnswerActionPlanner::Action>> bindableAnswerActions() const { return &m_answerActions; }
    // The caption of the offers: "Turn these N into tasks" for a list answer with a task action,
    // else "Do this".
    QString answerActionGroupTitle() const { return m_answerActionGroupTitle.value(); }
    QBindable<QString> bindableAnswerActionGroupTitle() const { return &m_answerActionGroupTitle; }
    // The confirm sheet is shown while an action is staged.
    bool hasStagedAnswerAction() const { return m_hasStagedAnswerAction.value(); }
    QBindable<bool> bindableHasStagedAnswerAction() const { return &m_hasStagedAnswerAction; }
    StagedAnswerAction stagedAnswerAction() const { return m_stagedAnswerAction.value(); }
    QBindable<StagedAnswerAction> bindableStagedAnswerAction() const { return &m_stagedAnswerAction; }
    bool isCommittingAnswerAction() const { return m_isCommittingAnswerAction.value(); }
    QBindable<bool> bindableIsCommittingAnswerAction() const { return &m_isCommittingAnswerAction; }
    // The id of the offer being committed; empty while none is.
    QString runningAnswerActionID() const { return m_runningAnswerActionID.value(); }
    QBindable<QString> bindableRunningAnswerActionID() const { return &m_runningAnswerActionID; }
    // What the last commit wrote; empty when none.
    QString answerActionResult() const { return m_answerActionResult.value(); }
    QBindable<QString> bindableAnswerActionResult() const { return &m_answerActionResult; }
    // Each item of the last per-item commit and whether it was filed.
    QList<AnswerActionItemResult> answerActionItemResults() const { return m_answerActionItemResults.value(); }
    QBindable<QList<AnswerActionItemResult>> bindableAnswerActionItemResults() const
    {
        return &m_answerActionItemResults;
    }
    bool hasAnswerContent() const { return m_hasAnswerContent.value(); }
    QBindable<bool> bindableHasAnswerContent() const { return &m_hasAnswerContent; }
    QString clipboardText() const { return m_clipboardText.value(); }
    QBindable<QString> bindableClipboardText() const { return &m_clipboardText; }
    // The live answer's controls first, then each archived exchange's, oldest first.
    QList<AnswerRefineState> refineControls() const { return m_refineControls.value(); }
    QBindable<QList<AnswerRefineState>> bindableRefineControls() const { return &m_refineControls; }

public Q_SLOTS:
    // The failure strip's retry; nothing when the store refuses it.
    void retryAnswerFailure();
    // The failure strip's Dismiss.
    void dismissAnswerFailure();
    // Repeats one connector's research for the live answer; nothing when the store refuses it.
    void retryResearch(const QString &providerID);
    void recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID);
    void deleteExchange(const QUuid &id);
    // Answer actions: an offer tapped, the confirm sheet's Create (the edited fields and the items
    // left ticked) and its dismissal.
    void prepareAnswerAction(const AnswerActionPlanner::Action &action);
    void confirmAnswerAction(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &keptItems);
    void cancelAnswerAction();
    // The result line's dismiss button.
    void dismissAnswerActionResult();
    // Refinement of the live answer (a null id) or of an archived exchange.
    void condenseAnswer(const QUuid &exchangeID);
    void elaborateAnswer(const QUuid &exchangeID);
    void revertAnswerRefine(const QUuid &exchangeID);

Q_SIGNALS:
    // An answer ended (answered, failed, cancelled or superseded); emitted after the properties
    // show the ended answer.
    void answerFinished(const QUuid &answerID, AnswerStatus status);

    void answerChanged();
    void answerPromptChanged();
    void submittedPromptPreviewChanged();
    void answerIDChanged();
    void answerStatusChanged();
    void isStreamingChanged();
    void stageChanged();
    void answerStartedAtChanged();
    void answerCompletedAtChanged();
    void answerModelIDChanged();
    void workflowStepsChanged();
    void historyChanged();
    void followUpPromptsChanged();
    void answerFailureMessageChanged();
    void canRetryAnswerFailureChanged();
    void researchRetryProviderIDChanged();
    void answerActionsChanged();
    void answerActionGroupTitleChanged();
    void hasStagedAnswerActionChanged();
    void stagedAnswerActionChanged();
    void isCommittingAnswerActionChanged();
    void runningAnswerActionIDChanged();
    void answerActionResultChanged();
    void answerActionItemResultsChanged();
    void hasAnswerContentChanged();
    void clipboardTextChanged();
    void refineControlsChanged();

private:
    // An ended answer as last seen, so that a refresh announces each ending once.
    struct Ending
    {
        QUuid id;
        AnswerStatus status = AnswerStatus::none;
        QDateTime completedAt;
        bool operator==(const Ending &) const = default;
    };

    void refresh();
    void announceEvents();
    QString computeClipboardText() const;

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    std::optional<Ending> m_lastEnding;
    bool m_sawStreaming = false;
    bool m_announcesEvents = false;
    // What the dialog's clipboard text is made of, so that it is built only when read, not per
    // streamed delta, and announced only when one of these moved.
    struct ClipboardSource
    {
        QList<AIExchange> history;
        std::optional<QString> failure;
        QString prompt;
        QString answer;
        bool operator==(const ClipboardSource &) const = default;
    };
    ClipboardSource m_clipboardSource;

    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QString, m_answer, &AnswerFacade::answerChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QString, m_answerPrompt, &AnswerFacade::answerPromptChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, QString, m_submittedPromptPreview, &AnswerFacade::submittedPromptPreviewChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QUuid, m_answerID, &AnswerFacade::answerIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AnswerFacade, AnswerStatus, m_answerStatus, AnswerStatus::none, &AnswerFacade::answerStatusChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AnswerFacade, bool, m_isStreaming, false, &AnswerFacade::isStreamingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QString, m_stage, &AnswerFacade::stageChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QDateTime, m_answerStartedAt, &AnswerFacade::answerStartedAtChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QDateTime, m_answerCompletedAt, &AnswerFacade::answerCompletedAtChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QString, m_answerModelID, &AnswerFacade::answerModelIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QList<WorkflowStep>, m_workflowSteps, &AnswerFacade::workflowStepsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QList<AIExchange>, m_history, &AnswerFacade::historyChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, QList<QuickPrompt>, m_followUpPrompts, &AnswerFacade::followUpPromptsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, QString, m_answerFailureMessage, &AnswerFacade::answerFailureMessageChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, bool, m_canRetryAnswerFailure, &AnswerFacade::canRetryAnswerFailureChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, QString, m_researchRetryProviderID, &AnswerFacade::researchRetryProviderIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, QList<AnswerActionPlanner::Action>, m_answerActions, &AnswerFacade::answerActionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, QString, m_answerActionGroupTitle, &AnswerFacade::answerActionGroupTitleChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AnswerFacade, bool, m_hasStagedAnswerAction, false, &AnswerFacade::hasStagedAnswerActionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, StagedAnswerAction, m_stagedAnswerAction, &AnswerFacade::stagedAnswerActionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AnswerFacade, bool, m_isCommittingAnswerAction, false, &AnswerFacade::isCommittingAnswerActionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, QString, m_runningAnswerActionID, &AnswerFacade::runningAnswerActionIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QString, m_answerActionResult, &AnswerFacade::answerActionResultChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AnswerFacade, QList<AnswerActionItemResult>, m_answerActionItemResults,
        &AnswerFacade::answerActionItemResultsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AnswerFacade, bool, m_hasAnswerContent, false, &AnswerFacade::hasAnswerContentChanged)
    Q_OBJECT_COMPUTED_PROPERTY(AnswerFacade, QString, m_clipboardText, &AnswerFacade::computeClipboardText)
    Q_OBJECT_BINDABLE_PROPERTY(
        AnswerFacade, QList<AnswerRefineState>, m_refineControls, &AnswerFacade::refineControlsChanged)
};

} // namespace velmora
