// What the live watches reach of the store.

#include "AppState.h"

#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"

namespace velmora {

appstate::LiveWatchesContext AppState::liveWatchesContext()
{
    return appstate::LiveWatchesContext {
        .defaults = userDefaults(),
        .recording = *m_recording,
        .assistant = assistant(),
        .currentSessionID = currentSessionID,
        .storeLifetime = m_lifetime,
        .suggestionsSnoozedThisCall = suggestionsSnoozedThisCall,
        .signalLedger = signalLedger,
        .callGoal = callGoal,
        .goalWasProposed = goalWasProposed,
        .isApplyingProposedGoal = isApplyingProposedGoal,
        .opportunityStatusMessage = opportunityStatusMessage,
        .opportunityIsRunning = opportunityIsRunning,
        .blindSpotProfileRefreshPending = blindSpotProfileRefreshPending,
        .blindSpotRefreshDebounce = blindSpotRefreshDebounce,
        .blindSpotRefreshRequested = blindSpotRefreshRequested,
        .lastSyntheticBlindSpotTrace = lastSyntheticBlindSpotTrace,
        .agendaTask = agendaTask,
        .factCheckLoopTask = factCheckLoopTask,
        .rhetoricLoopTask = rhetoricLoopTask,
        .facilitationLoopTask = facilitationLoopTask,
        .startBlindSpotLoop
        = [this](const std::function<int()> &advance) { m_blindSpots->startBrainstorming(advance); },
        .endBlindSpotWork = [this](const appstate::BlindSpotRunIdentity &current) { m_blindSpots->endWork(current); },
        .requestBlindSpotRefresh = [this] { m_blindSpots->requestBlindSpotRefresh(); },
    };
}

} // namespace velmora
