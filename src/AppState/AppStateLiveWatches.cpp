// What the live watches reach of the store.

#include "AppState.h"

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

// Wires the live watches to the store and its areas. Entries written as lambdas that capture the
// store fetch their value when called, so a watch asking for the transcript or the start time gets
// the state of that moment. They must not be called once the store is gone.
appstate::LiveWatchesContext AppState::liveWatchesContext()
{
    // A local value whose lease capture is replaced below; its other entries stay as
    // accountModelAccess made them. The framingAccess entry further down comes from a separate
    // call and keeps the ordinary lease capture.
    appstate::AccountModelAccess watchAccess = accountModelAccess();
    // A watch's request never demands a managed token: the direct-model route serves it too.
    watchAccess.captureLease = [this](TaskContext context, appstate::AccountOperationContext account) {
        return m_modelAccess->captureLease(std::move(context), std::move(account), false);
    };
    // Designated initializers must follow the order in which the struct declares its fields, so a
    // new entry belongs at its declared place, not at the end. The recording object and the
    // background queue are dereferenced while this is built and must exist by then. The
    // watchAccess value is moved from here and must not be read afterwards.
    return appstate::LiveWatchesContext {
        .defaults = userDefaults(),
        .recording = *m_recording,
        .assistant = assistant(),
        .currentSessionID = currentSessionID,
        .storeLifetime = m_lifetime,
        .suggestionsSnoozedThisCall = suggestionsSnoozedThisCall,
        .signalLedger = signalLedger,
        .callGoal = callGoal,
        .goalWasProposed = goalWasProposed,
        .isApplyingProposedGoal = isApplyingProposedGoal,
        .opportunityStatusMessage = opportunityStatusMessage,
        .opportunityIsRunning = opportunityIsRunning,
        .blindSpotProfileRefreshPending = blindSpotProfileRefreshPending,
        .lastSyntheticBlindSpotTrace = lastSyntheticBlindSpotTrace,
        .agendaTask = agendaTask,
        .factCheckLoopTask = factCheckLoopTask,
        .rhetoricLoopTask = rhetoricLoopTask,
        .facilitationLoopTask = facilitationLoopTask,

        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .recordingStartedAt = [this] { return m_recording->startedAt(); },
        .backgroundQueue = *m_dependencies.backgroundLLMQueue,
        .access = std::move(watchAccess),
        .transcript = [this] { return transcript.value(); },
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .promptTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .aiStreaming = [this] { return m_liveAnswer->streaming().value(); },
        .automaticCopilotEnabled = [this] { return m_liveWatches->automaticCopilotEnabled(); },
        .mergeSuggestions
        = [this](QList<Suggestion> batch, QString producedFrom) { m_cardRoad->mergeSuggestions(batch, producedFrom); },
        .rhetoricNote = rhetoricNote,
        .facilitationNote = facilitationNote,
        .blindSpotScheduleRefreshRequested = blindSpotScheduleRefreshRequested,
        .startBlindSpotLoop
        = [this](const std::function<int()> &advance) { m_blindSpots->startBrainstorming(advance); },
        .endBlindSpotWork = [this](const appstate::BlindSpotRunIdentity &current) { m_blindSpots->endWork(current); },
        .requestBlindSpotRefresh = [this] { m_blindSpots->requestBlindSpotRefresh(); },
        .factCheckLoop = [this](TaskContext context) { return m_factCheck->liveLoop(std::move(context)); },
        .framingAccess = accountModelAccess(),
        .transcriptLines = transcript,
        .transcriptTextCharacters = [this] { return m_conversation->transcriptTextCharacters(); },
        .applyingProposedGoal = isApplyingProposedGoal,
        .suggestedGoal = suggestedGoal,
        .meetingTitle = meetingTitle,
        .suggestedMeetingTitle = suggestedMeetingTitle,
        .callDigest = callDigest,
        .digestedEntryCount = digestedEntryCount,
        .digestTask = digestTask,
        .callAttendeeCount = [this] { return callAttendeeCount; },
        .meetingHistoryLease = [this] { return m_accountScope->meetingHistoryLease(); },
        .meetingHistoryLeaseIsCurrent =
            [this](const appstate::MeetingHistoryLease &lease) {
                // Asks the account scope at the moment of the call, so a watch can take a lease,
                // wait for a result and then find out whether the lease still holds before using
                // that result.
                return m_accountScope->isMeetingHistoryLeaseCurrent(lease);
            },
        .googleWorkspaceContextLease = [this] { return m_googleWorkspace->contextLease(); },
        .googleCalendarEvent = [this](TaskContext context) -> QCoro::Task<std::optional<CalendarAgenda>> {
            // This lambda is a coroutine that uses the captured store again after its awaits.
            // Captures live in the lambda object, not in the coroutine frame, so that object and
            // the store must both outlive the running task.
            appstate::GoogleWorkspace &google = *m_googleWorkspace;
            // Without the calendar grant, or with a scope version such as 7, the read ends here
            // before any token is refreshed; version 8 goes on. As with the later checks, the
            // outcome is an empty result, not an exception.
            if (!google.grantedServices().contains(GoogleService::calendar) || google.scopeVersion() < 8)
                co_return std::nullopt;
            const std::optional<Config::GoogleGrantSnapshot> snapshot = google.activeGrantSnapshot();
            if (!snapshot)
                co_return std::nullopt;
            // From here on the refreshed grant is used, not the snapshot, so that the access token
            // and the revision compared at the end belong to the same grant.
            const std::optional<Config::GoogleGrantSnapshot> grant = co_await google.refreshedGrant(context, *snapshot);
            if (!grant)
                co_return std::nullopt;
            // Taken after the refresh and held in a local during the read: a meeting dismissed
            // while waiting for the token is included, one dismissed during the read itself is
            // not.
            const QSet<QString> dismissed = dismissedMeetingIDs.value();
            // A reader supplied through the dependencies takes precedence over the calendar
            // service. Nothing is caught here, so an error thrown by either leaves this coroutine
            // and reaches whoever awaits it.
            CalendarAgenda agenda = m_dependencies.googleAgendaReader
                ? co_await m_dependencies.googleAgendaReader(context, grant->tokens.accessToken, dismissed)
                : co_await CalendarService::currentAgenda(context, grant->tokens.accessToken, dismissed,
                    sharedURLSession(), CalendarService::defaultBase(), storeClockRef().now());
            // The event belongs to the grant it was read with.
            const quint64 revision = grant->revision;
            // The credentials may have changed while the read was under way. If it used revision 5
            // and the cache now holds 6, or no Google credentials at all, the agenda is dropped.
            // Presence and revision are compared under one lock, so both come from the same state.
            if (!Config::credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
                    return state.google.has_value() && state.googleRevision == revision;
                }))
                co_return std::nullopt;
            co_return agenda;
        },
        // A background read: token failures are logged, not shown.
        .microsoftCalendarEvent =
            [this](TaskContext context) {
                // Not a coroutine itself: it hands back the task of the calendar sync, so its own
                // captures are not needed once it has returned.
                return m_calendarSync->microsoftCurrentAgenda(
                    std::move(context), appstate::CalendarSync::Failures::logged);
            },
        .applyCalendarAgenda = [this](const CalendarAgenda &agenda) { m_calendarSync->applyCalendarAgenda(agenda); },
        .promptContext = [this](const QString &query) { return m_research->promptContext(query); },
        .groundingSnippets =
            [this](TaskContext context, QString promptID, QString query, appstate::AccountOperationContext account,
                appstate::AccountBoundModelLease lease) {
                // No run generation: the reads write no rows into the answer's trace.
                return grounding().groundingSnippets(std::move(context), PromptWorkflows::byID().value(promptID),
                    promptID, std::move(query), -1, std::nullopt, false, std::move(account), std::move(lease), nullptr);
            },
        .beforeHistoryProvider = m_dependencies.hooks.meetingHistoryBeforeProvider,
        .goalSuggestionStepOverride = m_dependencies.hooks.goalSuggestionDelayNanosecondsForTesting,
        .recordingContextSelection = recordingContextSelection,
        .detectedRecordingContext = detectedRecordingContext,
        .hasChosenRecordingContext = hasChosenRecordingContext,
        .counterpartRoles = counterpartRoles,
        .clearGroundingCache = [this] { grounding().clearCache(); },
        .recordCallDiagnostic = [this](const QString &event,
                                    const QVariantMap &fields) { m_conversation->recordCallDiagnostic(event, fields); },
        .isViewingRestoredSession = [this] { return workspace().isViewingRestoredSession().value(); },
        .saveCall = [this](bool autosave) { m_savedCalls->save(autosave); },
        .markRecordingContextDetected = [this] { workspace().markRecordingContextDetected(); },
        .callAnalysisProfile = [this] { return workspace().callAnalysisProfile().value(); },
        .adoptCallAnalysisProfile
        = [this](const CallAnalysisProfile &profile) { workspace().adoptCallAnalysisProfile(profile); },
        .blindSpotPendingProbeQuery = blindSpotPendingProbeQuery,
        .blindSpotFailureMessage = blindSpotFailureMessage,
        .inferVisibleContext =
            [](TaskContext context, QStringList titles) {
                // Captures nothing, so unlike the entries that capture the store it does not
                // depend on the store's lifetime.
                return RecordingContextDetector::inferVisibleContext(std::move(context), std::move(titles));
            },
    };
}

} // namespace velmora
