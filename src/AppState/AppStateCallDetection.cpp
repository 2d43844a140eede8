// What the call detection reaches of the store.

#include "AppState.h"

#include "AppState/CallDetection/CallDetection.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/MeetingBriefs/MeetingBriefs.h"
#include "AppState/RecordingStart/RecordingStart.h"

namespace velmora {

appstate::CallDetectionContext AppState::callDetectionContext()
{
    return appstate::CallDetectionContext {
        .recording = *m_recording,
        .defaults = userDefaults(),
        .storeLifetime = m_lifetime,
        .callNotifier = callNotifier,
        .callDetector = callDetector,
        .reminderScheduler = reminderScheduler,
        .remindersTask = remindersTask,
        .upcomingMeetings = upcomingMeetings,
        .meetingBriefs = meetingBriefs,
        .beginRecordingIfConsented = [this] { m_recordingStart->beginRecordingIfConsented(); },
        .showError = [this](const QString &message) { lastError = message; },
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .google = *m_googleWorkspace,
        .microsoft = *m_microsoftGrant,
        .googleCalendarReader = m_dependencies.googlePrepMeetingsReader,
        .briefsRequested = briefsRequested,
        // Calendar preparation is built after the call detection; a pass runs only later.
        .refreshPrepOffer = [this] { m_eventPrep->refreshPrepOffer(); },
        .proposeAttendeeGlossary
        = [this](const QList<UpcomingMeeting> &meetings) { m_grounding->proposeGlossaryFromAttendeeDomains(meetings); },
        .refreshContextSuggestions
        = [this](TaskContext context) { return m_contextSuggestions->refreshContextSuggestions(context); },
        .refreshMeetingBrief = [this](TaskContext context) { return m_meetingBriefs->refreshMeetingBrief(context); },
    };
}

} // namespace velmora
