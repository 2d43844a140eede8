#pragma once

// The store's assistant, copilot and live-watch fields. Published fields are QProperty members;
// the rest are plain. Settings mirrors get their launch values from
// AppState::loadLiveWatchSwitchesAtLaunch() and its siblings, in the constructor's order.

#include "AppStateNavigation.h"
#include "AppStateRecords.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/PromptActivityTracker.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/AI/AnswerRefine.h"
#include "Models/AI/AnswerStyle.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/AI/PromptDraft.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/AIExchange.h"
#include "Models/CallAgenda.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/CallTheme.h"
#include "Models/ClarifyingQuestion.h"
#include "Models/FactClaim.h"
#include "Models/GroundingSourceRead.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/PromptActivitySnapshot.h"
#include "Models/PromptWorkflow.h"
#include "Models/QuickPrompt.h"
#include "Models/RecordingContext.h"
#include "Models/SavedFollowUp.h"
#include "Models/StructuredArtifact.h"
#include "Models/Suggestion.h"
#include "Models/WorkflowStep.h"
#include "Platform/Async/Task.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace velmora {

// Declared with their types by the subsystems that define them (not here yet):
// assistantFailure, promptResearchSession, linkedDocumentGroundingGaps, pendingDecisionReview,
// decisionReviewContinuation, opportunityAppChecks, blindSpotPen, blindSpotLastProviderAttempts,
// factCheckSearch, the research hand-off of lastAssistantRun. The store's collaborators (llm,
// usesDefaultLLM, bgQueue, answerActionDispatcher, decisionLedgerReader and the live-watch
// providers) are kept with construction.
struct AppStateAssistantState
{
    // Inputs of the last prompt run, kept for retry.
    struct AssistantRunInputs
    {
        QString prompt;
        QList<QByteArray> images;
        std::optional<QString> skillID;
        std::optional<QString> echo;
        QUuid callID;
        appstate::AccountOperationContext account;
    };

    // Inputs of the last decision-capture run, kept for retry.
    struct LogDecisionRunInputs
    {
        std::optional<QString> originatingPrompt;
        QUuid callID;
        appstate::AccountOperationContext account;
    };

    // One recent grounding result by query key.
    struct GroundingCacheEntry
    {
        QDateTime at;
        QList<GroundingSnippet> snippets;
        GroundingReadState ledgerRead = GroundingReadState::notRead;
        QList<GroundingSourceRead> connectorReads;
    };

    // --- Current answer and assistant history ---
    QProperty<QString> aiResponse;
    QProperty<QString> aiResponsePrompt;
    QProperty<std::optional<QString>> submittedPromptPreview;
    QProperty<std::optional<QUuid>> aiResponseID;
    QProperty<std::optional<QString>> aiResponsePromptID;
    QProperty<std::optional<QString>> aiResponseEcho;
    QProperty<std::optional<QDateTime>> aiResponseStartedAt;
    QProperty<std::optional<QDateTime>> aiResponseCompletedAt;
    QProperty<std::optional<AIExchangeStatus>> aiResponseStatus;
    QProperty<std::optional<QString>> aiResponseModelID;
    QProperty<std::optional<QString>> aiResponseExportTitle;
    // Observed: a new trace when it turns on, the trace finished when it turns off.
    QProperty<bool> aiStreaming { false };
    QProperty<std::optional<QString>> aiStage;
    std::optional<AnyTaskHandle> aiTask;
    int aiRunGeneration = 0;
    std::optional<AssistantRunInputs> lastAssistantRun;
    std::optional<LogDecisionRunInputs> lastLogDecisionRun;
    QProperty<std::optional<StructuredArtifact>> lastStructuredArtifact;
    QProperty<QList<AIExchange>> aiHistory;
    QProperty<QList<AIExchange>> aiExchangeEvidence;
    QProperty<AnswerStyle> answerStyle { AnswerStyle::standard };
    QProperty<bool> fullContextRequested { false };
    QProperty<CopilotTab> copilotTab { CopilotTab::chat };

    // --- Answer trace and research ---
    QProperty<QList<WorkflowStep>> workflowSteps;
    int stepSeq = 0;
    bool workflowTracePreplanned = false;
    QProperty<std::optional<PromptActivitySnapshot>> promptActivity;
    PromptActivityTracker promptActivityTracker;
    // The answer id and run generation the trace belongs to.
    std::optional<std::pair<QUuid, int>> promptActivityOwner;
    std::function<bool()> promptResearchRetryIsCurrent;
    std::optional<AnyTaskHandle> promptResearchRetryTask;
    QProperty<std::optional<QString>> promptResearchRetryProviderID;
    QProperty<QHash<QString, PromptWorkflow>> designedPromptWorkflows;
    QProperty<QHash<QString, QList<WorkflowApp>>> promptWorkflowSources;
    std::optional<QPropertyNotifier> mcpCapabilityObservation;
    QProperty<bool> hasResearchEvidenceForThisCall { false };
    QProperty<bool> researchIsRunning { false };

