// What the fact check reaches of the store: the live answer it runs as, the account, the model
// lease and gateway, the store's pieces of an answer run (research session, context, workflow
// plan, grounding pass, trace and failure strip), and for the live check the store's sleeper, the
// background queue, the recording, the transcript and the workspace and history leases.

#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"

#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "Config/Config.h"

namespace velmora {

// Gives the fact check its way into the store: the live answer, the account and model leases, the
// steps of an answer run and the readings the live check needs. Most entries are thin callbacks
// that forward to the area owning the state, so the fact check holds no copy of that state. The
// callbacks read the store when they are called, not when the context is built, so two calls in
// one run can give different results. They capture the bare store pointer, so the store must
// outlive the context and whatever still holds its callbacks.
appstate::FactCheckContext AppState::factCheckContext()
{
    // Designated initializers must follow the declaration order of the fields, so a new entry goes
    // where its field stands in FactCheckContext. Among the readings below, isRecording is true
    // for the recording status alone: a starting or paused call gives false.
    return appstate::FactCheckContext {
        .liveAnswer = *m_liveAnswer,
        .route = *m_route,
        .assistant = assistant(),
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .provider = m_dependencies.factCheckProvider,
        .captureAccount = [this](bool includeMCP) { return m_accountScope->captureOperationContext(includeMCP); },
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &account, bool requireGroundingScope) {
                // The caller decides for each check whether the grounding scope is required as
                // well; the flag is passed on unchanged.
                return m_accountScope->operationContextIsCurrent(account, requireGroundingScope);
            },
        .makeResearchSession
        = [this](const QString &question,
              const QString &promptID) { return m_research->makePromptResearchSession(question, promptID); },
        .setResearchSession
        = [this](std::shared_ptr<PromptResearchSession> session) { m_research->setSession(std::move(session)); },
        .beginAnswer =
            [this](const QString &question, const QString &promptID, const QDateTime &at,
                const QString &modelSelectionID) {
                // The running answer must be closed before the new one begins, or the new one
                // would be the active answer that gets superseded. Both steps use the same time: a
                // check begun at 10:00:00 ends the old answer and opens its own at 10:00:00.
                m_conversation->supersedeActiveAI(AIExchangeStatus::superseded, at);
                // A fresh UUID is made on each call, so asking the same question twice gives two
                // separate answers.
                m_conversation->beginAssistantAnswer(
                    question, promptID, std::nullopt, QUuid::createUuid(), at, modelSelectionID);
            },
        .terminalizeAnswer = [this](AIExchangeStatus status,
                                 const QDateTime &at) { m_conversation->terminalizeAssistantAnswer(status, at); },
        .setFailure = [this](std::optional<AssistantFailure> failure) { assistantFailure = std::move(failure); },
        .recentTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .callGoal = [this] { return effectiveCallGoal(); },
        .themeGuidance = [this] { return activeCallTheme(transcript.value()).guidance(); },
        .promptContext = [this](const QString &query) { return m_research->promptContext(query); },
        .designedWorkflow = [this](const QString &promptID) { return m_research->designedWorkflow(promptID); },
        .installPlan =
            [this](const std::optional<PromptWorkflow> &workflow, const QString &composition) {
                // The fact check supplies only the workflow, which may be absent, and the
                // composition. The remaining three optional arguments are deliberately passed as
                // unset.
                grounding().installPromptWorkflowPlan(workflow, composition, std::nullopt, std::nullopt, std::nullopt);
            },
        .skillQuery = [this](const QString &extra) { return m_decisionLedger->bundledSkillQuery(extra); },
        .groundingSnippets =
            [this](TaskContext context, PromptWorkflow workflow, QString promptID, QString query, int generation,
                appstate::AccountOperationContext account, appstate::AccountBoundModelLease lease,
                std::shared_ptr<PromptResearchSession> session) {
                // The arguments arrive by value and are moved on, so the run does not rely on the
                // caller's variables staying alive while it is suspended. The session is a shared
                // pointer, so the caller and the run work on the same one. The unset option and
                // the true are fixed here and cannot be chosen by the fact check.
                return grounding().groundingSnippets(std::move(context), std::move(workflow), std::move(promptID),
                    std::move(query), generation, std::nullopt, true, std::move(account), std::move(lease),
                    std::move(session));
            },
        .groundedPromptContext =
            [this](const QString &base, const QList<GroundingSnippet> &snippets) {
                // The ledger, connector and linked-document gaps are read from the grounding state
                // at this moment; they do not travel with the snippets. Call this while that state
                // still describes the run the snippets came from, or the prompt would pair them
                // with another run's gaps.
                return grounding().groundedPromptContext(base, snippets, grounding().ledgerGap().value(),
                    grounding().connectorGaps().value(), grounding().linkedDocumentGaps().value());
            },
        .captureModelLease =
            [this](TaskContext context, appstate::AccountOperationContext account) {
                // Differs from the live variant below only in the last argument, true here and
                // unset there, so the two entries are not interchangeable.
                return m_modelAccess->captureLease(std::move(context), std::move(account), true);
            },
        .captureLiveModelLease =
            [this](TaskContext context, appstate::AccountOperationContext account) {
                return m_modelAccess->captureLease(std::move(context), std::move(account), std::nullopt);
            },
        .leaseIsCurrent
        = [this](const appstate::AccountBoundModelLease &lease) { return m_accountScope->modelLeaseIsCurrent(lease); },
        .gateway =
            [this](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &account,
                const std::shared_ptr<PromptResearchSession> &session) {
                // The lease, account and session are those the run captured, not whatever the
                // store holds now, so a run passes the same three for its whole length.
                return m_modelAccess->gateway(lease, account, session);
            },
        .sleeper = storeSleeperRef(),
        .queue = m_dependencies.backgroundLLMQueue,
        .liveDelayNanosecondsForTesting = m_dependencies.hooks.factCheckDelayNanosecondsForTesting,
        .isRecording = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .callID = [this] { return currentSessionID; },
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .transcriptLineCount = [this] { return transcript.size(); },
        // Any automatic watch on: the blind-spot, fact-check or rhetoric setting, or in a meeting
        // the agenda or facilitation one.
        .automaticCopilotEnabled = [this] { return m_liveWatches->automaticCopilotEnabled(); },
        .recordingContextGuidance = [this] { return m_liveWatches->effectiveRecordingContextGuidance(); },
        .workspaceLease = [this] { return m_googleWorkspace->contextLease(); },
        .historyLease = [this] { return m_accountScope->meetingHistoryLease(); },
        .historyLeaseIsCurrent =
            [this](const appstate::MeetingHistoryLease &lease) {
                // Tests a lease taken earlier through historyLease against the present state, so
                // that a run can ask again after it has waited.
                return m_accountScope->isMeetingHistoryLeaseCurrent(lease);
            },
        .beforeHistory = m_dependencies.hooks.meetingHistoryBeforeProvider,
    };
}

} // namespace velmora
