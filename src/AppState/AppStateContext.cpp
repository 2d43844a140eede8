// What the call's context reaches of the store.

#include "AppState.h"

#include "AppState/CallContext/CallContext.h"
#include "AppState/SavedCalls/SavedCalls.h"

namespace velmora {

appstate::CallContextContext AppState::callContextContext()
{
    return appstate::CallContextContext {
        .defaults = userDefaults(),
        .appearanceApplier = m_dependencies.appearanceApplier,
        .sessionID = currentSessionID,
        .meetingTitle = meetingTitle,
        .suggestedMeetingTitle = suggestedMeetingTitle,
        .lastError = lastError,
        .kestromConnected = kestromConnected,
        .rebuildPromptWorkflows = [this] { rebuildPromptWorkflows(); },
        .refreshPermissionStatus = [this](TaskContext context) { return refreshPermissionStatus(std::move(context)); },
        .navigation = *m_navigation,
        // The saved calls are built at step 9, before the window starts.
        .reconcileRecoveredSessions = [this] { m_savedCalls->reconcileRecoveredSessions(); },
    };
}

} // namespace velmora
