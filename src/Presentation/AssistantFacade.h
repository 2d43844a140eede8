#pragma once

#include "Models/AI/AnswerActionItemResult.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/AI/CapturedDecision.h"
#include "Models/AI/FactCheckOutcome.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/AI/PromptDraft.h"
#include "Models/AIExchange.h"
#include "Models/ClarifyingQuestion.h"
#include "Models/FactClaim.h"
#include "Models/Integrations/GoogleFileExport.h"
#include "Models/QuickPrompt.h"
#include "Models/Suggestion.h"
#include "Models/WorkflowStep.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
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

// The refine controls of one answer: the live one (null exchange id) or an archived exchange.
struct AnswerRefineControls
{
    QUuid exchangeID;
    bool canRefine = false;
    // Why the rewrites are off; empty when they are on.
    QString unavailableReason;
    bool canRevert = false;
    // This answer is being rewritten.
    bool refining = false;

    bool operator==(const AnswerRefineControls &) const = default;
};

// What views show of the assistant (the current answer and its streaming, stage and trace, the
// answer history, the prompt dock's prompts and draft, Socratic mode, the call goal and the
// blind-spot cards) and the commands they give it. Read-only: every change comes from the
// store, announced once after the store operation that made it.
class AssistantFacade final : public QObject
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
    Q_PROPERTY(
        QList<QuickPrompt> customPrompts READ customPrompts NOTIFY customPromptsChanged BINDABLE bindableCustomPrompts)
    Q_PROPERTY(QList<QuickPrompt> followUpPrompts READ followUpPrompts NOTIFY followUpPromptsChanged BINDABLE
            bindableFollowUpPrompts)
    Q_PROPERTY(QString composerDraft READ composerDraft NOTIFY composerDraftChanged BINDABLE bindableComposerDraft)
    Q_PROPERTY(bool clarifying READ clarifying NOTIFY clarifyingChanged BINDABLE bindableClarifying)
    Q_PROPERTY(bool useConnectedAppsInPrompts READ useConnectedAppsInPrompts NOTIFY useConnectedAppsInPromptsChanged
            BINDABLE bindableUseConnectedAppsInPrompts)
    Q_PROPERTY(QString callGoal READ callGoal NOTIFY callGoalChanged BINDABLE bindableCallGoal)
    Q_PROPERTY(QString suggestedGoal READ suggestedGoal NOTIFY suggestedGoalChanged BINDABLE bindableSuggestedGoal)
    Q_PROPERTY(bool socraticModeEnabled READ socraticModeEnabled NOTIFY socraticModeEnabledChanged BINDABLE
            bindableSocraticModeEnabled)
    Q_PROPERTY(bool socraticBrokenOut READ socraticBrokenOut NOTIFY socraticBrokenOutChanged BINDABLE
            bindableSocraticBrokenOut)
    Q_PROPERTY(QString socraticNotice READ socraticNotice NOTIFY socraticNoticeChanged BINDABLE bindableSocraticNotice)
    Q_PROPERTY(QList<Suggestion> suggestions READ suggestions NOTIFY suggestionsChanged BINDABLE bindableSuggestions)
    Q_PROPERTY(QSet<QUuid> unseenSuggestionIDs READ unseenSuggestionIDs NOTIFY unseenSuggestionIDsChanged BINDABLE
            bindableUnseenSuggestionIDs)
    Q_PROPERTY(
        int unseenSignalCount READ unseenSignalCount NOTIFY unseenSignalCountChanged BINDABLE bindableUnseenSignalCount)
    Q_PROPERTY(bool suggestionsSnoozed READ suggestionsSnoozed NOTIFY suggestionsSnoozedChanged BINDABLE
            bindableSuggestionsSnoozed)
    Q_PROPERTY(bool blindSpotsEnabled READ blindSpotsEnabled NOTIFY blindSpotsEnabledChanged BINDABLE
            bindableBlindSpotsEnabled)
    Q_PROPERTY(bool blindSpotScanInFlight READ blindSpotScanInFlight NOTIFY blindSpotScanInFlightChanged BINDABLE
            bindableBlindSpotScanInFlight)
    Q_PROPERTY(QString blindSpotFailureMessage READ blindSpotFailureMessage NOTIFY blindSpotFailureMessageChanged
            BINDABLE bindableBlindSpotFailureMessage)
    Q_PROPERTY(QString answerFailureMessage READ answerFailureMessage NOTIFY answerFailureMessageChanged BINDABLE
            bindableAnswerFailureMessage)
    Q_PROPERTY(bool canRetryAnswerFailure READ canRetryAnswerFailure NOTIFY canRetryAnswerFailureChanged BINDABLE
            bindableCanRetryAnswerFailure)
    // Follow-ups: the prompt dock's live chips.
    Q_PROPERTY(QList<QuickPrompt> dockChips READ dockChips NOTIFY dockChipsChanged BINDABLE bindableDockChips)
    // Research retry: the connector whose research is being repeated; empty when none.
    Q_PROPERTY(QString researchRetryProviderID READ researchRetryProviderID NOTIFY researchRetryProviderIDChanged
            BINDABLE bindableResearchRetryProviderID)
    // The ask composer: clarification, dictation and custom prompt drafts.
    Q_PROPERTY(bool hasPendingClarification READ hasPendingClarification NOTIFY hasPendingClarificationChanged BINDABLE
            bindableHasPendingClarification)
    Q_PROPERTY(QList<ClarifyingQuestion> clarificationQuestions READ clarificationQuestions NOTIFY
            clarificationQuestionsChanged BINDABLE bindableClarificationQuestions)
    Q_PROPERTY(
        DictationState dictationState READ dictationState NOTIFY dictationStateChanged BINDABLE bindableDictationState)
    Q_PROPERTY(bool callDictationOpen READ callDictationOpen NOTIFY callDictationOpenChanged BINDABLE
            bindableCallDictationOpen)
    Q_PROPERTY(QString composerText READ composerText NOTIFY composerTextChanged BINDABLE bindableComposerText)
    Q_PROPERTY(bool hasPromptDraft READ hasPromptDraft NOTIFY hasPromptDraftChanged BINDABLE bindableHasPromptDraft)
    Q_PROPERTY(PromptDraft promptDraft READ promptDraft NOTIFY promptDraftChanged BINDABLE bindablePromptDraft)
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
    Q_PROPERTY(QString answerActionResult READ answerActionResult NOTIFY answerActionResultChanged BINDABLE
            bindableAnswerActionResult)
    Q_PROPERTY(QList<AnswerActionItemResult> answerActionItemResults READ answerActionItemResults NOTIFY
            answerActionItemResultsChanged BINDABLE bindableAnswerActionItemResults)
    // On-demand fact check
    Q_PROPERTY(bool factChecking READ factChecking NOTIFY factCheckingChanged BINDABLE bindableFactChecking)
    Q_PROPERTY(bool showFactCheck READ showFactCheck NOTIFY showFactCheckChanged BINDABLE bindableShowFactCheck)
    Q_PROPERTY(QList<FactClaim> factClaims READ factClaims NOTIFY factClaimsChanged BINDABLE bindableFactClaims)
    Q_PROPERTY(QString factCheckError READ factCheckError NOTIFY factCheckErrorChanged BINDABLE bindableFactCheckError)
    Q_PROPERTY(std::optional<FactCheckWebSearchOutcome> factCheckSearch READ factCheckSearch NOTIFY
            factCheckSearchChanged BINDABLE bindableFactCheckSearch)
    // Decision review and ledger edits.
    Q_PROPERTY(bool decisionReviewPending READ decisionReviewPending NOTIFY decisionReviewPendingChanged BINDABLE
            bindableDecisionReviewPending)
    Q_PROPERTY(CapturedDecision decisionReviewDraft READ decisionReviewDraft NOTIFY decisionReviewDraftChanged BINDABLE
            bindableDecisionReviewDraft)
    Q_PROPERTY(bool ledgerDecisionEditing READ ledgerDecisionEditing NOTIFY ledgerDecisionEditingChanged BINDABLE
            bindableLedgerDecisionEditing)
    Q_PROPERTY(LedgerDecision editingLedgerDecision READ editingLedgerDecision NOTIFY editingLedgerDecisionChanged
            BINDABLE bindableEditingLedgerDecision)
    Q_PROPERTY(
        bool ledgerEditSaving READ ledgerEditSaving NOTIFY ledgerEditSavingChanged BINDABLE bindableLedgerEditSaving)
    Q_PROPERTY(
        QString ledgerEditError READ ledgerEditError NOTIFY ledgerEditErrorChanged BINDABLE bindableLedgerEditError)
    // The team's ledger as last read, the decisions kept on this machine, and whether a read runs.
    Q_PROPERTY(QList<LedgerDecision> ledgerDecisions READ ledgerDecisions NOTIFY ledgerDecisionsChanged BINDABLE
            bindableLedgerDecisions)
    Q_PROPERTY(QList<LedgerDecision> locallyCapturedDecisions READ locallyCapturedDecisions NOTIFY
            locallyCapturedDecisionsChanged BINDABLE bindableLocallyCapturedDecisions)
    Q_PROPERTY(bool ledgerLoading READ ledgerLoading NOTIFY ledgerLoadingChanged BINDABLE bindableLedgerLoading)
    // The copy and export offers of the answer feed: a failure or an answer to copy, the feed as
    // copied text, and whether a finished answer can be exported.
    Q_PROPERTY(
        bool hasAnswerContent READ hasAnswerContent NOTIFY hasAnswerContentChanged BINDABLE bindableHasAnswerContent)
    Q_PROPERTY(QString clipboardText READ clipboardText NOTIFY clipboardTextChanged BINDABLE bindableClipboardText)
    Q_PROPERTY(bool canExportAnswer READ canExportAnswer NOTIFY canExportAnswerChanged BINDABLE bindableCanExportAnswer)
    // The spreadsheet export: one proposal per table of the answer (while the grant covers Sheets),
    // the summary of the one waiting for confirmation (empty when none), and the title of the last
    // spreadsheet created, which the undo moves to the trash (empty when there is nothing to undo).
    Q_PROPERTY(QList<GoogleFileExportProposal> spreadsheetProposals READ spreadsheetProposals NOTIFY
            spreadsheetProposalsChanged BINDABLE bindableSpreadsheetProposals)
    Q_PROPERTY(QString pendingSpreadsheetSummary READ pendingSpreadsheetSummary NOTIFY pendingSpreadsheetSummaryChanged
            BINDABLE bindablePendingSpreadsheetSummary)
    Q_PROPERTY(QString lastCreatedSpreadsheetTitle READ lastCreatedSpreadsheetTitle NOTIFY
            lastCreatedSpreadsheetTitleChanged BINDABLE bindableLastCreatedSpreadsheetTitle)
    // Answer refinement and Socratic counters.
    Q_PROPERTY(QList<AnswerRefineControls> refineControls READ refineControls NOTIFY refineControlsChanged BINDABLE
            bindableRefineControls)
    Q_PROPERTY(bool socraticWillWithhold READ socraticWillWithhold NOTIFY socraticWillWithholdChanged BINDABLE
            bindableSocraticWillWithhold)
    Q_PROPERTY(int socraticRemainingExchanges READ socraticRemainingExchanges NOTIFY socraticRemainingExchangesChanged
            BINDABLE bindableSocraticRemainingExchanges)

