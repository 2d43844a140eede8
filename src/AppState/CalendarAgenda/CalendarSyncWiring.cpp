// What the calendar side of the call reaches of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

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

// Gathers from the store what the calendar side of the call works with. Each of the three calendar
// readers is taken from the store's dependencies if one was supplied there, and otherwise becomes
// a lambda that asks the calendar service over the shared session. Most other members are
// references to the store's own properties, so the calendar area and the store read and write the
// same values. The remaining callbacks keep the store pointer and look up their target area when
// called, so the store has to outlive the result.
appstate::CalendarSyncContext appstate::StoreWiring::calendarSyncContext(AppState *store)
{
    auto eventReader = store->m_dependencies.googleEventReader;
    // An unset reader tests false, so a supplied one wins. The fallback captures nothing, because
    // the event id and the token arrive with each call.
    if (!eventReader)
        eventReader = [](TaskContext context, QString eventID, QString accessToken) {
            return CalendarService::eventAgenda(
                context, std::move(eventID), std::move(accessToken), sharedURLSession());
        };
    auto googleAgendaReader = store->m_dependencies.googleAgendaReader;
    if (!googleAgendaReader)
        googleAgendaReader = [store](TaskContext context, QString accessToken, QSet<QString> excluding) {
            // The clock is read when the lambda runs, not when it is built: a store wired at 9:00
            // and asked at 14:30 passes 14:30.
            return CalendarService::currentAgenda(context, std::move(accessToken), std::move(excluding),
                sharedURLSession(), CalendarService::defaultBase(), store->storeClockRef().now());
        };
    auto microsoftAgendaReader = store->m_dependencies.microsoftAgendaReader;
    // The host is copied into the lambda here, so a later change to the dependencies does not
    // reach this reader, while the clock is still asked through the store on each call.
    if (!microsoftAgendaReader)
        microsoftAgendaReader = [store, host = store->m_dependencies.microsoftGraphHost](
                                    TaskContext context, QString accessToken, QSet<QString> excluding) {
            return MicrosoftGraphService::currentAgenda(context, std::move(accessToken), std::move(excluding),
                sharedURLSession(), host.value_or(MicrosoftGraphService::defaultHost()), store->storeClockRef().now());
        };
    // Built after the Google workspace, the Microsoft grant and the live watches; the focus list,
    // built after it, is reached through a callback.
    return appstate::CalendarSyncContext {
        .defaults = store->userDefaults(),
        .googleWorkspace = *store->m_googleWorkspace,
        .microsoftGrant = *store->m_microsoftGrant,
        .microsoftConnected = store->microsoftConnected,
        .eventReader = std::move(eventReader),
        .googleAgendaReader = std::move(googleAgendaReader),
        .microsoftAgendaReader = std::move(microsoftAgendaReader),
        .contextOwnerNamespace = [store] { return store->m_accountScope->contextOwnerNamespace(); },
        .dismissedMeetingIDs = store->dismissedMeetingIDs,
        .refreshContextGlossarySuggestions =
            [store] {
                // The file list is fetched when the callback runs, so it is the list of that
                // moment and not of the wiring.
                store->m_grounding->proposeGlossaryFromContextFiles(
                    store->m_accountScope->allContextFiles(), std::nullopt);
            },
        .hideMeeting = [store](const QString &meetingID) { store->m_focus->dismissMeeting(meetingID); },
        .appliedMeetingContext = store->appliedMeetingContext,
        .syncedCalendarEvent = store->syncedCalendarEvent,
        .calendarSyncNote = store->calendarSyncNote,
        .calendarImporting = store->calendarImporting,
        .contextFiles = store->contextFiles,
        .meetingTitle = store->meetingTitle,
        .callGoal = store->callGoal,
        .setCallGoal = [store](const QString &goal) { store->m_liveWatches->setCallGoal(goal); },
        .suggestedGoal = store->suggestedGoal,
        .callAgenda = store->callAgenda,
        .callAttendeeCount = store->callAttendeeCount,
        .lastError = store->lastError,
    };
}

} // namespace velmora
