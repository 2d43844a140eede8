// What the blind-spot scan loop reaches of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AI/BlindSpotSkillGuidance.h"
#include "AI/BundledSkillLibrary.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/BlindSpots/BlindSpotScanContext.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/Config.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/AI/OpportunityEvidence.h"
#include "Platform/Async/Clock.h"

namespace velmora {

// Binds the blind-spot scan loop to the store by filling the one struct through which it reaches
// everything else. References and the functions taken from the dependencies are fixed when this
// runs, while the lambdas hold the bare store pointer and look up its areas when they are called,
// so a scan sees the state of that moment. The store therefore has to outlive the returned
// context, and the live watches and the recording session must exist already, since they are
// dereferenced here. Account access is prepared first, then the connector access built on it, then
// the context that carries both.
appstate::BlindSpotsContext appstate::StoreWiring::blindSpotsContext(AppState *store)
{
    // Both the connector reads and the scan itself run under this access. The replaced
    // captureLease has to be in place before groundingAccess takes it below, or the two would
    // capture their leases by different rules.
    appstate::AccountModelAccess access = accountModelAccess(store);
    // A scan goes out without a token when signed out: the lease requires none.
    access.captureLease = [store](TaskContext context, appstate::AccountOperationContext account) {
        return store->m_modelAccess->captureLease(std::move(context), std::move(account), false);
    };
    // The scan's connector reads, under the run's checks and the same account access.
    appstate::BlindSpotGroundingAccess groundingAccess {
        .runIsCurrent
        = [store](
              const appstate::BlindSpotRunIdentity &run) { return store->m_liveWatches->blindSpotRunIsCurrent(run); },
        .account = access,
        .readSnippets =
            [store](TaskContext context, PromptWorkflow workflow, QString probeID, QString query, int maxSources,
                appstate::AccountOperationContext account, appstate::AccountBoundModelLease lease) {
                // The workflow, probe, query, source limit, account and lease come from the
                // caller; the other arguments are the same for all connector reads of a scan.
                return store->m_grounding->groundingSnippets(std::move(context), std::move(workflow),
                    std::move(probeID), std::move(query), -1, maxSources, false, std::move(account), std::move(lease),
                    nullptr);
            },
        .connectorGaps = [store] { return store->m_grounding->connectorGaps().value(); },
        .linkedDocumentGaps = [store] { return store->m_grounding->linkedDocumentGaps().value(); },
        .ledgerGap = [store] { return store->m_grounding->ledgerGap().value(); },
        .connectorState = [store]() -> std::optional<appstate::BlindSpotConnectorStamp> {
            // The manager is looked up anew on each call, and without one there is no stamp.
            // Pairing its identity with its cache scope makes the stamp differ when the manager is
            // replaced as well as when the scope of the same manager changes.
            if (const MCPConnectionManager *manager = store->mcp.data())
                return appstate::BlindSpotConnectorStamp { manager->objectIdentity(), manager->groundingCacheScope() };
            return std::nullopt;
        },
        .changeTrace =
            [store](const appstate::BlindSpotRunIdentity &run,
                const std::function<void(appstate::BlindSpotDevTrace &)> &change) {
                // The run travels with the change because the live watches own the trace and its
                // stamps; nothing is written to the trace from here.
                store->m_liveWatches->mutateBlindSpotDevTrace(run, change);
            },
        .clock = store->storeClockRef(),
        .packingExecutor = nullptr,
    };
    // Designated initializers must follow the order in which BlindSpotsContext declares its
    // fields, so a new field needs the same place in both. The reference members cannot be bound
    // later, which is why the whole struct is made in one expression.
    return appstate::BlindSpotsContext {
        .clock = store->storeClockRef(),
        .sleeper = store->storeSleeperRef(),
        .defaults = store->userDefaults(),
        .liveWatches = *store->m_liveWatches,
        .recording = *store->m_recording,
        .assistant = *store,
        .currentSessionID = store->currentSessionID,
        .queue = store->m_dependencies.backgroundLLMQueue,
        .diagnostics = store->devCallDiagnostics,
        .provider = store->m_dependencies.blindSpotSuggestionProvider,
        .accessTokenProvider = store->m_dependencies.blindSpotAccessTokenProvider,
        .accountAccessToken
        = [store](TaskContext context) { return store->m_modelAccess->accessToken(std::move(context), false); },
        .beforeHistoryProvider = store->m_dependencies.hooks.meetingHistoryBeforeProvider,
        .access = std::move(access),
        .meetingHistoryLease = [store] { return store->m_accountScope->meetingHistoryLease(); },
        .meetingHistoryLeaseIsCurrent =
            [store](const appstate::MeetingHistoryLease &lease) {
                // The area that gave out the lease also judges it, so a lease taken before a
                // suspension is measured against the account scope as it is afterwards.
                return store->m_accountScope->isMeetingHistoryLeaseCurrent(lease);
            },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .analysisProfile = [store] { return store->m_workspace->callAnalysisProfile().value(); },
        .automaticCopilotEnabled = [store] { return store->m_liveWatches->automaticCopilotEnabled(); },
        .answerStreaming = [store] { return store->m_liveAnswer->streaming().value(); },
        .transcript = store->transcript,
        .transcriptText = [store] { return store->m_conversation->transcriptText(); },
        .promptTranscript = [store](qsizetype cap) { return store->m_conversation->promptTranscript(cap); },
        .recordingContextLabel = [store] { return store->m_liveWatches->effectiveRecordingContextLabel(); },
        .recordingContextGuidance = [store] { return store->m_liveWatches->effectiveRecordingContextGuidance(); },
        .activeCallTheme = [store] { return store->activeCallTheme(store->transcript.value()); },
        .userRoleID = [store] { return store->userRoleID.value(); },
        .skillQuery = [store](const QString &extra) { return store->m_decisionLedger->bundledSkillQuery(extra); },
        .useConnectedApps = [store] { return store->useConnectedAppsInPrompts.value(); },
        .hasResearchEvidence = [store] { return store->hasResearchEvidenceForThisCall.value(); },
        .dismissedTitles = [store] { return store->m_promptRuns->dismissedSuggestionTitles().values(); },
        // The injected guidance when there is one, else the shipped skills in the call's language.
        .skillGuidance = [store](const QString &query, const QStringList &probeIDs) -> std::optional<QString> {
            // An injected provider decides alone: when it returns none, the scan gets no guidance
            // and the shipped skills are not tried.
            if (store->m_dependencies.blindSpotSkillGuidanceProvider)
                return store->m_dependencies.blindSpotSkillGuidanceProvider(query, probeIDs);
            // The session's language wins over the setting: with "de" for the session and "en" in
            // the settings, "de" is pinned. The setting is read only when the session has none,
            // and at each call, so a changed setting reaches the next scan.
            const std::optional<QString> &sessionLanguage = store->m_route->activeSessionLanguage();
            return BlindSpotSkillGuidance::assemble(probeIDs, query,
                BundledSkillLanguage::pinnedLanguage(sessionLanguage
                        ? sessionLanguage
                        : std::optional<QString>(Config::transcriptionLanguage(store->userDefaults()))),
                BundledSkillLibrary::rankable());
        },
        .mergeLocalBlindSpots = [store](const QString &window) { store->m_cardRoad->mergeLocalBlindSpots(window); },
        .mergeSuggestions =
            [store](QList<Suggestion> cards, const QString &producedFrom, bool callEnded) {
                // The last scan of a stopped call takes its own road, because no later transcript
                // line can settle the questions it raises.
                if (callEnded)
                    store->m_cardRoad->mergeClosingScan(cards, producedFrom);
                else
                    store->m_cardRoad->mergeSuggestions(cards, producedFrom);
            },
        .coverSuggestions =
            [store](const QList<BrainstormService::CoveredItem> &items) {
                // The time comes from the store's clock, the one the loop is given too, so covered
                // cards and scan records stay on one timeline even when that clock is replaced.
                store->m_cardRoad->markSuggestionsCovered(items, store->storeClockRef().now());
            },
        .localContext =
            [store](const QString &query, int cap) {
                // The sources are gathered at each call, so a note or a decision added between two
                // scans is there for the next one. Files and folders are asked of the account
                // scope instead of being read from the store's own fields.
                const appstate::BlindSpotLocalSources sources {
                    .agenda = store->callAgenda.value(),
                    .decisions = store->m_decisionLedger->ledgerDecisions().value(),
                    .notes = store->contextNotes.value(),
                    .files = store->m_accountScope->safeContextFiles(),
                    .folders = store->m_accountScope->visibleContextFolders(),
                };
                return appstate::BlindSpotScanContext::localContext(sources, query, cap);
            },
        .groundedContext =
            [groundingAccess = std::move(groundingAccess)](
                TaskContext context, appstate::BlindSpotGroundedRequest request) {
                // The lambda is not mutable, so groundingAccess stays whole inside it and serves
                // later scans too. The request is this call's own value, which is why its strings
                // can be moved out.
                return appstate::BlindSpotScanContext::groundedContext(std::move(context), groundingAccess,
                    std::move(request.goal), std::move(request.transcript), std::move(request.probeIDs),
                    request.identity, std::move(request.explicitQuery));
            },
        .evidenceTimestamp =
            [store](const std::optional<QString> &evidence) {
                // The quote is looked up in the transcript as it stands now, not in the window the
                // scan was given, so lines added during the scan are searched too.
                return OpportunityEvidence::timestamp(evidence, store->transcript.value());
            },
        .executionTrace = [](const std::exception_ptr &error) { return BrainstormService::executionTrace(error); },
        .isCompatibilityError =
            [](const std::exception_ptr &error) {
                // An exception_ptr shows its type only by being thrown again. The catch-all turns
                // any other error into false, so nothing escapes from this check. The pointer must
                // not be null, since rethrowing a null one is undefined behaviour.
                try {
                    std::rethrow_exception(error);
                } catch (const CallAnalysisCompatibilityError &) {
                    return true;
                } catch (...) {
                    return false;
                }
            },
    };
}

} // namespace velmora
