// What the research area reaches of the store: the live answer and its last run, the account, the
// call's context and the store's connector switches.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreWiring.h"

#include "AI/PromptResearchSession.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The store areas dereferenced directly below must already exist when this runs, while the
// conversation, call context and answer run are reached only inside the callbacks and are needed
// first when one is called. Every callback holds the bare store pointer and reads the store at
// that moment, so a changed call ID or connector switch is seen without rebuilding the context,
// and the store must outlive each use of it.
appstate::ResearchContext appstate::StoreWiring::researchContext(AppState *store)
{
    return appstate::ResearchContext {
        .liveAnswer = *store->m_liveAnswer,
        .accountScope = *store->m_accountScope,
        .recording = *store->m_recording,
        .composer = *store->m_composer,
        .grounding = *store->m_grounding,
        .defaults = store->userDefaults(),
        .callID = [store] { return store->currentSessionID; },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .contextNotes = [store] { return store->contextNotes.value(); },
        .transcriptText = [store] { return store->m_conversation->transcriptText(); },
        .meetingNotes = [store] { return store->m_callContext->meetingNotesForPrompt(); },
        .useConnectedApps = [store] { return store->useConnectedAppsInPrompts.value(); },
        .mutedApps = [store] { return store->mutedAppIDs.value(); },
        .designedWorkflows = [store] { return store->designedPromptWorkflows.value(); },
        .connectorManager = [store] { return store->mcp.data(); },
        .sleeper = store->storeSleeperRef(),
        .researchIsRunning = store->researchIsRunning,
        .hasResearchEvidenceForThisCall = store->hasResearchEvidenceForThisCall,
        .contextFiles = store->contextFiles,
        .lastError = store->lastError,
        .contextImporting = store->contextImporting,
        .contextImportingCount = store->contextImportingCount,
        // The last run counts only when it is this answer's own, in this call and account.
        .rerunInputs =
            [store] {
                const appstate::LiveAnswerValue &answer = store->m_liveAnswer->answer().value();
                // The null check comes first because the later conditions dereference the run. A
                // run without a prompt ID counts as "freeform": it matches an answer whose ID is
                // "freeform", while an answer with no ID matches no run.
                if (store->lastAssistantRun && store->lastAssistantRun->prompt == answer.prompt && answer.promptID
                    && store->lastAssistantRun->promptID.value_or(u"freeform"_s) == *answer.promptID
                    && store->lastAssistantRun->callID == store->currentSessionID
                    && store->m_accountScope->operationContextIsCurrent(store->lastAssistantRun->account, true))
                    return appstate::ResearchRerunInputs { store->lastAssistantRun->images,
                        store->lastAssistantRun->skillID };
                // A mismatch is no error: default-constructed inputs keep images or a skill of
                // another prompt, call or account out of the rerun.
                return appstate::ResearchRerunInputs {};
            },
        .rerun =
            [store](const QString &prompt, const appstate::ResearchRerunInputs &inputs,
                const std::optional<QString> &echo, std::shared_ptr<PromptResearchSession> session) {
                // Both fields are copied out before the session is moved below. Arguments are
                // evaluated in no fixed order, so reading them inside that call could dereference
                // an already emptied pointer. The session must not be null.
                const std::optional<QString> promptID = session->promptID;
                const std::optional<BlindSpotResearchHandoff> handoff = session->handoff;
                store->m_answerRun->run(
                    prompt, inputs.images, inputs.skillID, promptID, echo, std::move(session), handoff);
            },
    };
}

} // namespace velmora
