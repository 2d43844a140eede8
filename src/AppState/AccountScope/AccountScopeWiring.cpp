// What the account scope reads of the store, and the leases of the store's own runs: captured
// before asynchronous work starts and compared with the live state when its result arrives.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"

using namespace Qt::StringLiterals;

namespace velmora {

appstate::AccountScopeContext appstate::StoreWiring::accountScopeContext(AppState *store)
{
    return appstate::AccountScopeContext {
        .connectionManager = [store] { return store->mcp.data(); },
        .useConnectedAppsInPrompts = [store] { return store->useConnectedAppsInPrompts.value(); },
        .isRecording
        = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .isSessionLive = [store] { return store->m_recording->isSessionLive(); },
        .sessionOwnerAccountID = [store] { return store->currentSessionOwnerAccountID; },
        .contextFiles = store->contextFiles,
        .contextFolders = store->contextFolders,
        .meetingHistoryRevision = store->meetingHistoryRevision,
        .accountHeldBackByKeyring
        = [store] { return store->m_launchRestore && store->m_launchRestore->heldBackByLockedKeyring(); },
    };
}

} // namespace velmora