public:
    // Where the current answer stands; none when there is no answer.
    enum class AnswerStatus { none, inProgress, succeeded, failed, cancelled, superseded };
    Q_ENUM(AnswerStatus)
    // The dictation service outside a call.
    enum class DictationState { idle, listening, transcribing, failed };
    Q_ENUM(DictationState)

    explicit AssistantFacade(AppState &store, QObject *parent = nullptr);
    ~AssistantFacade() override;

    // Answer document export: where a Word file goes (the proposed name in, the chosen path out,
    // none when the user cancels); the view sets it to its save dialog.
    void setWordFileLocation(std::function<std::optional<QString>(const QString &proposedName)> location);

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
    // The user's own quick prompts in their stored order.
    QList<QuickPrompt> customPrompts() const { return m_customPrompts.value(); }
    QBindable<QList<QuickPrompt>> bindableCustomPrompts() const { return &m_customPrompts; }
    // The follow-up chips offered under the current answer.
    QList<QuickPrompt> followUpPrompts() const { return m_followUpPrompts.value(); }
    QBindable<QList<QuickPrompt>> bindableFollowUpPrompts() const { return &m_followUpPrompts; }
    // A text handed to the ask composer; empty when none waits.
    QString composerDraft() const { return m_composerDraft.value(); }
    QBindable<QString> bindableComposerDraft() const { return &m_composerDraft; }
    // A clarifying question is being worked out before the answer.
    bool clarifying() const { return m_clarifying.value(); }
    QBindable<bool> bindableClarifying() const { return &m_clarifying; }
    bool useConnectedAppsInPrompts() const { return m_useConnectedAppsInPrompts.value(); }
    QBindable<bool> bindableUseConnectedAppsInPrompts() const { return &m_useConnectedAppsInPrompts; }
    QString callGoal() const { return m_callGoal.value(); }
    QBindable<QString> bindableCallGoal() const { return &m_callGoal; }
    // The goal the copilot proposes; empty when none.
    QString suggestedGoal() const { return m_suggestedGoal.value(); }
    QBindable<QString> bindableSuggestedGoal() const { return &m_suggestedGoal; }
    bool socraticModeEnabled() const { return m_socraticModeEnabled.value(); }
    QBindable<bool> bindableSocraticModeEnabled() const { return &m_socraticModeEnabled; }
    // The next answer is to be given plainly although Socratic mode is on.
    bool socraticBrokenOut() const { return m_socraticBrokenOut.value(); }
    QBindable<bool> bindableSocraticBrokenOut() const { return &m_socraticBrokenOut; }
    QString socraticNotice() const { return m_socraticNotice.value(); }
    QBindable<QString> bindableSocraticNotice() const { return &m_socraticNotice; }
    // The call's blind-spot cards, oldest first.
    QList<Suggestion> suggestions() const { return m_suggestions.value(); }
    QBindable<QList<Suggestion>> bindableSuggestions() const { return &m_suggestions; }
    // The ids of the cards the user has not seen yet.
    QSet<QUuid> unseenSuggestionIDs() const { return m_unseenSuggestionIDs.value(); }
    QBindable<QSet<QUuid>> bindableUnseenSuggestionIDs() const { return &m_unseenSuggestionIDs; }
    int unseenSignalCount() const { return m_unseenSignalCount.value(); }
    QBindable<int> bindableUnseenSignalCount() const { return &m_unseenSignalCount; }
    // The cards are paused for this call.
    bool suggestionsSnoozed() const { return m_suggestionsSnoozed.value(); }
    QBindable<bool> bindableSuggestionsSnoozed() const { return &m_suggestionsSnoozed; }
    bool blindSpotsEnabled() const { return m_blindSpotsEnabled.value(); }
    QBindable<bool> bindableBlindSpotsEnabled() const { return &m_blindSpotsEnabled; }
    bool blindSpotScanInFlight() const { return m_blindSpotScanInFlight.value(); }
    QBindable<bool> bindableBlindSpotScanInFlight() const { return &m_blindSpotScanInFlight; }
    // Why the last scan failed; empty when it did not.
    QString blindSpotFailureMessage() const { return m_blindSpotFailureMessage.value(); }
    QBindable<QString> bindableBlindSpotFailureMessage() const { return &m_blindSpotFailureMessage; }
    // Why the live answer produced nothing; empty when it did not fail.
    QString answerFailureMessage() const { return m_answerFailureMessage.value(); }
    QBindable<QString> bindableAnswerFailureMessage() const { return &m_answerFailureMessage; }
    // Whether the failure strip offers its retry.
    bool canRetryAnswerFailure() const { return m_canRetryAnswerFailure.value(); }
    QBindable<bool> bindableCanRetryAnswerFailure() const { return &m_canRetryAnswerFailure; }
    // Follow-ups: the prompt dock's chips for the current call, from its last lines and history.
    QList<QuickPrompt> dockChips() const { return m_dockChips.value(); }
    QBindable<QList<QuickPrompt>> bindableDockChips() const { return &m_dockChips; }
    // Research retry: the connector being retried, and whether a connector step offers its retry.
    QString researchRetryProviderID() const { return m_researchRetryProviderID.value(); }
    QBindable<QString> bindableResearchRetryProviderID() const { return &m_researchRetryProviderID; }
    Q_INVOKABLE bool canRetryResearch(const QString &providerID) const;
    // The ask composer. A question is held back while its clarifying questions are open.
    bool hasPendingClarification() const { return m_hasPendingClarification.value(); }
    QBindable<bool> bindableHasPendingClarification() const { return &m_hasPendingClarification; }
    QList<ClarifyingQuestion> clarificationQuestions() const { return m_clarificationQuestions.value(); }
    QBindable<QList<ClarifyingQuestion>> bindableClarificationQuestions() const { return &m_clarificationQuestions; }
    DictationState dictationState() const { return m_dictationState.value(); }
    QBindable<DictationState> bindableDictationState() const { return &m_dictationState; }
    // During a recording: a dictation window is open over the call's own speech.
    bool callDictationOpen() const { return m_callDictationOpen.value(); }
    QBindable<bool> bindableCallDictationOpen() const { return &m_callDictationOpen; }
    // The composer's text as the view last gave it, with dictated text appended.
    QString composerText() const { return m_composerText.value(); }
    QBindable<QString> bindableComposerText() const { return &m_composerText; }
    // The custom prompt being created in the prompt editor.
    bool hasPromptDraft() const { return m_hasPromptDraft.value(); }
    QBindable<bool> bindableHasPromptDraft() const { return &m_hasPromptDraft; }
    PromptDraft promptDraft() const { return m_promptDraft.value(); }
    QBindable<PromptDraft> bindablePromptDraft() const { return &m_promptDraft; }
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
    // What the last commit wrote; empty when none.
    QString answerActionResult() const { return m_answerActionResult.value(); }
    QBindable<QString> bindableAnswerActionResult() const { return &m_answerActionResult; }
    // Each item of the last per-item commit and whether it was filed.
    QList<AnswerActionItemResult> answerActionItemResults() const { return m_answerActionItemResults.value(); }
    QBindable<QList<AnswerActionItemResult>> bindableAnswerActionItemResults() const
    {
        return &m_answerActionItemResults;
    }
    // On-demand fact check: running, its sheet shown, the last check's claims, its error (empty
    // when none) and what its web search did (none when it reported nothing).
    bool factChecking() const { return m_factChecking.value(); }
    QBindable<bool> bindableFactChecking() const { return &m_factChecking; }
    bool showFactCheck() const { return m_showFactCheck.value(); }
    QBindable<bool> bindableShowFactCheck() const { return &m_showFactCheck; }
    QList<FactClaim> factClaims() const { return m_factClaims.value(); }
    QBindable<QList<FactClaim>> bindableFactClaims() const { return &m_factClaims; }
    QString factCheckError() const { return m_factCheckError.value(); }
    QBindable<QString> bindableFactCheckError() const { return &m_factCheckError; }
    std::optional<FactCheckWebSearchOutcome> factCheckSearch() const { return m_factCheckSearch.value(); }
    QBindable<std::optional<FactCheckWebSearchOutcome>> bindableFactCheckSearch() const { return &m_factCheckSearch; }
    // Decision review and ledger edits: a drafted decision waits for the review sheet; a filed
    // one is open in the edit sheet.
    bool decisionReviewPending() const { return m_decisionReviewPending.value(); }
    QBindable<bool> bindableDecisionReviewPending() const { return &m_decisionReviewPending; }
    // The blank draft when no review waits.
    CapturedDecision decisionReviewDraft() const { return m_decisionReviewDraft.value(); }
    QBindable<CapturedDecision> bindableDecisionReviewDraft() const { return &m_decisionReviewDraft; }
    bool ledgerDecisionEditing() const { return m_ledgerDecisionEditing.value(); }
    QBindable<bool> bindableLedgerDecisionEditing() const { return &m_ledgerDecisionEditing; }
    LedgerDecision editingLedgerDecision() const { return m_editingLedgerDecision.value(); }
    QBindable<LedgerDecision> bindableEditingLedgerDecision() const { return &m_editingLedgerDecision; }
    bool ledgerEditSaving() const { return m_ledgerEditSaving.value(); }
    QBindable<bool> bindableLedgerEditSaving() const { return &m_ledgerEditSaving; }
    // Empty when the last save did not fail.
    QString ledgerEditError() const { return m_ledgerEditError.value(); }
    QBindable<QString> bindableLedgerEditError() const { return &m_ledgerEditError; }
    QList<LedgerDecision> ledgerDecisions() const { return m_ledgerDecisions.value(); }
    QBindable<QList<LedgerDecision>> bindableLedgerDecisions() const { return &m_ledgerDecisions; }
    QList<LedgerDecision> locallyCapturedDecisions() const { return m_locallyCapturedDecisions.value(); }
    QBindable<QList<LedgerDecision>> bindableLocallyCapturedDecisions() const { return &m_locallyCapturedDecisions; }
    bool ledgerLoading() const { return m_ledgerLoading.value(); }
    QBindable<bool> bindableLedgerLoading() const { return &m_ledgerLoading; }
    bool hasAnswerContent() const { return m_hasAnswerContent.value(); }
    QBindable<bool> bindableHasAnswerContent() const { return &m_hasAnswerContent; }
    QString clipboardText() const { return m_clipboardText.value(); }
    QBindable<QString> bindableClipboardText() const { return &m_clipboardText; }
    bool canExportAnswer() const { return m_canExportAnswer.value(); }
    QBindable<bool> bindableCanExportAnswer() const { return &m_canExportAnswer; }
    QList<GoogleFileExportProposal> spreadsheetProposals() const { return m_spreadsheetProposals.value(); }
    QBindable<QList<GoogleFileExportProposal>> bindableSpreadsheetProposals() const { return &m_spreadsheetProposals; }
    QString pendingSpreadsheetSummary() const { return m_pendingSpreadsheetSummary.value(); }
    QBindable<QString> bindablePendingSpreadsheetSummary() const { return &m_pendingSpreadsheetSummary; }
    QString lastCreatedSpreadsheetTitle() const { return m_lastCreatedSpreadsheetTitle.value(); }
    QBindable<QString> bindableLastCreatedSpreadsheetTitle() const { return &m_lastCreatedSpreadsheetTitle; }
    // The live answer's controls first, then each archived exchange's, oldest first.
    QList<AnswerRefineControls> refineControls() const { return m_refineControls.value(); }
    QBindable<QList<AnswerRefineControls>> bindableRefineControls() const { return &m_refineControls; }
    // Socratic mode will ask back rather than answer the next typed question.
    bool socraticWillWithhold() const { return m_socraticWillWithhold.value(); }
    QBindable<bool> bindableSocraticWillWithhold() const { return &m_socraticWillWithhold; }
    int socraticRemainingExchanges() const { return m_socraticRemainingExchanges.value(); }
    QBindable<int> bindableSocraticRemainingExchanges() const { return &m_socraticRemainingExchanges; }

