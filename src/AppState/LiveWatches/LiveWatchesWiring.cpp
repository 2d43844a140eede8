// What the live watches reach of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Detection/VisibleRecordingContext.h"
#include "Integrations/CalendarService.h"
#include "Models/PromptWorkflow.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/SharedURLSession.h"

namespace velmora {

// Builds the context the live watches run on. Most closures capture only the raw store pointer and
// look up the area they need when called, so they see the store as it is at that moment, and the
// store has to outlive whatever holds the context. The recording area and the background queue are
// dereferenced right here, so both must exist before this runs. Areas named only inside closures,
// such as the card road or the blind spots, may be created later, but before the first call. One
// closure leads back to the live watches themselves and works only once the store holds them.
appstate::LiveWatchesContext appstate::StoreWiring::liveWatchesContext(AppState *store)
{
    // Starts as a full copy of the shared model access, and only the lease capture is replaced.
    // The framing access further down comes from a second call and keeps its own lease capture, so
    // this override does not reach the title suggestion, which goes through the framing access.
    appstate::AccountModelAccess watchAccess = accountModelAccess(store);
    // A watch's request never demands a managed token: the direct-model route serves it too.
    watchAccess.captureLease = [store](TaskContext context, appstate::AccountOperationContext account) {
        // The final false is what lifts the managed token demand. The lease task is handed on as
        // it is, without a coroutine of its own around it.
        return store->m_modelAccess->captureLease(std::move(context), std::move(account), false);
    };
    // Designated initializers have to follow the order in which the context declares its members,
    // so a new entry goes at the matching place and not at the end. The watch access is moved in,
    // so it must not be read after this statement. The flag for applying a proposed goal is handed
    // over under two names, both taken from the same store field.
    return appstate::LiveWatchesContext {
        .defaults = store->userDefaults(),
        .recording = *store->m_recording,
        .assistant = store->assistant(),
        .currentSessionID = store->currentSessionID,
        .storeLifetime = store->m_lifetime,
        .suggestionsSnoozedThisCall = store->suggestionsSnoozedThisCall,
        .signalLedger = store->signalLedger,
        .callGoal = store->callGoal,
        .goalWasProposed = store->goalWasProposed,
        .isApplyingProposedGoal = store->isApplyingProposedGoal,
        .opportunityStatusMessage = store->opportunityStatusMessage,
        .opportunityIsRunning = store->opportunityIsRunning,
        .blindSpotProfileRefreshPending = store->blindSpotProfileRefreshPending,
        .lastSyntheticBlindSpotTrace = store->lastSyntheticBlindSpotTrace,
        .syntheticBlindSpotTraceGoal = store->syntheticBlindSpotTraceGoal,
        .agendaTask = store->agendaTask,
        .factCheckLoopTask = store->factCheckLoopTask,
        .rhetoricLoopTask = store->rhetoricLoopTask,
        .facilitationLoopTask = store->facilitationLoopTask,

        .clock = store->storeClockRef(),
        .sleeper = store->storeSleeperRef(),
        .recordingStartedAt = [store] { return store->m_recording->startedAt(); },
        .backgroundQueue = *store->m_dependencies.backgroundLLMQueue,
        .access = std::move(watchAccess),
        .transcript = [store] { return store->transcript.value(); },
        .transcriptText = [store] { return store->m_conversation->transcriptText(); },
        .promptTranscript = [store](qsizetype cap) { return store->m_conversation->promptTranscript(cap); },
        .aiStreaming = [store] { return store->m_liveAnswer->streaming().value(); },
        .automaticCopilotEnabled = [store] { return store->m_liveWatches->automaticCopilotEnabled(); },
        .mergeSuggestions = [store](QList<Suggestion> batch,
                                QString producedFrom) { store->m_cardRoad->mergeSuggestions(batch, producedFrom); },
        .rhetoricNote = store->rhetoricNote,
        .facilitationNote = store->facilitationNote,
        .blindSpotScheduleRefreshRequested = store->blindSpotScheduleRefreshRequested,
        .startBlindSpotLoop
        = [store](const std::function<int()> &advance) { store->m_blindSpots->startBrainstorming(advance); },
        .endBlindSpotWork
        = [store](const appstate::BlindSpotRunIdentity &current) { store->m_blindSpots->endWork(current); },
        .requestBlindSpotRefresh = [store] { store->m_blindSpots->requestBlindSpotRefresh(); },
        .factCheckLoop = [store](TaskContext context) { return store->m_factCheck->liveLoop(std::move(context)); },
        .framingAccess = accountModelAccess(store),
        .transcriptLines = store->transcript,
        .transcriptTextCharacters = [store] { return store->m_conversation->transcriptTextCharacters(); },
        .applyingProposedGoal = store->isApplyingProposedGoal,
        .suggestedGoal = store->suggestedGoal,
        .meetingTitle = store->meetingTitle,
        .suggestedMeetingTitle = store->suggestedMeetingTitle,
        .callDigest = store->callDigest,
        .digestedEntryCount = store->digestedEntryCount,
        .digestTask = store->digestTask,
        .callAttendeeCount = [store] { return store->callAttendeeCount; },
        .meetingHistoryLease = [store] { return store->m_accountScope->meetingHistoryLease(); },
        .meetingHistoryLeaseIsCurrent =
            [store](const appstate::MeetingHistoryLease &lease) {
                // Answers for the moment of the call: a lease that held before a wait may not hold
                // after it, so callers ask again after each wait.
                return store->m_accountScope->isMeetingHistoryLeaseCurrent(lease);
            },
        .googleWorkspaceContextLease = [store] { return store->m_googleWorkspace->contextLease(); },
        .googleCalendarEvent = [store](TaskContext context) -> QCoro::Task<std::optional<CalendarAgenda>> {
            // This closure is a coroutine, and its captured store pointer lives in the closure
            // object, not in the coroutine frame. The function object in the context therefore has
            // to stay alive until a suspended read has finished.
            appstate::GoogleWorkspace &google = *store->m_googleWorkspace;
            // Both conditions must hold before anything is awaited. With the calendar granted at
            // scope version 7 the read ends here with no agenda; at version 8 it goes on.
            if (!google.grantedServices().contains(GoogleService::calendar) || google.scopeVersion() < 8)
                co_return std::nullopt;
            // Taken before the first wait, so the refresh works on one fixed grant even if the
            // active one changes meanwhile.
            const std::optional<Config::GoogleGrantSnapshot> snapshot = google.activeGrantSnapshot();
            if (!snapshot)
                co_return std::nullopt;
            // May suspend, so anything read from the store earlier can be out of date afterwards.
            // That is why the dismissed meetings are read only below.
            const std::optional<Config::GoogleGrantSnapshot> grant = co_await google.refreshedGrant(context, *snapshot);
            if (!grant)
                co_return std::nullopt;
            // A copy taken after the refresh: it includes meetings dismissed while the token was
            // being refreshed, but not those dismissed while the agenda itself is being read.
            const QSet<QString> dismissed = store->dismissedMeetingIDs.value();
            // An injected reader takes precedence over the calendar service. Both get the same
            // token and dismissed ids, but only the service is passed the current time, taken from
            // the store's clock.
            CalendarAgenda agenda = store->m_dependencies.googleAgendaReader
                ? co_await store->m_dependencies.googleAgendaReader(context, grant->tokens.accessToken, dismissed)
                : co_await CalendarService::currentAgenda(context, grant->tokens.accessToken, dismissed,
                    sharedURLSession(), CalendarService::defaultBase(), store->storeClockRef().now());
            // The event belongs to the grant it was read with.
            const quint64 revision = grant->revision;
            // Presence and revision are compared inside one locked call, so they describe the same
            // cached state. If the agenda was read with revision 4 and the cache has moved to 5,
            // or holds no Google grant any more, the result is dropped.
            if (!Config::credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
                    return state.google.has_value() && state.googleRevision == revision;
                }))
                co_return std::nullopt;
            // An agenda is returned only past every check. No value means there was no usable
            // grant or it changed during the read; an exception from the refresh or the reader is
            // not caught here and reaches the awaiting caller.
            co_return agenda;
        },
        // A background read: token failures are logged, not shown.
        .microsoftCalendarEvent =
            [store](TaskContext context) {
                // The calendar sync's own task is returned directly, so this closure is not needed
                // once the call has returned.
                return store->m_calendarSync->microsoftCurrentAgenda(
                    std::move(context), appstate::CalendarSync::Failures::logged);
            },
        .applyCalendarAgenda
        = [store](const CalendarAgenda &agenda) { store->m_calendarSync->applyCalendarAgenda(agenda); },
        .promptContext = [store](const QString &query) { return store->m_research->promptContext(query); },
        .groundingSnippets =
            [store](TaskContext context, QString promptID, QString query, appstate::AccountOperationContext account,
                appstate::AccountBoundModelLease lease) {
                // No run generation: the reads write no rows into the answer's trace.
                return store->grounding().groundingSnippets(std::move(context), PromptWorkflows::byID().value(promptID),
                    promptID, std::move(query), -1, std::nullopt, false, std::move(account), std::move(lease), nullptr);
            },
        .beforeHistoryProvider = store->m_dependencies.hooks.meetingHistoryBeforeProvider,
        .goalSuggestionStepOverride = store->m_dependencies.hooks.goalSuggestionDelayNanosecondsForTesting,
        .recordingContextSelection = store->recordingContextSelection,
        .detectedRecordingContext = store->detectedRecordingContext,
        .hasChosenRecordingContext = store->hasChosenRecordingContext,
        .counterpartRoles = store->counterpartRoles,
        .clearGroundingCache = [store] { store->grounding().clearCache(); },
        .recordCallDiagnostic
        = [store](const QString &event,
              const QVariantMap &fields) { store->m_conversation->recordCallDiagnostic(event, fields); },
        .isViewingRestoredSession = [store] { return store->workspace().isViewingRestoredSession().value(); },
        .saveCall = [store](bool autosave) { store->m_savedCalls->save(autosave); },
        .markRecordingContextDetected = [store] { store->workspace().markRecordingContextDetected(); },
        .callAnalysisProfile = [store] { return store->workspace().callAnalysisProfile().value(); },
        .adoptCallAnalysisProfile
        = [store](const CallAnalysisProfile &profile) { store->workspace().adoptCallAnalysisProfile(profile); },
        .blindSpotPendingProbeQuery = store->blindSpotPendingProbeQuery,
        .blindSpotFailureMessage = store->blindSpotFailureMessage,
        .inferVisibleContext =
            [](TaskContext context, QStringList titles) {
                // Captures nothing, so it is the one closure here that does not depend on the
                // store's lifetime.
                return RecordingContextDetector::inferVisibleContext(std::move(context), std::move(titles));
            },
    };
}

} // namespace velmora
