// What the calendar side of the call reaches of the store.

#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/Focus/Focus.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "Integrations/CalendarService.h"
#include "Integrations/MicrosoftGraphService.h"
#include "Platform/Async/Clock.h"
#include "Platform/SharedURLSession.h"

namespace velmora {

appstate::CalendarSyncContext AppState::calendarSyncContext()
{
    auto eventReader = m_dependencies.googleEventReader;
    if (!eventReader)
        eventReader = [](TaskContext context, QString eventID, QString accessToken) {
            return CalendarService::eventAgenda(
                context, std::move(eventID), std::move(accessToken), sharedURLSession());
        };
    auto googleAgendaReader = m_dependencies.googleAgendaReader;
    if (!googleAgendaReader)
        googleAgendaReader = [this](TaskContext context, QString accessToken, QSet<QString> excluding) {
            return CalendarService::currentAgenda(context, std::move(accessToken), std::move(excluding),
                sharedURLSession(), CalendarService::defaultBase(), storeClockRef().now());
        };
    auto microsoftAgendaReader = m_dependencies.microsoftAgendaReader;
    if (!microsoftAgendaReader)
        microsoftAgendaReader = [this, host = m_dependencies.microsoftGraphHost](
                                    TaskContext context, QString accessToken, QSet<QString> excluding) {
            return MicrosoftGraphService::currentAgenda(context, std::move(accessToken), std::move(excluding),
                sharedURLSession(), host.value_or(MicrosoftGraphService::defaultHost()), storeClockRef().now());
        };
    // Built after the Google workspace, the Microsoft grant and the live watches; the focus list,
    // built after it, is reached through a callback.
    return appstate::CalendarSyncContext {
        .defaults = userDefaults(),
        .googleWorkspace = *m_googleWorkspace,
        .microsoftGrant = *m_microsoftGrant,
        .microsoftConnected = microsoftConnected,
        .eventReader = std::move(eventReader),
        .googleAgendaReader = std::move(googleAgendaReader),
        .microsoftAgendaReader = std::move(microsoftAgendaReader),
        .contextOwnerNamespace = [this] { return m_accountScope->contextOwnerNamespace(); },
        .dismissedMeetingIDs = dismissedMeetingIDs,
        .refreshContextGlossarySuggestions
        = [this] { m_grounding->proposeGlossaryFromContextFiles(m_accountScope->allContextFiles(), std::nullopt); },
        .hideMeeting = [this](const QString &meetingID) { m_focus->dismissMeeting(meetingID); },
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
    };
}

} // namespace velmora