public Q_SLOTS:
    // The user's edit of the call goal.
    void setCallGoal(const QString &goal);
    // Stored and persisted by the store.
    void setUseConnectedAppsInPrompts(bool enabled);
    // A card still listed is marked seen; see the store for the rest.
    void askSuggestion(const Suggestion &suggestion);
    void dismissSuggestion(const QUuid &id);
    // The command palette, where the user asks without leaving the call.
    void openCommandPalette();
    // The failure strip's retry; nothing when the store refuses it.
    void retryAnswerFailure();
    // Repeats one connector's research for the live answer; nothing when the store refuses it.
    void retryResearch(const QString &providerID);
    void recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID);

    // The ask composer.
    void ask(const QString &text);
    void resolveClarification(const QList<ClarificationAnswer> &answers);
    void skipClarification();
    // The view keeps the facade's copy of its text current, so dictation appends to what is shown.
    void setComposerText(const QString &text);
    void toggleDictation();
    void beginNewPrompt();
    void beginPromptFromText(const QString &text);
    void saveCustomPrompt(const QuickPrompt &prompt);
    void deleteCustomPrompt(const QString &id);
    void deleteExchange(const QUuid &id);
    // Saves the live answer as a Word file; dropped while another document export runs.
    void exportAnswerAsWordFile();
    // The live answer as a new Google Doc or Notion page; each opens in the browser when made.
    void exportAnswerToGoogleDoc();
    void exportAnswerToNotion();
    // The spreadsheet export: a proposal to confirm, the confirmation sheet's Create and Cancel,
    // and the undo of the last spreadsheet created.
    void prepareSpreadsheetExport(const GoogleFileExportProposal &proposal);
    void confirmSpreadsheetExport();
    void cancelSpreadsheetExport();
    void undoLastSpreadsheetExport();
    // Answer actions: an offer tapped, the confirm sheet's Create (the edited fields and the items
    // left ticked) and its dismissal.
    void prepareAnswerAction(const AnswerActionPlanner::Action &action);
    void confirmAnswerAction(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &keptItems);
    void cancelAnswerAction();
    // On-demand fact check of the whole conversation, with or without a web search.
    void runFactCheck(bool searchWeb);
    // Decision review and ledger edits: the pin's request, the review sheet's two answers (a sheet
    // closed any other way dismisses) and the edit sheet's save.
    void logDecision();
    void fileReviewedDecision(const CapturedDecision &decision);
    void dismissDecisionReview();
    // Reads the team's ledger again; a quiet read says nothing when it fails.
    void refreshLedger(bool quiet);
    void saveLedgerDecisionEdit(const QString &id, const QString &title, const std::optional<QString> &statement,
        const QString &status, const std::optional<QString> &rationale);
    // Refinement of the live answer (a null id) or of an archived exchange.
    void condenseAnswer(const QUuid &exchangeID);
    void elaborateAnswer(const QUuid &exchangeID);
    void revertAnswerRefine(const QUuid &exchangeID);

