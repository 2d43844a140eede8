// What the answer run and the account's model access reach of the store.

#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"

namespace velmora {

// Gathers what model access works with. The account scope, live answer and research pointers are
// dereferenced while the context is being built, so those three areas must already exist when this
// is called. Designated initializers have to follow the order in which the struct declares its
// fields, so a new field goes in the matching place here.
appstate::ModelAccessContext AppState::modelAccessContext()
{
    return appstate::ModelAccessContext {
        .accountScope = *m_accountScope,
        .defaults = userDefaults(),
        .accessTokenOverride = m_dependencies.hooks.kestromAccessTokenOverride,
        .storeGateway = llm,
        .usesDefaultGateway = usesDefaultLLM,
        .callID = currentSessionID,
        .assistant = assistant(),
        .liveAnswer = *m_liveAnswer,
        .research = *m_research,
    };
}

// Gathers the areas, values and callbacks an answer run uses. Areas written with a star are
// dereferenced now and must exist first; model access is one of them, so it has to be created
// before this call. The conversation and saved calls appear only inside lambdas, which look the
// pointer up when they are called, so those two may be created later. The lambdas capture the
// store itself and must not be called after it is gone.
appstate::AnswerRunContext AppState::answerRunContext()
{
    return appstate::AnswerRunContext {
        .liveAnswer = *m_liveAnswer,
        .accountScope = *m_accountScope,
        .modelAccess = *m_modelAccess,
        .grounding = *m_grounding,
        .research = *m_research,
        .decisionLedger = *m_decisionLedger,
        .factCheck = *m_factCheck,
        .structuredButtons = *m_structuredButtons,
        .promptRuns = *m_promptRuns,
        .recording = *m_recording,
        .route = *m_route,
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .defaults = userDefaults(),
        .assistant = assistant(),
        .transcript = transcript,
        .callID = currentSessionID,
        .setFailure = [this](std::optional<AssistantFailure> failure) { assistantFailure = std::move(failure); },
        .setLastRun = [this](std::optional<AssistantRunInputs> inputs) { lastAssistantRun = std::move(inputs); },
        .setSocraticExchanges = [this](int exchanges) { socraticExchanges = exchanges; },
        .setSocraticBrokenOut = [this](bool brokenOut) { socraticBrokenOut = brokenOut; },
        .setSocraticNotice = [this](std::optional<QString> notice) { socraticNotice = std::move(notice); },
        .clearFullContextRequest = [this] { fullContextRequested = false; },
        .makeResearchSession =
            [this](const QString &question, const std::optional<QString> &promptID,
                const std::optional<BlindSpotResearchHandoff> &handoff) {
                // Research is reached in two ways: the area itself is passed above, while this and
                // the next two callbacks give the run narrow calls that return their result
                // directly.
                return m_research->makePromptResearchSession(question, promptID, handoff);
            },
        .designedWorkflow = [this](const QString &promptID) { return m_research->designedWorkflow(promptID); },
        .promptContext = [this](const QString &query) { return m_research->promptContext(query); },
        .supersedeActiveAI
        = [this](AIExchangeStatus status, const QDateTime &at) { m_conversation->supersedeActiveAI(status, at); },
        .beginAnswer =
            [this](const QString &prompt, const std::optional<QString> &promptID, const std::optional<QString> &echo,
                const QUuid &id, const QDateTime &promptedAt, const std::optional<QString> &modelSelectionID) {
                // The conversation owns the answer's record, so the run opens, resets and ends it
                // through these callbacks. The id and the prompt time come from the run and are
                // passed on unchanged.
                m_conversation->beginAssistantAnswer(prompt, promptID, echo, id, promptedAt, modelSelectionID);
            },
        .resetAnswerSurface =
            [this](std::shared_ptr<PromptResearchSession> session) {
                // The caller's share of the session is moved on to the conversation, so this
                // lambda keeps no reference that would extend its life.
                m_conversation->resetAnswerSurfaceForRun(std::move(session));
            },
        .terminalizeAnswer = [this](std::optional<AIExchangeStatus> status,
                                 const QDateTime &at) { m_conversation->terminalizeAssistantAnswer(status, at); },
        .diagnostic = [this](const QString &event,
                          const QVariantMap &fields) { m_conversation->recordCallDiagnostic(event, fields); },
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .saveCall = [this] { m_savedCalls->save(false); },
    };
}

} // namespace velmora
