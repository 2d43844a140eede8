// What the focus list reaches of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/Focus/Focus.h"
#include "AppState/PromptRuns/PromptRuns.h"

namespace velmora {

appstate::FocusContext appstate::StoreWiring::focusContext(AppState *store)
{
    // Built after the calendar sync and the prompt runs, which it reaches.
    return appstate::FocusContext {
        .defaults = store->userDefaults(),
        .clock = store->storeClockRef(),
        .googleWorkspace = *store->m_googleWorkspace,
        .calendarSync = *store->m_calendarSync,
        .upcomingMeetings = store->upcomingMeetings,
        .dismissedMeetingIDs = store->dismissedMeetingIDs,
        .lastError = store->lastError,
        .suggestions = store->suggestions,
        .askSuggestion = [store](const Suggestion &card) { store->m_promptRuns->askSuggestion(card); },
    };
}

} // namespace velmora
