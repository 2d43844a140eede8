// What the blind-spot scan loop reaches of the store.

#include "AppState.h"

#include "AI/BlindSpotSkillGuidance.h"
#include "AI/BundledSkillLibrary.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/BlindSpots/BlindSpotScanContext.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/Config.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/AI/OpportunityEvidence.h"
#include "Platform/Async/Clock.h"

namespace velmora {

appstate::BlindSpotsContext AppState::blindSpotsContext()
{
    appstate::AccountModelAccess access = accountModelAccess();
    // A scan goes out without a token when signed out: the lease requires none.
    access.captureLease = [this](TaskContext context, appstate::AccountOperationContext account) {
        return m_modelAccess->captureLease(std::move(context), std::move(account), false);
    };
    // The scan's connector reads, under the run's checks and the same account access.
    appstate::BlindSpotGroundingAccess grounding {
        .runIsCurrent
        = [this](const appstate::BlindSpotRunIdentity &run) { return m_liveWatches->blindSpotRunIsCurrent(run); },
        .account = access,
        .readSnippets =
            [this](TaskContext context, PromptWorkflow workflow, QString probeID, QString query, int maxSources,
                appstate::AccountOperationContext account, appstate::AccountBoundModelLease lease) {
                return m_grounding->groundingSnippets(std::move(context), std::move(workflow), std::move(probeID),
                    std::move(query), -1, maxSources, false, std::move(account), std::move(lease), nullptr);
            },
        .connectorGaps = [this] { return m_grounding->connectorGaps().value(); },
        .linkedDocumentGaps = [this] { return m_grounding->linkedDocumentGaps().value(); },
        .ledgerGap = [this] { return m_grounding->ledgerGap().value(); },
        .connectorState = [this]() -> std::optional<appstate::BlindSpotConnectorStamp> {
            if (const MCPConnectionManager *manager = mcp.data())
                return appstate::BlindSpotConnectorStamp { manager->objectIdentity(), manager->groundingCacheScope() };
            return std::nullopt;
        },
        .changeTrace =
            [this](const appstate::BlindSpotRunIdentity &run,
                const std::function<void(appstate::BlindSpotDevTrace &)> &change) {
                m_liveWatches->mutateBlindSpotDevTrace(run, change);
            },
        .clock = storeClockRef(),
        .packingExecutor = nullptr,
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
        .automaticCopilotEnabled = [this] { return m_liveWatches->automaticCopilotEnabled(); },
        .answerStreaming = [this] { return m_liveAnswer->streaming().value(); },
        .transcript = transcript,
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .promptTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .recordingContextLabel = [this] { return m_liveWatches->effectiveRecordingContextLabel(); },
        .recordingContextGuidance = [this] { return m_liveWatches->effectiveRecordingContextGuidance(); },
        .activeCallTheme = [this] { return activeCallTheme(transcript.value()); },
        .userRoleID = [this] { return userRoleID.value(); },
        .skillQuery = [this](const QString &extra) { return m_decisionLedger->bundledSkillQuery(extra); },
        .useConnectedApps = [this] { return useConnectedAppsInPrompts.value(); },
        .hasResearchEvidence = [this] { return hasResearchEvidenceForThisCall.value(); },
        .dismissedTitles = [this] { return m_promptRuns->dismissedSuggestionTitles().values(); },
        // The injected guidance when there is one, else the shipped skills in the call's language.
        .skillGuidance = [this](const QString &query, const QStringList &probeIDs) -> std::optional<QString> {
            if (m_dependencies.blindSpotSkillGuidanceProvider)
                return m_dependencies.blindSpotSkillGuidanceProvider(query, probeIDs);
            const std::optional<QString> &sessionLanguage = m_route->activeSessionLanguage();
            return BlindSpotSkillGuidance::assemble(probeIDs, query,
                BundledSkillLanguage::pinnedLanguage(sessionLanguage
                        ? sessionLanguage
                        : std::optional<QString>(Config::transcriptionLanguage(userDefaults()))),
                BundledSkillLibrary::rankable());
        },
        .mergeLocalBlindSpots = [this](const QString &window) { m_cardRoad->mergeLocalBlindSpots(window); },
        .mergeSuggestions = [this](QList<Suggestion> cards,
                                const QString &producedFrom) { m_cardRoad->mergeSuggestions(cards, producedFrom); },
        .coverSuggestions =
            [this](const QList<BrainstormService::CoveredItem> &items) {
                m_cardRoad->markSuggestionsCovered(items, storeClockRef().now());
            },
        .localContext =
            [this](const QString &query, int cap) {
                const appstate::BlindSpotLocalSources sources {
                    .agenda = callAgenda.value(),
                    .decisions = m_decisionLedger->ledgerDecisions().value(),
                    .notes = contextNotes.value(),
                    .files = m_accountScope->safeContextFiles(),
                    .folders = m_accountScope->visibleContextFolders(),
                };
                return appstate::BlindSpotScanContext::localContext(sources, query, cap);
            },
        .groundedContext =
            [grounding = std::move(grounding)](TaskContext context, appstate::BlindSpotGroundedRequest request) {
                return appstate::BlindSpotScanContext::groundedContext(std::move(context), grounding,
                    std::move(request.goal), std::move(request.transcript), std::move(request.probeIDs),
                    request.identity, std::move(request.explicitQuery));
            },
        .evidenceTimestamp =
            [this](const std::optional<QString> &evidence) {
                return OpportunityEvidence::timestamp(evidence, transcript.value());
            },
        .executionTrace = [](const std::exception_ptr &error) { return BrainstormService::executionTrace(error); },
        .isCompatibilityError =
            [](const std::exception_ptr &error) {
                try {
                    std::rethrow_exception(error);
                } catch (const CallAnalysisCompatibilityError &) {
                    return true;
                } catch (...) {
                    return false;
                }
            },
    };
}

} // namespace velmora
