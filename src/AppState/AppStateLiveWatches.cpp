// What the live watches reach of the store.

#include "AppState.h"

#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"

namespace velmora {

appstate::LiveWatchesContext AppState::liveWatchesContext()
{
    appstate::AccountModelAccess watchAccess = accountModelAccess();
    // A watch's request never demands a managed token: the direct-model route serves it too.
    watchAccess.captureLease = [this](TaskContext context, appstate::AccountOperationContext account) {
        return m_modelAccess->captureLease(std::move(context), std::move(account), false);
    };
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

        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .recordingStartedAt = [this] { return m_recording->startedAt(); },
        .backgroundQueue = *m_dependencies.backgroundLLMQueue,
        .access = std::move(watchAccess),
        .transcript = [this] { return transcript.value(); },
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .promptTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .aiStreaming = [this] { return m_liveAnswer->streaming().value(); },
        // Interim until the call framing lands: a blind-spot, fact-check or rhetoric setting on,
        // or, in a meeting, the agenda or facilitation setting.
        .automaticCopilotEnabled =
            [this] {
                const UserDefaults &settings = userDefaults();
                if (Config::brainstormEnabled(settings) || Config::factCheckDuringCallsEnabled(settings)
                    || Config::rhetoricDuringCallsEnabled(settings))
                    return true;
                return recordingContextSelection.value().resolvedKind(detectedRecordingContext.value())
                    == RecordingContextKind::meeting
                    && (Config::agendaCheckerEnabled(settings) || Config::facilitationDuringCallsEnabled(settings));
            },
        .mergeSuggestions
        = [this](QList<Suggestion> batch, QString producedFrom) { m_cardRoad->mergeSuggestions(batch, producedFrom); },
        .rhetoricNote = rhetoricNote,
        .facilitationNote = facilitationNote,
        .blindSpotScheduleRefreshRequested = blindSpotScheduleRefreshRequested,
        .startBlindSpotLoop
        = [this](const std::function<int()> &advance) { m_blindSpots->startBrainstorming(advance); },
        .endBlindSpotWork = [this](const appstate::BlindSpotRunIdentity &current) { m_blindSpots->endWork(current); },
        .requestBlindSpotRefresh = [this] { m_blindSpots->requestBlindSpotRefresh(); },
        .factCheckLoop = [this](TaskContext context) { return m_factCheck->liveLoop(std::move(context)); },
    };
}

} // namespace velmora
