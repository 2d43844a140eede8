// What the call's context reaches of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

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

// Hands the call's context references to the store's own properties, so the session id, the titles
// and the error line stay shared state and not copies. The callbacks look up their area through
// the store pointer when called, so those areas may be built later than this context. The
// navigation is dereferenced here and must already exist.
appstate::CallContextContext appstate::StoreWiring::callContextContext(AppState *store)
{
    // Designated initialisers have to follow the order in which the struct declares its members,
    // so a new member takes the same place in both.
    return appstate::CallContextContext {
        .defaults = store->userDefaults(),
        .appearanceApplier = store->m_dependencies.appearanceApplier,
        .sessionID = store->currentSessionID,
        .meetingTitle = store->meetingTitle,
        .suggestedMeetingTitle = store->suggestedMeetingTitle,
        .lastError = store->lastError,
        .kestromConnected = store->kestromConnected,
        .rebuildPromptWorkflows = [store] { store->m_grounding->rebuildPromptWorkflows(); },
        .refreshPermissionStatus
        = [store](TaskContext context) { return store->m_recordingStart->refreshPermissionStatus(std::move(context)); },
        .navigation = *store->m_navigation,
        // The saved calls are built at step 9, before the window starts.
        .reconcileRecoveredSessions = [store] { store->m_savedCalls->reconcileRecoveredSessions(); },
        .loadDismissedMeetings = [store] { store->m_focus->loadDismissedMeetings(); },
    };
}

} // namespace velmora
