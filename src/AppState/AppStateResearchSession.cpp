// What the research area reaches of the store: the live answer and its last run, the account, the
// call's context and the store's connector switches.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Research/Research.h"

#include "AI/PromptResearchSession.h"

using namespace Qt::StringLiterals;

namespace velmora {

appstate::ResearchContext AppState::researchContext()
{
    return appstate::ResearchContext {
        .liveAnswer = *m_liveAnswer,
        .accountScope = *m_accountScope,
        .recording = *m_recording,
        .composer = *m_composer,
        .grounding = *m_grounding,
        .defaults = userDefaults(),
        .callID = [this] { return currentSessionID; },
        .callGoal = [this] { return effectiveCallGoal(); },
        .contextNotes = [this] { return contextNotes.value(); },
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .meetingNotes = [this] { return m_callContext->meetingNotesForPrompt(); },
        .useConnectedApps = [this] { return useConnectedAppsInPrompts.value(); },
        .mutedApps = [this] { return mutedAppIDs.value(); },
        .designedWorkflows = [this] { return designedPromptWorkflows.value(); },
        .connectorManager = [this] { return mcp.data(); },
        .sleeper = storeSleeperRef(),
        .researchIsRunning = researchIsRunning,
        .hasResearchEvidenceForThisCall = hasResearchEvidenceForThisCall,
        .contextFiles = contextFiles,
        .lastError = lastError,
        .contextImporting = contextImporting,
        .contextImportingCount = contextImportingCount,
        // The last run counts only when it is this answer's own, in this call and account.
        .rerunInputs =
            [this] {
                const appstate::LiveAnswerValue &answer = m_liveAnswer->answer().value();
                if (lastAssistantRun && lastAssistantRun->prompt == answer.prompt && answer.promptID
                    && lastAssistantRun->promptID.value_or(u"freeform"_s) == *answer.promptID
                    && lastAssistantRun->callID == currentSessionID
                    && m_accountScope->operationContextIsCurrent(lastAssistantRun->account, true))
                    return appstate::ResearchRerunInputs { lastAssistantRun->images, lastAssistantRun->skillID };
                return appstate::ResearchRerunInputs {};
            },
        .rerun =
            [this](const QString &prompt, const appstate::ResearchRerunInputs &inputs,
                const std::optional<QString> &echo, std::shared_ptr<PromptResearchSession> session) {
                const std::optional<QString> promptID = session->promptID;
                const std::optional<BlindSpotResearchHandoff> handoff = session->handoff;
                m_answerRun->run(prompt, inputs.images, inputs.skillID, promptID, echo, std::move(session), handoff);
            },
    };
}

} // namespace velmora
