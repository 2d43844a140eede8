// What the account deletion reaches of the store.

#include "AppState.h"
#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/SignIn/SignIn.h"
#include "Config/ConfigCredentials.h"
#include "Config/ConfigSelection.h"
#include "Integrations/MeetingSync.h"
#include "Persistence/MeetingDeletionOutbox.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Assembles the values and callbacks through which the account deletion reads and changes the
// store. The lambdas run only when the deletion calls them, so they see the recording state,
// connection manager and session store of that moment. The other members are evaluated while the
// bundle is built, which requires the account scope and the history import to exist by then. The
// lambdas capture the store by pointer, so the bundle must not be used after the store is gone.
appstate::AccountDeletionContext AppState::accountDeletionContext()
{
    // Designated initializers have to follow the order in which the context type declares its
    // members, so a new entry goes in at its declared place.
    return appstate::AccountDeletionContext {
        .defaults = userDefaults(),
        .accountDeletionInProgress = accountDeletionInProgress,
        .accountDeletionIdentityRefreshInProgress = accountDeletionIdentityRefreshInProgress,
        .lastError = lastError,
        .kestromConnected = kestromConnected,
        .kestromEmail = kestromEmail,
        .sessionEpoch = sessionEpoch,
        .accountScope = *m_accountScope,
        .credentialStore = m_dependencies.credentialStore,
        .callInProgress =
            [this] {
                const appstate::RecordingStatus::Kind kind = m_recording->status().value().kind;
                // A held start or stop task counts as a call even if the status has not moved yet:
                // idle with a start task gives true, error with neither task gives false.
                return m_recording->startTask().has_value() || m_recording->stopTask().has_value()
                    || (kind != appstate::RecordingStatus::idle && kind != appstate::RecordingStatus::error);
            },
        .accessToken
        = [this](TaskContext context, bool forceRefresh) { return m_modelAccess->accessToken(context, forceRefresh); },
        .accessTokenProvider = m_dependencies.accountDeletionAccessTokenProvider,
        .backendBaseURL
        = [this] { return m_dependencies.hooks.accountBackendURLOverride.value_or(Config::backendBaseURL()); },
        .requestSender = m_dependencies.accountDeletionRequestSender,
        .meetingSyncAccountStateForgetter =
            [this](const QString &ownerID) {
                // An injected forgetter replaces the meeting sync's own; the two never both run
                // for one call.
                if (m_dependencies.meetingSyncAccountStateForgetter)
                    return m_dependencies.meetingSyncAccountStateForgetter(ownerID);
                return m_meetingSync->forgetAccountState(ownerID);
            },
        .signOutLocally = [this] { return m_signIn->clearKestromAccountLocally(false); },
        .clearGoogleWorkspaceGrant = [this] { m_googleWorkspace->clearGrant(true, true); },
        .connectionManager = [this] { return mcp.data(); },
        .sessionStore = [this] { return m_savedCalls->sessionStore(); },
        .chatArchiveStore = m_historyImport->archiveStore(),
        .importBatchStore = m_historyImport->batchStore(),
        .reloadSavedSessions = [this] { m_savedCalls->reload(); },
    };
}

} // namespace velmora
