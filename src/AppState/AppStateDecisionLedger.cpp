// What the decisions ledger reaches of the store: the ledger's backend and reader, the account,
// its token and its model lease, the error line, the call's goal and transcript its skill query
// reads, and what the decision log request runs through (the live answer and its lifecycle, the
// grounding pass, the call's context, the failure strip, the follow-up and the saved call).

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/Research/Research.h"

#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"

namespace velmora {

// Connects the decisions ledger to the store and to the areas that a decision log request passes
// through. Values such as the call's identity, goal and transcript are fetched through callbacks,
// so each call sees the current state. The answer callbacks go to the conversation area, research
// supplies the prompt material, and model access supplies the token and gateway. Results come back
// through setters, where an empty optional clears the failure, follow-up or error line. The
// callbacks hold a plain pointer to the store and must not be called after its destruction.
appstate::DecisionLedgerContext AppState::decisionLedgerContext()
{
    // A null backend dependency becomes a default-constructed Backend, so the ledger receives a
    // value and has no pointer to test. The reader is passed on as it is and may be empty; calling
    // an empty std::function throws.
    return appstate::DecisionLedgerContext {
        .backend
        = m_dependencies.decisionLedgerBackend ? *m_dependencies.decisionLedgerBackend : DecisionLogService::Backend {},
        .reader = m_dependencies.decisionLedgerReader,
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .access = accountModelAccess(),
        .accessToken = [this](TaskContext context) { return m_modelAccess->accessToken(std::move(context), false); },
        .showError = [this](std::optional<QString> message) { lastError = std::move(message); },
        .callGoal = [this] { return effectiveCallGoal(); },
        .recentTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .callID = [this] { return currentSessionID; },
        .liveAnswer = *m_liveAnswer,
        .grounding = *m_grounding,
        .route = *m_route,
        .supersedeAnswer
        = [this](AIExchangeStatus status, const QDateTime &at) { m_conversation->supersedeActiveAI(status, at); },
        .beginAnswer =
            [this](const QString &prompt, const std::optional<QString> &promptID, const QUuid &id, const QDateTime &at,
                const std::optional<QString> &modelSelectionID) {
                // The id and time come from the caller, which can therefore close the earlier
                // answer through supersedeAnswer and begin this one with the same timestamp.
                m_conversation->beginAssistantAnswer(prompt, promptID, std::nullopt, id, at, modelSelectionID);
            },
        .resetAnswerSurface =
            [this](std::shared_ptr<PromptResearchSession> session) {
                m_conversation->resetAnswerSurfaceForRun(std::move(session));
            },
        .makeResearchSession
        = [this](const QString &question,
              const QString &promptID) { return m_research->makePromptResearchSession(question, promptID); },
        .promptContext = [this](const QString &query) { return m_research->promptContext(query); },
        .designedWorkflow = [this](const QString &promptID) { return m_research->designedWorkflow(promptID); },
        .themeGuidance = [this] { return activeCallTheme(transcript.value()).guidance(); },
        .userRoleID = [this] { return userRoleID.value(); },
        .groundingScope = [this]() -> std::optional<quint64> {
            // An absent object gives no scope, which stays distinct from a scope of 0. The
            // explicit optional is needed because a plain number and nullopt have no common type
            // in a conditional expression.
            return mcp ? std::optional<quint64>(mcp->groundingCacheScope()) : std::nullopt;
        },
        .gateway =
            [this](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &account,
                const std::shared_ptr<PromptResearchSession> &session) {
                // Lease and account are the caller's and are not looked up again here, so an
                // account switch in the meantime does not replace them.
                return m_modelAccess->gateway(lease, account, session);
            },
        .setFailure = [this](std::optional<AssistantFailure> failure) { assistantFailure = std::move(failure); },
        .setFollowUp = [this](std::optional<SavedFollowUp> followUp) { efficiencyFollowUp = std::move(followUp); },
        .isRecording = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .saveCall = [this] { m_savedCalls->save(false); },
        .callEdited = [this] { m_savedCalls->edited(); },
        .storeClosing = [this] { return lifetime().isCancelled(); },
    };
}

} // namespace velmora