Q_SIGNALS:
    // An answer ended (answered, failed, cancelled or superseded); emitted after the properties
    // show the ended answer.
    void answerFinished(const QUuid &answerID, AnswerStatus status);
    // Something asks the copilot pane to put keyboard focus in its prompt box.
    void promptFocusRequested();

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
    void customPromptsChanged();
    void followUpPromptsChanged();
    void composerDraftChanged();
    void clarifyingChanged();
    void useConnectedAppsInPromptsChanged();
    void callGoalChanged();
    void suggestedGoalChanged();
    void socraticModeEnabledChanged();
    void socraticBrokenOutChanged();
    void socraticNoticeChanged();
    void suggestionsChanged();
    void unseenSuggestionIDsChanged();
    void unseenSignalCountChanged();
    void suggestionsSnoozedChanged();
    void blindSpotsEnabledChanged();
    void blindSpotScanInFlightChanged();
    void blindSpotFailureMessageChanged();
    void answerFailureMessageChanged();
    void canRetryAnswerFailureChanged();
    // Follow-ups
    void dockChipsChanged();
    void researchRetryProviderIDChanged();
    void hasPendingClarificationChanged();
    void clarificationQuestionsChanged();
    void dictationStateChanged();
    void callDictationOpenChanged();
    void composerTextChanged();
    void hasPromptDraftChanged();
    void promptDraftChanged();
    void answerActionsChanged();
    void answerActionGroupTitleChanged();
    void hasStagedAnswerActionChanged();
    void stagedAnswerActionChanged();
    void isCommittingAnswerActionChanged();
    void answerActionResultChanged();
    void answerActionItemResultsChanged();
    void factCheckingChanged();
    void showFactCheckChanged();
    void factClaimsChanged();
    void factCheckErrorChanged();
    void factCheckSearchChanged();
    void decisionReviewPendingChanged();
    void decisionReviewDraftChanged();
    void ledgerDecisionEditingChanged();
    void editingLedgerDecisionChanged();
    void ledgerEditSavingChanged();
    void ledgerEditErrorChanged();
    void ledgerDecisionsChanged();
    void locallyCapturedDecisionsChanged();
    void ledgerLoadingChanged();
    void hasAnswerContentChanged();
    void clipboardTextChanged();
    void canExportAnswerChanged();
    void spreadsheetProposalsChanged();
    void pendingSpreadsheetSummaryChanged();
    void lastCreatedSpreadsheetTitleChanged();
    void refineControlsChanged();
    void socraticWillWithholdChanged();
    void socraticRemainingExchangesChanged();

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

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    std::optional<Ending> m_lastEnding;
    bool m_sawStreaming = false;
    int m_focusToken = 0;
    bool m_announcesEvents = false;

    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_answer, &AssistantFacade::answerChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_answerPrompt, &AssistantFacade::answerPromptChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QString, m_submittedPromptPreview, &AssistantFacade::submittedPromptPreviewChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QUuid, m_answerID, &AssistantFacade::answerIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, AnswerStatus, m_answerStatus, AnswerStatus::none, &AssistantFacade::answerStatusChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_isStreaming, false, &AssistantFacade::isStreamingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_stage, &AssistantFacade::stageChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QDateTime, m_answerStartedAt, &AssistantFacade::answerStartedAtChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QDateTime, m_answerCompletedAt, &AssistantFacade::answerCompletedAtChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_answerModelID, &AssistantFacade::answerModelIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QList<WorkflowStep>, m_workflowSteps, &AssistantFacade::workflowStepsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QList<AIExchange>, m_history, &AssistantFacade::historyChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QList<QuickPrompt>, m_customPrompts, &AssistantFacade::customPromptsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QList<QuickPrompt>, m_followUpPrompts, &AssistantFacade::followUpPromptsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_composerDraft, &AssistantFacade::composerDraftChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_clarifying, false, &AssistantFacade::clarifyingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_useConnectedAppsInPrompts, false, &AssistantFacade::useConnectedAppsInPromptsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_callGoal, &AssistantFacade::callGoalChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_suggestedGoal, &AssistantFacade::suggestedGoalChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_socraticModeEnabled, false, &AssistantFacade::socraticModeEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_socraticBrokenOut, false, &AssistantFacade::socraticBrokenOutChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_socraticNotice, &AssistantFacade::socraticNoticeChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QList<Suggestion>, m_suggestions, &AssistantFacade::suggestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QSet<QUuid>, m_unseenSuggestionIDs, &AssistantFacade::unseenSuggestionIDsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, int, m_unseenSignalCount, 0, &AssistantFacade::unseenSignalCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_suggestionsSnoozed, false, &AssistantFacade::suggestionsSnoozedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_blindSpotsEnabled, false, &AssistantFacade::blindSpotsEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_blindSpotScanInFlight, false, &AssistantFacade::blindSpotScanInFlightChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QString, m_blindSpotFailureMessage, &AssistantFacade::blindSpotFailureMessageChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QString, m_answerFailureMessage, &AssistantFacade::answerFailureMessageChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, bool, m_canRetryAnswerFailure, &AssistantFacade::canRetryAnswerFailureChanged)
    // Follow-ups
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QList<QuickPrompt>, m_dockChips, &AssistantFacade::dockChipsChanged)
    std::shared_ptr<void> m_transcriptListening;
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QString, m_researchRetryProviderID, &AssistantFacade::researchRetryProviderIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_hasPendingClarification, false, &AssistantFacade::hasPendingClarificationChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QList<ClarifyingQuestion>, m_clarificationQuestions,
        &AssistantFacade::clarificationQuestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AssistantFacade, DictationState, m_dictationState, DictationState::idle,
        &AssistantFacade::dictationStateChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_callDictationOpen, false, &AssistantFacade::callDictationOpenChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_composerText, &AssistantFacade::composerTextChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_hasPromptDraft, false, &AssistantFacade::hasPromptDraftChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, PromptDraft, m_promptDraft, &AssistantFacade::promptDraftChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QList<AnswerActionPlanner::Action>, m_answerActions, &AssistantFacade::answerActionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QString, m_answerActionGroupTitle, &AssistantFacade::answerActionGroupTitleChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_hasStagedAnswerAction, false, &AssistantFacade::hasStagedAnswerActionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, StagedAnswerAction, m_stagedAnswerAction, &AssistantFacade::stagedAnswerActionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_isCommittingAnswerAction, false, &AssistantFacade::isCommittingAnswerActionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QString, m_answerActionResult, &AssistantFacade::answerActionResultChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QList<AnswerActionItemResult>, m_answerActionItemResults,
        &AssistantFacade::answerActionItemResultsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_factChecking, false, &AssistantFacade::factCheckingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_showFactCheck, false, &AssistantFacade::showFactCheckChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QList<FactClaim>, m_factClaims, &AssistantFacade::factClaimsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_factCheckError, &AssistantFacade::factCheckErrorChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, std::optional<FactCheckWebSearchOutcome>, m_factCheckSearch,
        &AssistantFacade::factCheckSearchChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_decisionReviewPending, false, &AssistantFacade::decisionReviewPendingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, CapturedDecision, m_decisionReviewDraft, &AssistantFacade::decisionReviewDraftChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_ledgerDecisionEditing, false, &AssistantFacade::ledgerDecisionEditingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, LedgerDecision, m_editingLedgerDecision, &AssistantFacade::editingLedgerDecisionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_ledgerEditSaving, false, &AssistantFacade::ledgerEditSavingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_ledgerEditError, &AssistantFacade::ledgerEditErrorChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QList<LedgerDecision>, m_ledgerDecisions, &AssistantFacade::ledgerDecisionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QList<LedgerDecision>, m_locallyCapturedDecisions,
        &AssistantFacade::locallyCapturedDecisionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_ledgerLoading, false, &AssistantFacade::ledgerLoadingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_hasAnswerContent, false, &AssistantFacade::hasAnswerContentChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QString, m_clipboardText, &AssistantFacade::clipboardTextChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_canExportAnswer, false, &AssistantFacade::canExportAnswerChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AssistantFacade, QList<GoogleFileExportProposal>, m_spreadsheetProposals,
        &AssistantFacade::spreadsheetProposalsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QString, m_pendingSpreadsheetSummary, &AssistantFacade::pendingSpreadsheetSummaryChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QString, m_lastCreatedSpreadsheetTitle, &AssistantFacade::lastCreatedSpreadsheetTitleChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AssistantFacade, QList<AnswerRefineControls>, m_refineControls, &AssistantFacade::refineControlsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, bool, m_socraticWillWithhold, false, &AssistantFacade::socraticWillWithholdChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AssistantFacade, int, m_socraticRemainingExchanges, 0, &AssistantFacade::socraticRemainingExchangesChanged)
};

} // namespace velmora
