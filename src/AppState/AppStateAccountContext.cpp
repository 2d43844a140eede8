// Account operation contexts and the leases built beside them: captured before asynchronous work
// starts and compared with the live state when its result arrives.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"

#include "Config/Config.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<QString> scopeOf(const Config::KestromSessionSnapshot &snapshot)
{
    return snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
}

} // namespace

std::optional<appstate::AccountOperationContext> AppState::captureAccountOperationContext(bool includeMCP) const
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    MCPConnectionManager *const manager = mcp.data();

    appstate::AccountOperationContext context;
    if (includeMCP && manager) {
        try {
            context.mcpAccountLease = manager->captureAccountLease();
        } catch (const MCPConnectionError &) {
            // The connector account is not ready: the work must not start.
            return std::nullopt;
        }
        context.mcpManagerID = manager->objectIdentity();
    }
    context.accountScopeID = scopeOf(snapshot);
    context.accountLifecycleRevision = snapshot.lifecycleRevision;
    if (manager)
        context.mcpGroundingScope = manager->groundingCacheScope;
    if (includeMCP && manager && useConnectedAppsInPrompts.value())
        context.agenticReadExecutor = manager->makeAgenticReadExecutor();
    context.wasRecording = m_recording->status().value().kind == appstate::RecordingStatus::recording;
    context.tracksMCP = includeMCP;
    return context;
}

bool AppState::accountOperationContextIsCurrent(
    const appstate::AccountOperationContext &context, bool requireGroundingScope) const
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (snapshot.lifecycleRevision != context.accountLifecycleRevision)
        return false;
    // Signed out (or a session without a scope id) matches only a context without one.
    if (scopeOf(snapshot) != context.accountScopeID)
        return false;
    if (!context.tracksMCP)
        return true;

    MCPConnectionManager *const manager = mcp.data();
    if (!context.mcpManagerID)
        return manager == nullptr && !context.mcpAccountLease;
    if (!manager || manager->objectIdentity() != *context.mcpManagerID || !context.mcpAccountLease)
        return false;
    if (!manager->accountContextActivated)
        return false;
    if (!(manager->tokenAccountScope == context.mcpAccountLease->accountScope)
        || manager->accountContextRevision != context.mcpAccountLease->accountRevision)
        return false;
    if (!requireGroundingScope)
        return true;
    // Grounding read under another scope belongs to another connector state.
    return context.mcpGroundingScope && *context.mcpGroundingScope == manager->groundingCacheScope;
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

bool AppState::blindSpotRunIsCurrent(const appstate::BlindSpotRunIdentity &identity) const
{
    return blindSpotGeneration == identity.generation && currentSessionID == identity.sessionID
        && m_recording->status().value().kind == appstate::RecordingStatus::recording && blindSpotsEnabled.value()
        && Config::brainstormEnabled(userDefaults()) && !suggestionsSnoozedThisCall.value();
}

bool AppState::blindSpotLoopIsCurrent(const appstate::BlindSpotRunIdentity &identity) const
{
    return blindSpotRunIsCurrent(identity);
}

bool AppState::mutateBlindSpotDevTrace(
    const appstate::BlindSpotRunIdentity &identity, const std::function<void(appstate::BlindSpotDevTrace &)> &change)
{
    // The trace keeps the session id as text; compare it as a UUID, whatever its letter case.
    if (!lastSyntheticBlindSpotTrace || lastSyntheticBlindSpotTrace->generation != identity.generation
        || QUuid::fromString(lastSyntheticBlindSpotTrace->sessionID) != identity.sessionID)
        return false;
    change(*lastSyntheticBlindSpotTrace);
    return true;
}

appstate::MeetingHistoryLease AppState::meetingHistoryLease() const
{
    return appstate::MeetingHistoryLease { currentHistoryOwnerID(), meetingHistoryRevision };
}

bool AppState::isMeetingHistoryLeaseCurrent(const appstate::MeetingHistoryLease &lease) const
{
    return lease.revision == meetingHistoryRevision && lease.ownerID == currentHistoryOwnerID();
}

} // namespace velmora
