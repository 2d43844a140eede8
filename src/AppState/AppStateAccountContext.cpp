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
    };
}

bool AppState::firefliesWorkspaceBaseLeaseIsCurrent(
    const TaskContext &context, const appstate::FirefliesWorkspaceLease &lease) const
{
    if (context.isCancelled() || currentSessionID != lease.sessionID
        || m_transcriptEnhancement->workspaceRevision() != lease.revision
        || m_recording->status().value().kind != appstate::RecordingStatus::idle)
        return false;
    const MCPConnectionManager *const manager = mcp.data();
    if (!lease.connectionManagerID)
        return manager == nullptr && !lease.readRequestLease;
    if (!manager || manager->objectIdentity() != *lease.connectionManagerID || !lease.readRequestLease)
        return false;
    return manager->accountContextActivated
        && manager->tokenAccountScope == lease.readRequestLease->account.accountScope
        && manager->accountContextRevision == lease.readRequestLease->account.accountRevision;
}

bool AppState::firefliesWorkspaceLeaseIsCurrent(
    const TaskContext &context, const appstate::FirefliesWorkspaceLease &lease) const
{
    if (!firefliesWorkspaceBaseLeaseIsCurrent(context, lease))
        return false;
    const MCPConnectionManager *const manager = mcp.data();
    return !lease.readRequestLease || (manager && manager->isPendingReadRequestCurrent(*lease.readRequestLease));
}

appstate::MeetingHistoryLease AppState::meetingHistoryLease() const
{
    return appstate::MeetingHistoryLease { m_accountScope->historyOwnerID(), meetingHistoryRevision };
}

bool AppState::isMeetingHistoryLeaseCurrent(const appstate::MeetingHistoryLease &lease) const
{
    return lease.revision == meetingHistoryRevision && lease.ownerID == m_accountScope->historyOwnerID();
}

} // namespace velmora
