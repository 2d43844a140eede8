// What the focus list and a calendar meeting's set-up of the call reach of the store.

#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/Focus/Focus.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "Integrations/CalendarService.h"
#include "Platform/SharedURLSession.h"

namespace velmora {

appstate::FocusContext AppState::focusContext()
{
    auto reader = m_dependencies.googleEventReader;
    if (!reader)
        reader = [](TaskContext context, QString eventID, QString accessToken) {
            return CalendarService::eventAgenda(
                context, std::move(eventID), std::move(accessToken), sharedURLSession());
        };
    // Built after the prompt runs and the live watches, which the callbacks reach.
    return appstate::FocusContext {
        .defaults = userDefaults(),
        .clock = storeClockRef(),
        .googleWorkspace = *m_googleWorkspace,
        .eventReader = std::move(reader),
        .contextOwnerNamespace = [this] { return m_accountScope->contextOwnerNamespace(); },
        .upcomingMeetings = upcomingMeetings,
        .dismissedMeetingIDs = dismissedMeetingIDs,
        .appliedMeetingContext = appliedMeetingContext,
        .syncedCalendarEvent = syncedCalendarEvent,
        .calendarSyncNote = calendarSyncNote,
        .calendarImporting = calendarImporting,
        .contextFiles = contextFiles,
        .meetingTitle = meetingTitle,
        .callGoal = callGoal,
        .setCallGoal = [this](const QString &goal) { m_liveWatches->setCallGoal(goal); },
        .suggestedGoal = suggestedGoal,
        .callAgenda = callAgenda,
        .callAttendeeCount = callAttendeeCount,
        .lastError = lastError,
        .suggestions = suggestions,
        .askSuggestion = [this](const Suggestion &card) { m_promptRuns->askSuggestion(card); },
    };
}

} // namespace velmora
