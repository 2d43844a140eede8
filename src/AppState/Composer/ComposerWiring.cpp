// What the composer reaches of the store: the account and its model lease, the call's lines,
// context and grounding reads, and the store's notice, answer run and prompt workflows.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreWiring.h"

namespace velmora {

// The references, such as `.recording` and `.grounding`, are bound once, here, so m_recording,
// m_liveAnswer and m_grounding have to exist when this runs. The lambdas hold only `store` and
// look their target up at each call, so m_navigation, m_answerRun, m_accountScope and
// m_conversation are not touched yet. Both kinds need the store to outlive whoever holds the
// context.
appstate::ComposerContext appstate::StoreWiring::composerContext(AppState *store)
{
    // Designated initializers have to follow the declaration order of ComposerContext, so a field
    // added there goes in at the same position here.
    return appstate::ComposerContext {
        .defaults = store->userDefaults(),
        .clock = store->storeClockRef(),
        .recording = *store->m_recording,
        .liveAnswer = *store->m_liveAnswer,
        .dictation = [store] { return store->dictation; },
        .transcript = [store] { return store->transcript.value(); },
        .provisionalLines = [store] { return store->m_recording->provisionalLines(); },
        .contextFiles = [store] { return store->m_accountScope->allContextFiles(); },
        .connectors = [store] { return store->mcp.data(); },
        .reportError = [store](const QString &message) { store->lastError = message; },
        .showChat = [store] { store->m_navigation->showChat(); },
        .transcriptSelection = [store] { return store->m_navigation->transcriptSelection().value(); },
        .runAnswer =
            [store](const QString &prompt, const QList<QByteArray> &images) {
                store->m_answerRun->run(prompt, images, std::nullopt, std::nullopt, std::nullopt);
            },
        .access = accountModelAccess(store),
        .sleeper = store->storeSleeperRef(),
        .grounding = *store->m_grounding,
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .promptTranscript = [store](qsizetype cap) { return store->m_conversation->promptTranscript(cap); },
        .keepForRetry =
            [store](const QString &prompt, const QList<QByteArray> &images,
                const appstate::AccountOperationContext &account) {
                // Nothing runs here: the inputs are only stored. The session is the one current at
                // the moment of the failure, while `account` is the one the caller passes.
                store->lastAssistantRun = AppStateAssistantState::AssistantRunInputs { prompt, images, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, store->currentSessionID, account };
            },
        .setFailure = [store](AssistantFailure failure) { store->assistantFailure = std::move(failure); },
        .rebuildPromptWorkflows = [store] { store->m_grounding->rebuildPromptWorkflows(); },
        .dropPromptWorkflow =
            [store](const QString &id) {
                // Works on a copy and assigns it back only when remove() found the id, so deleting
                // a prompt that has no workflow leaves the property unassigned.
                QHash<QString, PromptWorkflow> workflows = store->designedPromptWorkflows.value();
                if (workflows.remove(id))
                    store->designedPromptWorkflows = workflows;
                // Checked apart from the workflows above, so sources are dropped even for an id
                // that has no workflow.
                QHash<QString, QList<WorkflowApp>> sources = store->promptWorkflowSources.value();
                if (sources.remove(id))
                    store->promptWorkflowSources = sources;
            },
        .fullContextRequested = store->fullContextRequested,
    };
}

} // namespace velmora
