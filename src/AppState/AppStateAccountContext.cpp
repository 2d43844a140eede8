// What the account scope reads of the store, and the leases of the store's own runs: captured
// before asynchronous work starts and compared with the live state when its result arrives.

#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"

using namespace Qt::StringLiterals;

namespace velmora {

appstate::AccountScopeContext AppState::accountScopeContext()
{
    return appstate::AccountScopeContext {
        .connectionManager = [this] { return mcp.data(); },
        .useConnectedAppsInPrompts = [this] { return useConnectedAppsInPrompts.value(); },
        .isRecording = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .sessionOwnerAccountID = [this] { return currentSessionOwnerAccountID; },
        .contextFiles = contextFiles,
        .contextFolders = contextFolders,
        .meetingHistoryRevision = meetingHistoryRevision,
    };
}

} // namespace velmora
