// What the assistant's settings reach of the store, and the answer trace's step with the
// answer's streaming.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveWatches/LiveWatches.h"

#include "AI/PromptResearchSession.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Models/AI/PromptResearchReport.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

appstate::AssistantSettingsContext AppState::assistantSettingsContext()
{
    return appstate::AssistantSettingsContext {
        .defaults = userDefaults(),
        .liveAnswer = *m_liveAnswer,
        .composer = *m_composer,
        .userRoleID = userRoleID,
        .userCustomRole = userCustomRole,
        .mutedAppIDs = mutedAppIDs,
        .useConnectedAppsInPrompts = useConnectedAppsInPrompts,
        .groundLedger = groundLedger,
        .storedContextSets = storedContextSets,
        .selectedModelID = selectedModelID,
        .socraticModeEnabled = socraticModeEnabled,
        .socraticExchanges = socraticExchanges,
        .socraticBrokenOut = socraticBrokenOut,
        .syntheticCallReplayGroundingRevision = syntheticCallReplayGroundingRevision,
        .connectionManager = mcp,
        .firefliesMeetingPickerRevision = firefliesMeetingPickerRevision,
        .answerStreamingChanged = [this] { handleAIStreamingChanged(); },
        .rebuildPromptWorkflows = [this] { m_grounding->rebuildPromptWorkflows(); },
        .invalidateOpportunitySelection = [this] { m_liveWatches->invalidateOpportunitySelection(); },
        .enforceContextOwnership =
            [this](bool refreshManager, bool credentialStateIsAuthoritative) {
                m_accountScope->enforceContextOwnership(refreshManager, credentialStateIsAuthoritative);
            },
    };
}

void AppState::handleAIStreamingChanged()
{
    if (m_liveAnswer->streaming().value()) {
        // An answer about a card shows the card it started from.
        std::optional<PromptActivitySnapshot::Origin> origin;
        if (const std::shared_ptr<PromptResearchSession> &session = m_research->session(); session && session->handoff)
            origin = session->handoff->activityOrigin;
        if (m_liveAnswer->beginTrace(origin))
            m_research->setRetryIsCurrent(nullptr);
        return;
    }

    const std::optional<AIExchangeStatus> answerStatus = m_liveAnswer->answer().value().status;
    const bool cancelled = answerStatus
        && (*answerStatus == AIExchangeStatus::cancelled || *answerStatus == AIExchangeStatus::superseded);
    const bool failed = assistantFailure.value() || (answerStatus && *answerStatus == AIExchangeStatus::failed)
        || text::isBlank(m_liveAnswer->answer().value().text);
    m_liveAnswer->editWorkflowSteps(
        [&](QList<WorkflowStep> &steps) { PromptActivityTracker::finish(steps, cancelled, failed); });
    const QList<WorkflowStep> steps = m_liveAnswer->workflowSteps().value();
    m_conversation->terminalizeAssistantAnswer(std::nullopt, storeClockRef().now());
    QVariantList diagnosticSteps;
    for (const WorkflowStep &step : std::as_const(steps))
        diagnosticSteps.append(appstate::diagnosticWorkflowStep(step));
    m_conversation->recordCallDiagnostic(u"workflow_terminal_snapshot"_s, { { u"steps"_s, diagnosticSteps } });
}

} // namespace velmora
