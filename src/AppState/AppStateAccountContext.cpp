// What the account scope reads of the store, and the leases of the store's own runs: captured
// before asynchronous work starts and compared with the live state when its result arrives.

#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"

#include "Config/Config.h"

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

} // namespace velmora
