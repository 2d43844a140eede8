// The end of a Google workspace connection as the rest of the store sees it: what was derived
// from the grant (calendar set-up, Google context files, briefs, grounded answers) is cleared,
// and the prompt designs and reminders follow the grant.

#include "GoogleWorkspace.h"

#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Models/AIExchange.h"
#include "Models/ImportedContextFile.h"

#include <QProperty>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

void GoogleWorkspace::clearGrant(bool revoking, bool preservingCurrentWorkspace)
{
    const std::optional<Disconnected> disconnected = disconnect(revoking);
    if (!disconnected)
        return;
    if (preservingCurrentWorkspace)
        advanceGeneration();
    else
        clearDerivedState();
    // Reminders need the calendar scope; the prompt designs name the connected apps.
    m_context.applyReminderSettings();
    m_context.rebuildPromptWorkflows();
    rememberRefreshTokenForRevocation(disconnected->refreshTokenToRevoke);
}

void GoogleWorkspace::clearDerivedState()
{
    // Every Google lease taken before is stale from here on.
    advanceGeneration();
    m_context.clearGroundingCache();
    m_context.stopGoalSuggestion();
    m_context.invalidateBlindSpotWork();
    clearGroundedAssistantState(false);

    QList<ImportedContextFile> files = m_context.contextFiles.value();
    const auto fromGoogle = [](const ImportedContextFile &file) {
        if (file.origin)
            return *file.origin == ImportedContextOrigin::googleWorkspace;
        // Files stored before origins were recorded are known by their name.
        return file.name.startsWith(u"Calendar · "_s) || file.name.startsWith(u"Doc · "_s)
            || file.name.startsWith(u"Sheet · "_s);
    };
    // A call set up from the calendar loses the setup with the grant; a goal the user typed stays.
    const bool fromCalendar = m_context.syncedCalendarEvent.value() || m_context.appliedMeetingContext.value()
        || std::any_of(files.cbegin(), files.cend(), [](const ImportedContextFile &file) {
               return file.origin && *file.origin == ImportedContextOrigin::googleWorkspace
                   && file.name.startsWith(u"Calendar · "_s);
           });
    publish(m_context.syncedCalendarEvent, std::nullopt);
    publish(m_context.appliedMeetingContext, std::nullopt);
    publish(m_context.calendarSyncNote, QString());
    if (fromCalendar) {
        publish(m_context.meetingTitle, QString());
        m_context.setCallGoal(QString());
        m_context.callAttendeeCount = 0;
    } else if (m_context.goalWasProposed.value()) {
        m_context.isApplyingProposedGoal = true;
        m_context.setCallGoal(QString());
        m_context.isApplyingProposedGoal = false;
        publish(m_context.goalWasProposed, false);
    }
    publish(m_context.suggestedGoal, std::nullopt);

    // A saved context set that drew on Google goes whole; otherwise only the Google files go.
    if (m_context.appliedAccountContextSet && m_context.appliedAccountContextSet->containsGoogleWorkspaceSource) {
        publish(m_context.contextFiles, QList<ImportedContextFile>());
        publish(m_context.contextNotes, QString());
        m_context.appliedAccountContextSet = std::nullopt;
    } else if (files.removeIf(fromGoogle) > 0) {
        publish(m_context.contextFiles, files);
    }

    Qt::beginPropertyUpdateGroup();
    m_context.clearMeetingPreparation();
    forgetSpreadsheetExports();
    Qt::endPropertyUpdateGroup();

    // The live suggestion loops go on without Google data.
    if (m_context.isRecording())
        m_context.restartSuggestionLoops();
}

void GoogleWorkspace::clearGroundedAssistantState(bool preservingOwnWork)
{
    m_context.cancelActiveAI();
    // Each run revision advances so a cancelled run that still resumes writes nothing back.
    m_context.resetAnswerRefinement();
    m_context.liveAnswer.stopFollowUps();
    m_context.supersedePendingClarification();

    m_context.liveAnswer.clear();
    if (!preservingOwnWork)
        publish(m_context.aiHistory, QList<AIExchange>());
    publish(m_context.aiExchangeEvidence, QList<AIExchange>());
    m_context.clearAnswerMachinery();
    m_context.liveAnswer.forgetCarriedFollowUpPrompts();
    m_context.resetAnswerActions();

    m_context.clearStructuredArtifact();
    m_context.clearFactCheck();
    m_context.resetReflection();
    m_context.clearLiveWatchResults(preservingOwnWork);
}

} // namespace velmora::appstate
