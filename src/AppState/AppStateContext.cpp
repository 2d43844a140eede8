// What the call's context reaches of the store.

#include "AppState.h"

#include "AppState/CallContext/CallContext.h"
#include "AppState/Focus/Focus.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "BuildSettings.h"
#include "Config/Config.h"
#include "Models/NotesRtf.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Builds the bundle through which the call context works on the store: the session id, titles,
// error text and connection flag, plus callbacks that pass work on to the grounding, recording
// start, saved calls and focus objects. The callbacks hold a bare this, so they must not run once
// the store is gone.
appstate::CallContextContext AppState::callContextContext()
{
    // m_navigation is dereferenced right here and must already exist. The objects behind the
    // callbacks are looked up only when a callback runs.
    return appstate::CallContextContext {
        .defaults = userDefaults(),
        .appearanceApplier = m_dependencies.appearanceApplier,
        .sessionID = currentSessionID,
        .meetingTitle = meetingTitle,
        .suggestedMeetingTitle = suggestedMeetingTitle,
        .lastError = lastError,
        .kestromConnected = kestromConnected,
        .rebuildPromptWorkflows = [this] { m_grounding->rebuildPromptWorkflows(); },
        .refreshPermissionStatus
        = [this](TaskContext context) { return m_recordingStart->refreshPermissionStatus(std::move(context)); },
        .navigation = *m_navigation,
        // The saved calls are built at step 9, before the window starts.
        .reconcileRecoveredSessions = [this] { m_savedCalls->reconcileRecoveredSessions(); },
        .loadDismissedMeetings = [this] { m_focus->loadDismissedMeetings(); },
    };
}

} // namespace velmora
