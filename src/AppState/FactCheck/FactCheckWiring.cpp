// What the fact check reaches of the store: the live answer it runs as, the account, the model
// lease and gateway, the store's pieces of an answer run (research session, context, workflow
// plan, grounding pass, trace and failure strip), and for the live check the store's sleeper, the
// background queue, the recording, the transcript and the workspace and history leases.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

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

// Fills one context with the store's objects, settings and callbacks that a fact check works
// through. The callbacks capture just the raw store pointer and look up the responsible area when
// they are called, so they see the state of that moment and the store has to outlive the context.
// The account ties the steps together: a model lease is captured for it, and the gateway is then
// built from lease, account and research session. Account, model lease and history lease each come
// with a check that tells later whether they still hold.
appstate::FactCheckContext appstate::StoreWiring::factCheckContext(AppState *store)
{
    // Designated initializers have to keep the order in which the context declares its members, so
    // a member moved there moves here too. The live answer and the route are dereferenced while
    // this runs, not on first use, so both must already exist.
    return appstate::FactCheckContext {
        .liveAnswer = *store->m_liveAnswer,
        .route = *store->m_route,
        .assistant = store->assistant(),
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        .provider = store->m_dependencies.factCheckProvider,
        .captureAccount
        = [store](bool includeMCP) { return store->m_accountScope->captureOperationContext(includeMCP); },
        .accountIsCurrent =
            [store](const appstate::AccountOperationContext &account, bool requireGroundingScope) {
                return store->m_accountScope->operationContextIsCurrent(account, requireGroundingScope);
            },
        .makeResearchSession
        = [store](const QString &question,
              const QString &promptID) { return store->m_research->makePromptResearchSession(question, promptID); },
        .setResearchSession
        = [store](
              std::shared_ptr<PromptResearchSession> session) { store->m_research->setSession(std::move(session)); },
        .beginAnswer =
            [store](const QString &question, const QString &promptID, const QDateTime &at,
                const QString &modelSelectionID) {
                // The running exchange is closed before the new one begins; in the other order the
                // exchange just begun would be the active one and would be superseded. Both calls
                // get the same `at`, so the old one ends at the moment the new one starts.
                store->m_conversation->supersedeActiveAI(AIExchangeStatus::superseded, at);
                store->m_conversation->beginAssistantAnswer(
                    question, promptID, std::nullopt, QUuid::createUuid(), at, modelSelectionID);
            },
        .terminalizeAnswer
        = [store](AIExchangeStatus status,
              const QDateTime &at) { store->m_conversation->terminalizeAssistantAnswer(status, at); },
        .setFailure
        = [store](std::optional<AssistantFailure> failure) { store->assistantFailure = std::move(failure); },
        .recentTranscript = [store](qsizetype cap) { return store->m_conversation->promptTranscript(cap); },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .themeGuidance = [store] { return store->activeCallTheme(store->transcript.value()).guidance(); },
        .promptContext = [store](const QString &query) { return store->m_research->promptContext(query); },
        .designedWorkflow = [store](const QString &promptID) { return store->m_research->designedWorkflow(promptID); },
        .installPlan =
            [store](const std::optional<PromptWorkflow> &workflow, const QString &composition) {
                // Just the workflow and its composition are passed on; the three remaining
                // arguments stay empty for a fact check. An absent workflow goes through as it is.
                store->grounding().installPromptWorkflowPlan(
                    workflow, composition, std::nullopt, std::nullopt, std::nullopt);
            },
        .skillQuery = [store](const QString &extra) { return store->m_decisionLedger->bundledSkillQuery(extra); },
        .groundingSnippets =
            [store](TaskContext context, PromptWorkflow workflow, QString promptID, QString query, int generation,
                appstate::AccountOperationContext account, appstate::AccountBoundModelLease lease,
                std::shared_ptr<PromptResearchSession> session) {
                // The arguments are taken by value and moved on, so the request does not lean on
                // the caller's variables. The empty value and the `true` are fixed here and cannot
                // be chosen by the fact check.
                return store->grounding().groundingSnippets(std::move(context), std::move(workflow),
                    std::move(promptID), std::move(query), generation, std::nullopt, true, std::move(account),
                    std::move(lease), std::move(session));
            },
        .groundedPromptContext =
            [store](const QString &base, const QList<GroundingSnippet> &snippets) {
                // The three gaps are read at this call, not when the snippets were fetched, so the
                // text describes the gaps the grounding area holds now.
                return store->grounding().groundedPromptContext(base, snippets, store->grounding().ledgerGap().value(),
                    store->grounding().connectorGaps().value(), store->grounding().linkedDocumentGaps().value());
            },
        .captureModelLease =
            [store](TaskContext context, appstate::AccountOperationContext account) {
                // Differs from the live capture below just in the last argument, which is fixed to
                // `true` here.
                return store->m_modelAccess->captureLease(std::move(context), std::move(account), true);
            },
        .captureLiveModelLease =
            [store](TaskContext context, appstate::AccountOperationContext account) {
                // The last argument stays empty, so the live check leaves to captureLease what the
                // capture above decides itself.
                return store->m_modelAccess->captureLease(std::move(context), std::move(account), std::nullopt);
            },
        .leaseIsCurrent =
            [store](const appstate::AccountBoundModelLease &lease) {
                return store->m_accountScope->modelLeaseIsCurrent(lease);
            },
        .gateway =
            [store](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &account,
                const std::shared_ptr<PromptResearchSession> &session) {
                // Needs a finished lease, so one of the two captures above has to come first.
                return store->m_modelAccess->gateway(lease, account, session);
            },
        .sleeper = store->storeSleeperRef(),
        .queue = store->m_dependencies.backgroundLLMQueue,
        .liveDelayNanosecondsForTesting = store->m_dependencies.hooks.factCheckDelayNanosecondsForTesting,
        .isRecording
        = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .callID = [store] { return store->currentSessionID; },
        .transcriptText = [store] { return store->m_conversation->transcriptText(); },
        .transcriptLineCount = [store] { return store->transcript.size(); },
        // Any automatic watch on: the blind-spot, fact-check or rhetoric setting, or in a meeting
        // the agenda or facilitation one.
        .automaticCopilotEnabled = [store] { return store->m_liveWatches->automaticCopilotEnabled(); },
        .recordingContextGuidance = [store] { return store->m_liveWatches->effectiveRecordingContextGuidance(); },
        .workspaceLease = [store] { return store->m_googleWorkspace->contextLease(); },
        .historyLease = [store] { return store->m_accountScope->meetingHistoryLease(); },
        .historyLeaseIsCurrent =
            [store](const appstate::MeetingHistoryLease &lease) {
                // Counterpart of historyLease: the same area hands out the lease and judges it
                // later.
                return store->m_accountScope->isMeetingHistoryLeaseCurrent(lease);
            },
        .beforeHistory = store->m_dependencies.hooks.meetingHistoryBeforeProvider,
    };
}

} // namespace velmora
