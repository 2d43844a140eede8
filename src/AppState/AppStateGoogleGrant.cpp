// The end of a Google workspace connection as the rest of the store sees it: what was derived
// from the grant (calendar set-up, Google context files, briefs, grounded answers) is cleared,
// and the prompt designs and reminders follow the grant. The grant itself is the
// GoogleWorkspace area's.

#include "AppState.h"

#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "Platform/Async/Clock.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

appstate::GoogleWorkspaceContext AppState::googleWorkspaceContext()
{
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
        .revokeGrant = [this] { clearGoogleWorkspaceGrant(true, false); },
    };
}

void AppState::clearGoogleWorkspaceGrant(bool revoking, bool preservingCurrentWorkspace)
{
    const std::optional<appstate::GoogleWorkspace::Disconnected> disconnected = m_googleWorkspace->disconnect(revoking);
    if (!disconnected)
        return;
    if (preservingCurrentWorkspace)
        m_googleWorkspace->advanceGeneration();
    else
        clearGoogleWorkspaceDerivedState();
    // Reminders need the calendar scope; the prompt designs name the connected apps.
    m_callDetection->applyReminderSettings();
    rebuildPromptWorkflows();
    m_googleWorkspace->rememberRefreshTokenForRevocation(disconnected->refreshTokenToRevoke);
}

void AppState::clearGoogleWorkspaceDerivedState()
{
    // Every Google lease taken before is stale from here on.
    m_googleWorkspace->advanceGeneration();
    grounding().clearCache();
    stopGoalSuggestion();
    invalidateBlindSpotWork();
    clearGoogleGroundedAssistantState(false);

    QList<ImportedContextFile> files = contextFiles.value();
    const auto fromGoogle = [](const ImportedContextFile &file) {
        if (file.origin)
            return *file.origin == ImportedContextOrigin::googleWorkspace;
        // Files stored before origins were recorded are known by their name.
        return file.name.startsWith(u"Calendar · "_s) || file.name.startsWith(u"Doc · "_s)
            || file.name.startsWith(u"Sheet · "_s);
    };
    // A call set up from the calendar loses the setup with the grant; a goal the user typed stays.
    const bool fromCalendar = syncedCalendarEvent.value() || appliedMeetingContext.value()
        || std::any_of(files.cbegin(), files.cend(), [](const ImportedContextFile &file) {
               return file.origin && *file.origin == ImportedContextOrigin::googleWorkspace
                   && file.name.startsWith(u"Calendar · "_s);
           });
    syncedCalendarEvent = std::nullopt;
    appliedMeetingContext = std::nullopt;
    calendarSyncNote = QString();
    if (fromCalendar) {
        meetingTitle = QString();
        setCallGoal(QString());
        callAttendeeCount = 0;
    } else if (goalWasProposed.value()) {
        isApplyingProposedGoal = true;
        setCallGoal(QString());
        isApplyingProposedGoal = false;
        goalWasProposed = false;
    }
    suggestedGoal = std::nullopt;

    // A saved context set that drew on Google goes whole; otherwise only the Google files go.
    if (appliedAccountContextSet && appliedAccountContextSet->containsGoogleWorkspaceSource) {
        contextFiles = QList<ImportedContextFile>();
        contextNotes = QString();
        appliedAccountContextSet = std::nullopt;
    } else if (files.removeIf(fromGoogle) > 0) {
        contextFiles = files;
    }

    Qt::beginPropertyUpdateGroup();
    upcomingMeetings = QList<UpcomingMeeting>();
    prepMeetings = QList<UpcomingMeeting>();
    preparingEvent = std::nullopt;
    prepLoading = false;
    meetingBriefs = QHash<QString, MeetingBrief>();
    m_googleWorkspace->forgetSpreadsheetExports();
    Qt::endPropertyUpdateGroup();
    briefsRequested.clear();

    // The live suggestion loops go on without Google data.
    if (m_recording->status().value().kind == appstate::RecordingStatus::recording) {
        startBrainstorming();
        startGoalSuggestion();
    }
}

void AppState::clearGoogleGroundedAssistantState(bool preservingOwnWork)
{
    supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
    // Each run revision advances so a cancelled run that still resumes writes nothing back.
    m_answerRefinement->reset();
    m_liveAnswer->stopFollowUps();
    supersedePendingClarification();

    m_liveAnswer->clear();
    if (!preservingOwnWork)
        aiHistory = QList<AIExchange>();
    aiExchangeEvidence = QList<AIExchange>();
    clearAnswerMachinery();
    m_liveAnswer->forgetCarriedFollowUpPrompts();
    m_answerActions->reset();

    m_structuredButtons->clearArtifact();
    m_factCheck->clearResultsAndSearch();

    blindSpotPendingProbeQuery.reset();
    opportunityStatusMessage = std::nullopt;
    opportunityIsRunning = false;
    blindSpotProfileRefreshPending = false;
    callAnalysisProfileRevision = callAnalysisProfileRevision.value() + 1;
    if (!preservingOwnWork)
        suggestions = QList<Suggestion>();
    efficiencyFollowUp = std::nullopt;
    sessionOpenQuestions = std::nullopt;
}

} // namespace velmora
