// What the Google workspace reaches of the store, the end of a grant's clearing among it: the
// call's set-up and files, the calendar's preparation and the assistant output that may rest on
// Google data.

#include "AppState.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveWatches/LiveWatches.h"

#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Reflection/Reflection.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/WeeklyDigest/WeeklyDigestCopy.h"
#include "Platform/Async/Clock.h"

namespace velmora {

// Hands the workspace its injected services, the store fields it works on and callbacks into
// neighbouring areas. Several callbacks forward to a single method, while clearMeetingPreparation
// and clearLiveWatchResults empty whole groups of fields that belong together. No callback runs
// while the context is built, so building it resets nothing, and the order of the resets is left
// to the workspace. The live answer is dereferenced straight away and must exist by then.
appstate::GoogleWorkspaceContext AppState::googleWorkspaceContext()
{
    // The workspace is built third, after the live answer: the areas built later are reached
    // through callbacks, which run only once the store is whole.
    return appstate::GoogleWorkspaceContext {
        .defaults = userDefaults(),
        .credentials = m_dependencies.credentialStore.get(),
        .clock = storeClockRef(),
        .clientIDOverride = m_dependencies.googleClientIDOverride,
        .clientSecretOverride = m_dependencies.googleClientSecretOverride,
        .endpoints = m_dependencies.googleEndpoints,
        .revoker = m_dependencies.googleGrantRevoker,
        .createSpreadsheet = m_dependencies.googleSpreadsheetCreator,
        .showError = [this](const QString &message) { lastError = message; },
        // The exports are built right after the workspace, before any spreadsheet can be made.
        .openLink = [this](const QString &link) { m_answerExport->openExportedDocument(link); },
        .applyReminderSettings = [this] { m_callDetection->applyReminderSettings(); },
        .rebuildPromptWorkflows = [this] { m_grounding->rebuildPromptWorkflows(); },
        .clearGroundingCache = [this] { m_grounding->clearCache(); },
        .stopGoalSuggestion = [this] { m_liveWatches->stopGoalSuggestion(); },
        .invalidateBlindSpotWork = [this] { m_liveWatches->invalidateBlindSpotWork(); },
        .contextFiles = contextFiles,
        .contextNotes = contextNotes,
        .appliedAccountContextSet = appliedAccountContextSet,
        .syncedCalendarEvent = syncedCalendarEvent,
        .appliedMeetingContext = appliedMeetingContext,
        .calendarSyncNote = calendarSyncNote,
        .meetingTitle = meetingTitle,
        .callAttendeeCount = callAttendeeCount,
        .setCallGoal = [this](const QString &goal) { m_liveWatches->setCallGoal(goal); },
        .goalWasProposed = goalWasProposed,
        .isApplyingProposedGoal = isApplyingProposedGoal,
        .suggestedGoal = suggestedGoal,
        .clearMeetingPreparation =
            [this] {
                // The meeting lists, event and briefs are emptied before the context suggestions
                // are cleared, so anything that clearing sets off finds no old preparation left.
                upcomingMeetings = QList<UpcomingMeeting>();
                prepMeetings = QList<UpcomingMeeting>();
                preparingEvent = std::nullopt;
                // The loading flag drops along with the event; otherwise preparation would still
                // read as under way with no event set.
                prepLoading = false;
                meetingBriefs = QHash<QString, MeetingBrief>();
                // Cleared together with the briefs, so that the record of requests does not
                // outlast the results it belongs to.
                briefsRequested.clear();
                // Built after the workspace; a grant ends only once the store is whole.
                if (m_contextSuggestions)
                    m_contextSuggestions->clearContextSuggestions();
            },
        .isRecording = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .restartSuggestionLoops =
            [this] {
                // Neither call is guarded by a test for a recording here. A caller that wants the
                // loops only during one has to ask isRecording first.
                m_liveWatches->startBrainstorming();
                m_liveWatches->startGoalSuggestion();
            },
        .cancelActiveAI
        = [this] { m_conversation->supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now()); },
        .liveAnswer = *m_liveAnswer,
        .resetAnswerRefinement = [this] { m_answerRefinement->reset(); },
        .supersedePendingClarification = [this] { m_conversation->supersedePendingClarification(); },
        .aiHistory = aiHistory,
        .aiExchangeEvidence = aiExchangeEvidence,
        .clearAnswerMachinery = [this] { m_conversation->clearAnswerMachinery(); },
        .resetAnswerActions = [this] { m_answerActions->reset(); },
        .clearStructuredArtifact = [this] { m_structuredButtons->clearArtifact(); },
        .clearFactCheck = [this] { m_factCheck->clearResultsAndSearch(); },
        .resetReflection = [this] { m_reflection->reset(); },
        .clearLiveWatchResults =
            [this](bool keepingSuggestions) {
                // keepingSuggestions spares the suggestion cards and nothing else; this query and
                // the other fields below are reset whichever way it is set.
                blindSpotPendingProbeQuery.reset();
                m_cardRoad->clearPen();
                opportunityStatusMessage = std::nullopt;
                // Message and running flag are reset as a pair, so the status text of an ended run
                // does not stay behind and no run is still shown as active.
                opportunityIsRunning = false;
                blindSpotProfileRefreshPending = false;
                // The revision is raised, not reset. Work that noted 4 now finds 5 and can tell
                // that its result is out of date, whereas going back to zero could repeat a number
                // that earlier work still holds.
                callAnalysisProfileRevision = callAnalysisProfileRevision.value() + 1;
                // With true the cards stay in the list although the state behind them has just
                // been cleared; with false the list is replaced by an empty one.
                if (!keepingSuggestions)
                    suggestions = QList<Suggestion>();
                // This and the open questions stand outside the condition. Moved under it, they
                // would survive a clearing that keeps the suggestions.
                efficiencyFollowUp = std::nullopt;
                sessionOpenQuestions = std::nullopt;
            },
    };
}

} // namespace velmora
