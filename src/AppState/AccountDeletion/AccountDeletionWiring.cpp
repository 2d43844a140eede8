// What the account deletion reaches of the store.

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/SignIn/SignIn.h"
#include "AppState/StoreWiring.h"
#include "Config/ConfigCredentials.h"
#include "Config/ConfigSelection.h"
#include "Integrations/MeetingSync.h"
#include "Persistence/MeetingDeletionOutbox.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The lambdas hold the raw store pointer, so the store must outlive the context and its copies.
// What they reach is looked up at each call, while the members named directly are read here once:
// m_accountScope and m_historyImport must therefore exist before this runs, whereas m_recording,
// m_modelAccess, m_signIn and the others used only inside lambdas may be created later.
appstate::AccountDeletionContext appstate::StoreWiring::accountDeletionContext(AppState *store)
{
    // Designated initializers have to follow the declaration order of AccountDeletionContext, so a
    // new field goes in at its declared place.
    return appstate::AccountDeletionContext {
        .defaults = store->userDefaults(),
        .accountDeletionInProgress = store->accountDeletionInProgress,
        .accountDeletionIdentityRefreshInProgress = store->accountDeletionIdentityRefreshInProgress,
        .lastError = store->lastError,
        .kestromConnected = store->kestromConnected,
        .kestromEmail = store->kestromEmail,
        .sessionEpoch = store->sessionEpoch,
        .accountScope = *store->m_accountScope,
        .credentialStore = store->m_dependencies.credentialStore,
        .callInProgress =
            [store] {
                // The status alone is not enough, since a start or stop task can be pending while
                // it still reads idle. Idle with a start task counts as a call in progress; error
                // with neither task does not.
                const appstate::RecordingStatus::Kind kind = store->m_recording->status().value().kind;
                return store->m_recording->startTask().has_value() || store->m_recording->stopTask().has_value()
                    || (kind != appstate::RecordingStatus::idle && kind != appstate::RecordingStatus::error);
            },
        .accessToken = [store](TaskContext context,
                           bool forceRefresh) { return store->m_modelAccess->accessToken(context, forceRefresh); },
        .accessTokenProvider = store->m_dependencies.accountDeletionAccessTokenProvider,
        .backendBaseURL
        = [store] { return store->m_dependencies.hooks.accountBackendURLOverride.value_or(Config::backendBaseURL()); },
        .requestSender = store->m_dependencies.accountDeletionRequestSender,
        .meetingSyncAccountStateForgetter =
            [store](const QString &ownerID) {
                // An injected forgetter replaces the meeting sync's own. It is looked up at call
                // time, so one set after the wiring still takes effect.
                if (store->m_dependencies.meetingSyncAccountStateForgetter)
                    return store->m_dependencies.meetingSyncAccountStateForgetter(ownerID);
                return store->m_meetingSync->forgetAccountState(ownerID);
            },
        .signOutLocally = [store] { return store->m_signIn->clearKestromAccountLocally(false); },
        .clearGoogleWorkspaceGrant = [store] { store->m_googleWorkspace->clearGrant(true, true); },
        .connectionManager = [store] { return store->mcp.data(); },
        .sessionStore = [store] { return store->m_savedCalls->sessionStore(); },
        .chatArchiveStore = store->m_historyImport->archiveStore(),
        .importBatchStore = store->m_historyImport->batchStore(),
        .reloadSavedSessions = [store] { store->m_savedCalls->reload(); },
    };
}

} // namespace velmora