    // --- Clarification and composer ---
    QProperty<std::optional<PendingClarification>> pendingClarification;
    QProperty<bool> clarifying { false };
    std::optional<AnyTaskHandle> clarifyingTask;
    QProperty<QString> askDraft;
    QProperty<std::optional<QString>> composerDraft;
    QProperty<int> composerFocusToken { 0 };
    QProperty<QString> selectedTranscriptQuote;
    QProperty<std::optional<QDateTime>> dictationWindowStart;
    QProperty<std::optional<PromptDraft>> promptDraft;
    QProperty<QList<Attachment>> pendingImages;
    QProperty<bool> attaching { false };
    QProperty<QList<QuickPrompt>> customPrompts; // Config::customPrompts at launch
    QProperty<QList<QuickPrompt>> followUpPrompts;
    QList<QuickPrompt> carriedFollowUpPrompts;
    std::optional<AnyTaskHandle> followUpTask;

    // --- Model access and grounding ---
    // Observed: written back to Config::selectedModelID.
    QProperty<QString> selectedModelID;
    // The connector manager, held weakly; none until the app entry hands it in (AppState::setMCP).
    QPointer<MCPConnectionManager> mcp;
    // Change through AppState::setUseConnectedAppsInPrompts, which persists it.
    QProperty<bool> useConnectedAppsInPrompts { false };
    // Observed: written back to "grounding.ledger".
    QProperty<bool> groundLedger { false };
    QProperty<QSet<QString>> mutedAppIDs; // "apps.muted" at launch
    QHash<QString, GroundingCacheEntry> groundingCache;
    QProperty<std::optional<GroundingReadState>> ledgerGroundingGap;
    QProperty<QList<GroundingSourceRead>> connectorGroundingGaps;
    quint64 syntheticCallReplayGroundingRevision = 0;

    // --- Answer refinement, actions and exports ---
    QProperty<std::optional<AnswerRefine::Target>> refiningTarget;
    QProperty<QHash<AnswerRefine::Target, appstate::RefineUndo>> refineUndo;
    std::optional<AnyTaskHandle> refineTask;
    quint64 refineRunRevision = 0;
    QProperty<QList<AnswerActionPlanner::Action>> answerActions;
    QProperty<std::optional<appstate::PendingAnswerAction>> pendingAnswerAction;
    QProperty<std::optional<QString>> runningAnswerAction;
    QProperty<std::optional<QString>> answerActionResult;
    quint64 answerActionRunRevision = 0;
    QHash<QString, QHash<QString, QString>> proposedArguments;
    std::optional<AnyTaskHandle> answerProposalTask;
    QProperty<std::optional<appstate::DocumentExport>> runningDocumentExport;

    // --- Socratic mode ---
    // Observed: a change resets the exchange count and the broken-out flag.
    QProperty<bool> socraticModeEnabled { false };
    QProperty<int> socraticExchanges { 0 };
    QProperty<bool> socraticBrokenOut { false };
    QProperty<std::optional<QString>> socraticNotice;

    // --- Decisions ledger, review and follow-up artefacts ---
    QProperty<QList<LedgerDecision>> ledgerDecisions;
    QProperty<GroundingReadState> ledgerReadState { GroundingReadState::notRead };
    QProperty<bool> ledgerLoading { false };
    quint64 ledgerRefreshRevision = 0;
    QProperty<QList<LedgerDecision>> locallyCapturedDecisions;
    QSet<QString> decisionIDsFiledThisCall;
    QProperty<std::optional<LedgerDecision>> editingLedgerDecision;
    QProperty<bool> ledgerEditSaving { false };
    QProperty<std::optional<QString>> ledgerEditError;
    QProperty<QHash<QString, QStringList>> efficiencyFieldOrder;
    QProperty<std::optional<SavedFollowUp>> efficiencyFollowUp;
    QProperty<std::optional<QStringList>> sessionOpenQuestions;

    // --- Call framing ---
    // Change through AppState::setCallGoal, which keeps goalWasProposed honest.
    QProperty<QString> callGoal;
    QProperty<std::optional<QString>> suggestedGoal;
    QProperty<bool> goalWasProposed { false };
    bool isApplyingProposedGoal = false;
    std::optional<AnyTaskHandle> goalSuggestTask;
    QProperty<RecordingContextSelection> recordingContextSelection { RecordingContextSelection(
        RecordingContextSelection::Mode::meeting) };
    QProperty<RecordingContextKind> detectedRecordingContext { RecordingContextKind::meeting };
    QProperty<bool> hasDetectedRecordingContext { false };
    QProperty<bool> hasChosenRecordingContext { false };
    QProperty<QStringList> counterpartRoles;
    // Observed: written back to "skills.userRole" (removed when none).
    QProperty<std::optional<QString>> userRoleID;
    // Observed: written back to "skills.userCustomRole".
    QProperty<QString> userCustomRole;
    QProperty<std::optional<QString>> roleDraft;
    QProperty<std::optional<CallTheme>> callThemeOverride;
    std::optional<std::pair<QString, CallTheme>> heldCallThemeInference;
    QProperty<CallAnalysisProfile> callAnalysisProfile;
    QProperty<quint64> callAnalysisProfileRevision { 0 };
    QProperty<std::optional<QString>> opportunityStatusMessage;
    QProperty<bool> opportunityIsRunning { false };

