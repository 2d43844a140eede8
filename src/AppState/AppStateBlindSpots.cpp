// What the blind-spot scan loop reaches of the store. The card road, the scan's context and the
// reading of a scan service's errors are bound to interim stand-ins until their own parts land:
// cards are appended as they come, the context is empty and errors carry nothing.

#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Workspace/Workspace.h"

namespace velmora {

appstate::BlindSpotsContext AppState::blindSpotsContext()
{
    appstate::AccountModelAccess access = accountModelAccess();
    // A scan goes out without a token when signed out: the lease requires none.
    access.captureLease = [this](TaskContext context, appstate::AccountOperationContext account) {
        return m_modelAccess->captureLease(std::move(context), std::move(account), false);
    };
    return appstate::BlindSpotsContext {
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .defaults = userDefaults(),
        .liveWatches = *m_liveWatches,
        .recording = *m_recording,
        .assistant = *this,
        .currentSessionID = currentSessionID,
        .queue = m_dependencies.backgroundLLMQueue,
        .diagnostics = devCallDiagnostics,
        .provider = m_dependencies.blindSpotSuggestionProvider,
        .accessTokenProvider = m_dependencies.blindSpotAccessTokenProvider,
        .accountAccessToken
        = [this](TaskContext context) { return m_modelAccess->accessToken(std::move(context), false); },
        .beforeHistoryProvider = m_dependencies.hooks.meetingHistoryBeforeProvider,
        .access = std::move(access),
        .meetingHistoryLease = [this] { return m_accountScope->meetingHistoryLease(); },
        .meetingHistoryLeaseIsCurrent =
            [this](const appstate::MeetingHistoryLease &lease) {
                return m_accountScope->isMeetingHistoryLeaseCurrent(lease);
            },
        .callGoal = [this] { return effectiveCallGoal(); },
        .analysisProfile = [this] { return m_workspace->callAnalysisProfile().value(); },
        // Interim: the loop runs only while the blind-spot setting is on, which alone enables the
        // automatic copilot.
        .automaticCopilotEnabled = [] { return true; },
        .answerStreaming = [this] { return m_liveAnswer->streaming().value(); },
        .transcript = transcript,
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .promptTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .recordingContextLabel = [this] { return m_liveWatches->effectiveRecordingContextLabel(); },
        // Interim: the selection's guidance without the counterpart roles line.
        .recordingContextGuidance
        = [this] { return recordingContextSelection.value().promptGuidance(detectedRecordingContext.value()); },
        .activeCallTheme = [this] { return activeCallTheme(transcript.value()); },
        .userRoleID = [this] { return userRoleID.value(); },
        .skillQuery = [this](const QString &extra) { return m_decisionLedger->bundledSkillQuery(extra); },
        .useConnectedApps = [this] { return useConnectedAppsInPrompts.value(); },
        .hasResearchEvidence = [this] { return hasResearchEvidenceForThisCall.value(); },
        .dismissedTitles = [this] { return m_promptRuns->dismissedSuggestionTitles().values(); },
        // Interim: no skill guidance but the injected one.
        .skillGuidance = [this](const QString &query, const QStringList &probeIDs) -> std::optional<QString> {
            if (m_dependencies.blindSpotSkillGuidanceProvider)
                return m_dependencies.blindSpotSkillGuidanceProvider(query, probeIDs);
            return std::nullopt;
        },
        .mergeLocalBlindSpots = [](const QString &) {},
        .mergeSuggestions
        = [this](QList<Suggestion> cards, const QString &) { suggestions = suggestions.value() + cards; },
        .coverSuggestions = [](const QList<BrainstormService::CoveredItem> &) {},
        .localContext = [](const QString &, int) { return QString(); },
        .groundedContext = [](TaskContext, appstate::BlindSpotGroundedRequest) -> QCoro::Task<std::optional<QString>> {
            co_return std::nullopt;
        },
        .evidenceTimestamp = [](const std::optional<QString> &) { return std::optional<QDateTime>(); },
        .executionTrace = [](const std::exception_ptr &) { return std::optional<BrainstormService::ExecutionTrace>(); },
        .isCompatibilityError = [](const std::exception_ptr &) { return false; },
    };
}

} // namespace velmora
