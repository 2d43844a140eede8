#pragma once

// The store's assistant, copilot and live-watch fields. Published fields are StoreProperty
// members (read-only outside the store); the rest are plain. Settings mirrors get their launch
// values from the store's launch loads, in the constructor's order; the live watches' switches are
// the LiveWatches area's.

#include "AppStateRecords.h"
#include "Config/LLMModel.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/AI/AnswerStyle.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AI/BlindSpotResearchHandoff.h"
#include "Models/AI/PromptDraft.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/AIExchange.h"
#include "Models/AppNavigation.h"
#include "Models/CallAgenda.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/CallTheme.h"
#include "Models/ClarifyingQuestion.h"
#include "Models/GroundingRound.h"
#include "Models/GroundingSourceRead.h"
#include "Models/Integrations/GoogleLinkedDocuments.h"
#include "Models/Integrations/MicrosoftService.h"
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
#include "StoreProperty.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

namespace StructuredButtonService {
enum class Kind;
}
class PromptResearchSession;
class TranscriptEntry;

// Declared with their types by the subsystems that define them (not here yet):
// opportunityAppChecks, blindSpotPen, blindSpotLastProviderAttempts. The store's collaborators (llm, usesDefaultLLM,
// bgQueue, answerActionDispatcher, decisionLedgerReader and the live-watch providers) are kept with construction.
class AppState;

struct AppStateAssistantState
{
    // Inputs of the last prompt run, kept for retry.
    struct AssistantRunInputs
    {
        QString prompt;
        QList<QByteArray> images;
        std::optional<QString> skillID;
        std::optional<QString> promptID;
        std::optional<QString> echo;
        std::optional<BlindSpotResearchHandoff> handoff;
        QUuid callID;
        appstate::AccountOperationContext account;
    };

    // --- Assistant history (the live answer itself is the LiveAnswer area) ---
    // Why the live answer produced nothing, and how it may be retried; none when it did not fail.
    appstate::StoreProperty<std::optional<AssistantFailure>> assistantFailure;
    std::optional<AssistantRunInputs> lastAssistantRun;
    appstate::StoreProperty<QList<AIExchange>> aiHistory;
    appstate::StoreProperty<QList<AIExchange>> aiExchangeEvidence;
    appstate::StoreProperty<AnswerStyle> answerStyle { AnswerStyle::standard };
    appstate::StoreProperty<bool> fullContextRequested { false };

    // --- Answer research (the trace is the LiveAnswer area's) ---
    appstate::StoreProperty<QHash<QString, PromptWorkflow>> designedPromptWorkflows;
    appstate::StoreProperty<QHash<QString, QList<WorkflowApp>>> promptWorkflowSources;
    appstate::StoreProperty<bool> hasResearchEvidenceForThisCall { false };
    appstate::StoreProperty<bool> researchIsRunning { false };

    // --- Clarification and composer ---
    appstate::StoreProperty<QString> askDraft;
    appstate::StoreProperty<bool> attaching { false };

    // --- Model access and grounding ---
    // Observed: written back to Config::selectedModelID.
    appstate::StoreProperty<QString> selectedModelID;
    // The connector manager, held weakly; none until the app entry hands it in (AssistantSettings::setMCP).
    QPointer<MCPConnectionManager> mcp;
    // Change through AssistantSettings::setUseConnectedAppsInPrompts, which persists it.
    appstate::StoreProperty<bool> useConnectedAppsInPrompts { false };
    // Observed: written back to "grounding.ledger".
    appstate::StoreProperty<bool> groundLedger { false };
    appstate::StoreProperty<QSet<QString>> mutedAppIDs; // "apps.muted" at launch
    quint64 syntheticCallReplayGroundingRevision = 0;

    // --- Socratic mode ---
    // Observed: a change resets the exchange count and the broken-out flag.
    appstate::StoreProperty<bool> socraticModeEnabled { false };
    appstate::StoreProperty<int> socraticExchanges { 0 };
    appstate::StoreProperty<bool> socraticBrokenOut { false };
    appstate::StoreProperty<std::optional<QString>> socraticNotice;

