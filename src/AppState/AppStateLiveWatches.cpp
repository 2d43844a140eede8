// What the live watches reach of the store.

#include "AppState.h"

#include "AppState/FactCheck/FactCheck.h"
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
        .factCheckLoop = [this](TaskContext context) { return m_factCheck->liveLoop(std::move(context)); },
    };
}

} // namespace velmora
