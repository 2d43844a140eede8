// What the Google workspace reaches of the store, the end of a grant's clearing among it: the
// call's set-up and files, the calendar's preparation and the assistant output that may rest on
// Google data.

#include "AppState/AppState.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/Focus/Focus.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Reflection/Reflection.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/WeeklyDigest/WeeklyDigestCopy.h"
#include "Platform/Async/Clock.h"

namespace velmora {

// Binds the Google workspace to one store, filling the context with copies of injected
// dependencies, references to the store's own properties and lambdas that hold the raw store
// pointer. The references and the pointer require the store to outlive the workspace and its
// tasks. The live answer is dereferenced while the context is built, so it must exist by then,
// whereas the lambdas look up their areas on each call. Connecting, ending a grant and clearing
// derived state run through these callbacks, which write straight into the store. The initializers
// must keep the order in which the struct declares its members, or the code does not compile.
appstate::GoogleWorkspaceContext appstate::StoreWiring::googleWorkspaceContext(AppState *store)
{
    // The workspace is built third, after the live answer: the areas built later are reached
    // through callbacks, which run only once the store is whole.
    return appstate::GoogleWorkspaceContext {
        .defaults = store->userDefaults(),
        .credentials = store->m_dependencies.credentialStore.get(),
        .clock = store->storeClockRef(),
        .clientIDOverride = store->m_dependencies.googleClientIDOverride,
        .clientSecretOverride = store->m_dependencies.googleClientSecretOverride,
        .endpoints = store->m_dependencies.googleEndpoints,
        .revoker = store->m_dependencies.googleGrantRevoker,
        .revocationBacklog = store->m_dependencies.credentialStore,
        .createSpreadsheet = store->m_dependencies.googleSpreadsheetCreator,
        .showError = [store](const QString &message) { store->lastError = message; },
        .persistedConnectionStateLoaded
        = [store] { return store->m_launchRestore && store->m_launchRestore->loaded(); },
        .loadPersistedConnectionState = [store] { return store->m_launchRestore->loadPersistedConnectionState(); },
        .captureOperationContext = [store] { return store->m_accountScope->captureOperationContext(false); },
        .operationContextIsCurrent =
            [store](const appstate::AccountOperationContext &account) {
                // A connect asks this before it starts and again after its waits. If the account
                // changes while the consent page is open, the answer turns false, and the grant
                // that arrives is queued for revocation instead of being stored.
                return store->m_accountScope->operationContextIsCurrent(account, true);
            },
        .auth = store->m_dependencies.googleAuth,
        .openBrowser = store->m_dependencies.externalURLOpener,
        .clearError = [store] { store->lastError = std::nullopt; },
        // The exports are built right after the workspace, before any spreadsheet can be made.
        .openLink = [store](const QString &link) { store->m_answerExport->openCreatedGoogleFile(link); },
        .applyReminderSettings = [store] { store->m_callDetection->applyReminderSettings(); },
        .rebuildPromptWorkflows = [store] { store->m_grounding->rebuildPromptWorkflows(); },
        .clearGroundingCache = [store] { store->m_grounding->clearCache(); },
        .stopGoalSuggestion = [store] { store->m_liveWatches->stopGoalSuggestion(); },
        .invalidateBlindSpotWork = [store] { store->m_liveWatches->invalidateBlindSpotWork(); },
        .contextFiles = store->contextFiles,
        .contextNotes = store->contextNotes,
        .appliedAccountContextSet = store->appliedAccountContextSet,
        .syncedCalendarEvent = store->syncedCalendarEvent,
        .appliedMeetingContext = store->appliedMeetingContext,
        .calendarSyncNote = store->calendarSyncNote,
        .meetingTitle = store->meetingTitle,
        .callAttendeeCount = store->callAttendeeCount,
        .setCallGoal = [store](const QString &goal) { store->m_liveWatches->setCallGoal(goal); },
        .goalWasProposed = store->goalWasProposed,
        .isApplyingProposedGoal = store->isApplyingProposedGoal,
        .suggestedGoal = store->suggestedGoal,
        .clearMeetingPreparation =
            [store] {
                // The workspace calls this between the begin and end of a Qt property update
                // group, so bindings on the properties reset here are evaluated once, after the
                // whole preparation is gone, and not against a half-emptied one.
                store->upcomingMeetings = QList<UpcomingMeeting>();
                store->prepMeetings = QList<UpcomingMeeting>();
                store->prepOffer = EventPrepMatcher::Offer();
                store->preparingEvent = std::nullopt;
                store->prepLoading = false;
                store->meetingBriefs = QHash<QString, MeetingBrief>();
                // Goes together with the briefs above, as an entry kept here would outlast the
                // brief it was made for.
                store->briefsRequested.clear();
                // The dismissed meetings were meetings of the calendar that is gone.
                store->dismissedMeetingIDs = QSet<QString>();
                // Must follow the emptying of the set: the call takes no argument, so it has only
                // the store's present state to write.
                store->m_focus->persistDismissedMeetings();
                // Built after the workspace; a grant ends only once the store is whole.
                if (store->m_contextSuggestions)
                    store->m_contextSuggestions->clearContextSuggestions();
            },
        .isRecording
        = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .restartSuggestionLoops =
            [store] {
                // Reached at the very end of clearing derived state, and only during a recording.
                // By then the Google files, the calendar set-up and the grounding cache are gone,
                // so the loops start from what remains.
                store->m_liveWatches->startBrainstorming();
                // Counterpart of the stop made at the start of the same clearing; without it a
                // recording would go on with no goal suggestion.
                store->m_liveWatches->startGoalSuggestion();
            },
        .cancelActiveAI =
            [store] {
                // First step of clearing the assistant output. The run has to end before the
                // answer, history and evidence are emptied, so that whatever its cancellation
                // leaves in them is emptied too. When own work is preserved, the history stays.
                store->m_conversation->supersedeActiveAI(AIExchangeStatus::cancelled, store->storeClockRef().now());
            },
        .liveAnswer = *store->m_liveAnswer,
        .resetAnswerRefinement = [store] { store->m_answerRefinement->reset(); },
        .supersedePendingClarification = [store] { store->m_conversation->supersedePendingClarification(); },
        .aiHistory = store->aiHistory,
        .aiExchangeEvidence = store->aiExchangeEvidence,
        .clearAnswerMachinery = [store] { store->m_conversation->clearAnswerMachinery(); },
        .resetAnswerActions = [store] { store->m_answerActions->reset(); },
        .clearStructuredArtifact = [store] { store->m_structuredButtons->clearArtifact(); },
        .clearFactCheck = [store] { store->m_factCheck->clearResultsAndSearch(); },
        .resetReflection = [store] { store->m_reflection->reset(); },
        .clearLiveWatchResults =
            [store](bool keepingSuggestions) {
                // Everything in this callback except the cards is reset whatever the flag says,
                // because results in progress may rest on Google data even when the user's own
                // work is kept.
                store->blindSpotPendingProbeQuery.reset();
                store->m_cardRoad->clearPen();
                store->opportunityStatusMessage = std::nullopt;
                store->opportunityIsRunning = false;
                store->blindSpotProfileRefreshPending = false;
                // Advanced, not set back to zero, so a number noted before the clearing cannot
                // match again: a holder of 4 finds 5 afterwards.
                store->callAnalysisProfileRevision = store->callAnalysisProfileRevision.value() + 1;
                // The flag is the workspace's choice to preserve own work. Clearing derived state
                // passes false, so the cards go when a grant ends that way.
                if (!keepingSuggestions)
                    store->suggestions = QList<Suggestion>();
                store->efficiencyFollowUp = std::nullopt;
                store->sessionOpenQuestions = std::nullopt;
            },
    };
}

} // namespace velmora