    // --- Follow-up artefacts (the decisions ledger is the DecisionLedger area) ---
    appstate::StoreProperty<std::optional<SavedFollowUp>> efficiencyFollowUp;
    appstate::StoreProperty<std::optional<QStringList>> sessionOpenQuestions;

    // --- Call framing ---
    // The goal the call works to: the user's, else the meeting's title, else the proposed one.
    QString effectiveCallGoal() const;
    // The pinned theme, else the one the goal and `transcript` suggest, holding the last
    // inference for the same goal unless another theme clearly wins (reading updates the hold).
    CallTheme activeCallTheme(const QList<TranscriptEntry> &transcript) const;
    // The words that picked the inferred theme; none for a pinned one.
    QStringList activeCallThemeSignals(const QList<TranscriptEntry> &transcript) const;
    // Change through LiveWatches::setCallGoal, which keeps goalWasProposed honest.
    appstate::StoreProperty<QString> callGoal;
    appstate::StoreProperty<std::optional<QString>> suggestedGoal;
    appstate::StoreProperty<bool> goalWasProposed { false };
    bool isApplyingProposedGoal = false;
    appstate::StoreProperty<RecordingContextSelection> recordingContextSelection { RecordingContextSelection(
        RecordingContextSelection::Mode::meeting) };
    appstate::StoreProperty<RecordingContextKind> detectedRecordingContext { RecordingContextKind::meeting };
    appstate::StoreProperty<bool> hasChosenRecordingContext { false };
    appstate::StoreProperty<QStringList> counterpartRoles;
    // Observed: written back to "skills.userRole" (removed when none).
    appstate::StoreProperty<std::optional<QString>> userRoleID;
    // Observed: written back to "skills.userCustomRole".
    appstate::StoreProperty<QString> userCustomRole;
    appstate::StoreProperty<std::optional<QString>> roleDraft;
    appstate::StoreProperty<std::optional<CallTheme>> callThemeOverride;
    mutable std::optional<std::pair<QString, CallTheme>> heldCallThemeInference;
    appstate::StoreProperty<quint64> callAnalysisProfileRevision { 0 };
    appstate::StoreProperty<std::optional<QString>> opportunityStatusMessage;
    appstate::StoreProperty<bool> opportunityIsRunning { false };

    // --- Blind-spot cards ---
    appstate::StoreProperty<QList<Suggestion>> suggestions;
    appstate::StoreProperty<SignalSeenLedger> signalLedger;
    appstate::StoreProperty<bool> suggestionsSnoozedThisCall { false };
    appstate::StoreProperty<bool> blindSpotLoopRunning { false };
    appstate::StoreProperty<bool> blindSpotScanInFlight { false };
    appstate::StoreProperty<std::optional<QString>> blindSpotFailureMessage;
    appstate::StoreProperty<std::optional<QDateTime>> lastEmptyBlindSpotScanAt;
    std::optional<AnyTaskHandle> brainstormTask;
    std::optional<AnyTaskHandle> blindSpotRefreshDebounce;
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

    // --- Fact checks, agenda, rhetoric, facilitation, digest and title (the on-demand check is the
    // FactCheck area, the watches' switches the LiveWatches area's) ---
    std::optional<AnyTaskHandle> factCheckLoopTask;
    std::optional<AnyTaskHandle> agendaTask;
    appstate::StoreProperty<CallAgenda> callAgenda;
    appstate::StoreProperty<QString> rhetoricNote;
    std::optional<AnyTaskHandle> rhetoricLoopTask;
    appstate::StoreProperty<QString> facilitationNote;
    std::optional<AnyTaskHandle> facilitationLoopTask;
    QString callDigest;
    int digestedEntryCount = 0;
    std::optional<AnyTaskHandle> digestTask;
    appstate::StoreProperty<QString> meetingTitle;
    appstate::StoreProperty<std::optional<QString>> suggestedMeetingTitle;

    // --- Structured buttons and follow-ups ---
};

} // namespace velmora
