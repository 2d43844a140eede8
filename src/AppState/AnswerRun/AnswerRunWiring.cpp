// What the answer run and the account's model access reach of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"

namespace velmora {

// Binds the model access to areas and fields of the store. The account scope, the live answer and
// the research area are dereferenced here, so the constructor has to build those three before it
// calls this. It assigns llm and usesDefaultLLM only in a later step, so neither has its final
// value yet when this runs.
appstate::ModelAccessContext appstate::StoreWiring::modelAccessContext(AppState *store)
{
    // Designated initialisers have to follow the member order of the context struct; moving one
    // out of order does not compile.
    return appstate::ModelAccessContext {
        .accountScope = *store->m_accountScope,
        .defaults = store->userDefaults(),
        .accessTokenOverride = store->m_dependencies.hooks.kestromAccessTokenOverride,
        .storeGateway = store->llm,
        .usesDefaultGateway = store->usesDefaultLLM,
        .callID = store->currentSessionID,
        .assistant = store->assistant(),
        .liveAnswer = *store->m_liveAnswer,
        .research = *store->m_research,
    };
}

// Splits the run's reach in two. Areas dereferenced here have to exist already, and the context
// keeps references to them, so replacing one of those objects would leave the run with a dangling
// reference. The conversation and the saved calls are built after the answer run, so they are
// reached only inside lambdas, which look them up through the store on each call. Those lambdas
// hold a plain store pointer: none may run before both areas exist or after the store is gone.
appstate::AnswerRunContext appstate::StoreWiring::answerRunContext(AppState *store)
{
    // A reference member left out here fails to compile, but a callback left out compiles as an
    // empty std::function and throws std::bad_function_call when called.
    return appstate::AnswerRunContext {
        .liveAnswer = *store->m_liveAnswer,
        .accountScope = *store->m_accountScope,
        .modelAccess = *store->m_modelAccess,
        .grounding = *store->m_grounding,
        .research = *store->m_research,
        .decisionLedger = *store->m_decisionLedger,
        .factCheck = *store->m_factCheck,
        .structuredButtons = *store->m_structuredButtons,
        .promptRuns = *store->m_promptRuns,
        .recording = *store->m_recording,
        .route = *store->m_route,
        .clock = store->storeClockRef(),
        .sleeper = store->storeSleeperRef(),
        .defaults = store->userDefaults(),
        .assistant = store->assistant(),
        .transcript = store->transcript,
        .callID = store->currentSessionID,
        .setFailure
        = [store](std::optional<AssistantFailure> failure) { store->assistantFailure = std::move(failure); },
        .setLastRun =
            [store](std::optional<AppStateAssistantState::AssistantRunInputs> inputs) {
                // Replaces the kept inputs as a whole; an empty optional clears them.
                store->lastAssistantRun = std::move(inputs);
            },
        .setSocraticExchanges = [store](int exchanges) { store->socraticExchanges = exchanges; },
        .setSocraticBrokenOut = [store](bool brokenOut) { store->socraticBrokenOut = brokenOut; },
        .setSocraticNotice = [store](std::optional<QString> notice) { store->socraticNotice = std::move(notice); },
        .clearFullContextRequest = [store] { store->fullContextRequested = false; },
        .makeResearchSession =
            [store](const QString &question, const std::optional<QString> &promptID,
                const std::optional<BlindSpotResearchHandoff> &handoff) {
                // The session comes back as a shared pointer, so the run and the answer surface
                // can hold the same one.
                return store->m_research->makePromptResearchSession(question, promptID, handoff);
            },
        .designedWorkflow = [store](const QString &promptID) { return store->m_research->designedWorkflow(promptID); },
        .promptContext = [store](const QString &query) { return store->m_research->promptContext(query); },
        .supersedeActiveAI = [store](AIExchangeStatus status,
                                 const QDateTime &at) { store->m_conversation->supersedeActiveAI(status, at); },
        .beginAnswer =
            [store](const QString &prompt, const std::optional<QString> &promptID, const std::optional<QString> &echo,
                const QUuid &id, const QDateTime &promptedAt, const std::optional<QString> &modelSelectionID) {
                // promptID, echo and modelSelectionID share one type, so swapping them would still
                // compile; keep the order.
                store->m_conversation->beginAssistantAnswer(prompt, promptID, echo, id, promptedAt, modelSelectionID);
            },
        .resetAnswerSurface =
            [store](std::shared_ptr<PromptResearchSession> session) {
                // Hands over this reference to the session; a caller that still needs the session
                // keeps its own copy.
                store->m_conversation->resetAnswerSurfaceForRun(std::move(session));
            },
        .terminalizeAnswer
        = [store](std::optional<AIExchangeStatus> status,
              const QDateTime &at) { store->m_conversation->terminalizeAssistantAnswer(status, at); },
        .diagnostic = [store](const QString &event,
                          const QVariantMap &fields) { store->m_conversation->recordCallDiagnostic(event, fields); },
        .transcriptText = [store] { return store->m_conversation->transcriptText(); },
        .saveCall = [store] { store->m_savedCalls->save(false); },
    };
}

} // namespace velmora
