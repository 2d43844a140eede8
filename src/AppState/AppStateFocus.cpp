// What the focus list reaches of the store.

#include "AppState.h"

#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/Focus/Focus.h"
#include "AppState/PromptRuns/PromptRuns.h"

namespace velmora {

appstate::FocusContext AppState::focusContext()
{
    // Built after the calendar sync and the prompt runs, which it reaches.
    return appstate::FocusContext {
        .defaults = userDefaults(),
        .clock = storeClockRef(),
        .googleWorkspace = *m_googleWorkspace,
        .calendarSync = *m_calendarSync,
        .upcomingMeetings = upcomingMeetings,
        .dismissedMeetingIDs = dismissedMeetingIDs,
        .lastError = lastError,
        .suggestions = suggestions,
        .askSuggestion = [this](const Suggestion &card) { m_promptRuns->askSuggestion(card); },
    };
}

} // namespace velmora