    // --- Blind-spot cards ---
    QProperty<QList<Suggestion>> suggestions;
    QProperty<SignalSeenLedger> signalLedger;
    QSet<QString> dismissedSuggestionTitles;
    QProperty<bool> suggestionsSnoozedThisCall { false };
    QProperty<bool> blindSpotsEnabled { false }; // Config::brainstormEnabled at launch
    QProperty<bool> blindSpotLoopRunning { false };
    QProperty<bool> blindSpotScanInFlight { false };
    QProperty<std::optional<QString>> blindSpotFailureMessage;
    QProperty<std::optional<QDateTime>> lastEmptyBlindSpotScanAt;
    std::optional<AnyTaskHandle> brainstormTask;
    std::optional<AnyTaskHandle> blindSpotRefreshDebounce;
    int blindSpotGeneration = 0;
    std::optional<int> blindSpotActiveAttemptGeneration;
    std::optional<QUuid> blindSpotActiveAttemptSessionID;
    bool blindSpotRefreshRequested = false;
    bool blindSpotManualScanRequested = false;
    bool blindSpotProfileRefreshPending = false;
    bool blindSpotScheduleRefreshRequested = false;
    std::optional<QString> blindSpotPendingProbeQuery;
    int blindSpotCycleEvaluations = 0;
    int blindSpotAttempts = 0;
    int blindSpotSuccesses = 0;
    int blindSpotEmptyResults = 0;
    int blindSpotFailures = 0;
    std::optional<double> blindSpotLastStartedAt;
    std::optional<double> blindSpotLastCompletedAt;
    std::optional<double> blindSpotLastSuccessAt;
    std::optional<double> blindSpotLastFailureAt;
    std::optional<QString> blindSpotLastAttemptID;
    std::optional<QString> blindSpotLastBackendCorrelationID;
    std::optional<QString> blindSpotLastOutcome;
    std::optional<QString> blindSpotLastProvider;
    std::optional<QString> blindSpotLastModel;
    QStringList blindSpotLastProbeIDs;
    std::optional<int> blindSpotLastResultCount;
    std::optional<int> blindSpotLastProviderLatencyMs;
    std::optional<int> blindSpotLastProviderAttemptCount;
    bool blindSpotLastGrounded = false;
    std::optional<bool> blindSpotLastCacheHit;
    std::optional<QString> syntheticBlindSpotTraceGoal;
    std::optional<appstate::BlindSpotDevTrace> lastSyntheticBlindSpotTrace;

    // --- Fact checks, agenda, rhetoric, facilitation, digest and title ---
    QProperty<bool> liveFactCheckingEnabled { false }; // Config::factCheckDuringCallsEnabled at launch
    QProperty<bool> factChecking { false };
    QProperty<QList<FactClaim>> factClaims;
    QProperty<bool> showFactCheck { false };
    QProperty<std::optional<QString>> factCheckError;
    std::optional<AnyTaskHandle> factCheckLoopTask;
    QProperty<bool> agendaCheckingEnabled { false }; // Config::agendaCheckerEnabled at launch
    std::optional<AnyTaskHandle> agendaTask;
    QProperty<CallAgenda> callAgenda;
    QProperty<bool> rhetoricWatchEnabled { false }; // Config::rhetoricDuringCallsEnabled at launch
    QProperty<QString> rhetoricNote;
    std::optional<AnyTaskHandle> rhetoricLoopTask;
    QProperty<bool> facilitationWatchEnabled { false }; // Config::facilitationDuringCallsEnabled at launch
    QProperty<QString> facilitationNote;
    std::optional<AnyTaskHandle> facilitationLoopTask;
    QString callDigest;
    int digestedEntryCount = 0;
    std::optional<AnyTaskHandle> digestTask;
    QProperty<QString> meetingTitle;
    QProperty<std::optional<QString>> suggestedMeetingTitle;
    std::optional<AnyTaskHandle> titleSuggestTask;

    // --- Injection points for tests; none in normal runs ---
    // Awaited before past-call history is read by the goal suggestion, the blind-spot loop, the
    // fact-check watch and the follow-ups.
    std::function<QCoro::Task<void>(QString)> meetingHistoryBeforeProvider;
    std::optional<quint64> goalSuggestionDelayNanosecondsForTesting;
    std::optional<quint64> factCheckDelayNanosecondsForTesting;
};

} // namespace velmora
