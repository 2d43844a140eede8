// What the call detection reaches of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/CallDetection/CallDetection.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/MeetingBriefs/MeetingBriefs.h"
#include "AppState/RecordingStart/RecordingStart.h"

namespace velmora {

// Most fields are references into the store, so the store must outlive the context. The notifier,
// detector and scheduler are references to the store's shared pointers, not copies, which is how
// an object assigned later becomes visible to the area.
appstate::CallDetectionContext appstate::StoreWiring::callDetectionContext(AppState *store)
{
    // The recording, the Google workspace and the Microsoft grant are dereferenced here, so they
    // must be built before this call. The areas named inside the lambdas are looked up only when a
    // lambda runs. `googleCalendarReader` is copied, so replacing the store's reader afterwards
    // does not reach the area.
    return appstate::CallDetectionContext {
        .recording = *store->m_recording,
        .defaults = store->userDefaults(),
        .storeLifetime = store->m_lifetime,
        .callNotifier = store->callNotifier,
        .callDetector = store->callDetector,
        .reminderScheduler = store->reminderScheduler,
        .remindersTask = store->remindersTask,
        .upcomingMeetings = store->upcomingMeetings,
        .meetingBriefs = store->meetingBriefs,
        .beginRecordingIfConsented = [store] { store->m_recordingStart->beginRecordingIfConsented(); },
        .showError = [store](const QString &message) { store->lastError = message; },
        .clock = store->storeClockRef(),
        .sleeper = store->storeSleeperRef(),
        .google = *store->m_googleWorkspace,
        .microsoft = *store->m_microsoftGrant,
        .googleCalendarReader = store->m_dependencies.googlePrepMeetingsReader,
        .briefsRequested = store->briefsRequested,
        // Calendar preparation is built after the call detection; a pass runs only later.
        .refreshPrepOffer = [store] { store->m_eventPrep->refreshPrepOffer(); },
        .proposeAttendeeGlossary =
            [store](const QList<UpcomingMeeting> &meetings) {
                // The grounding area is resolved at call time, so it may be built after this
                // context.
                store->m_grounding->proposeGlossaryFromAttendeeDomains(meetings);
            },
        .refreshContextSuggestions
        = [store](TaskContext context) { return store->m_contextSuggestions->refreshContextSuggestions(context); },
        .refreshMeetingBrief
        = [store](TaskContext context) { return store->m_meetingBriefs->refreshMeetingBrief(context); },
    };
}

} // namespace velmora
