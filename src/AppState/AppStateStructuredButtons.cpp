// What the summary and tasks buttons reach of the store: the account and its model lease, the
// answer's areas, the call's framing and transcript, and the store's answer lifecycle.

#include "AppState.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

namespace velmora {

// Areas and settings are passed directly, while what changes during a call, such as the call id,
// goal and transcript, is read through callbacks at the moment of use. The theme guidance, for
// one, is worked out from the transcript as it stands when asked. The lambdas hold a plain pointer
// to this store and must not be called after it is gone.
appstate::StructuredButtonsContext AppState::structuredButtonsContext()
{
    // The areas are dereferenced here, so each must have been created before the context is built.
    // Designated initializers have to follow the declaration order of the fields.
    return appstate::StructuredButtonsContext {
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .access = accountModelAccess(),
        .researchGateway =
            [this](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &account,
                const std::shared_ptr<PromptResearchSession> &session) {
                // The lease, account and research session come from the caller, so the gateway is
                // tied to the run that asks and not to whatever account is current.
                return m_modelAccess->gateway(lease, account, session);
            },
        .liveAnswer = *m_liveAnswer,
        .grounding = *m_grounding,
        .research = *m_research,
        .decisionLedger = *m_decisionLedger,
        .recording = *m_recording,
        .route = *m_route,
        .callID = [this] { return currentSessionID; },
        .callGoal = [this] { return effectiveCallGoal(); },
        .themeGuidance = [this] { return activeCallTheme(transcript.value()).guidance(); },
        .userRoleID = [this] { return userRoleID.value(); },
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .promptTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .connectorManager = [this] { return mcp.data(); },
        .supersedeActiveAI
        = [this](AIExchangeStatus status, const QDateTime &at) { m_conversation->supersedeActiveAI(status, at); },
        .beginAnswer =
            [this](const QString &prompt, const QString &promptID, const QUuid &id, const QDateTime &at,
                const QString &modelSelectionID) {
                // The optional third argument is left empty for these buttons. The id and time are
                // the caller's, so the answer can be matched to the run that began it.
                m_conversation->beginAssistantAnswer(prompt, promptID, std::nullopt, id, at, modelSelectionID);
            },
        .resetAnswerSurface =
            [this](std::shared_ptr<PromptResearchSession> session) {
                // The shared session is moved on, which hands the callback's reference to the
                // conversation without an extra count.
                m_conversation->resetAnswerSurfaceForRun(std::move(session));
            },
        .failForAccount =
            [this](const appstate::AccountOperationContext &account) {
                // The retry route is fixed here, so a retry after an account failure leads back to
                // the structured button.
                m_answerRun->failForAccount(account, AssistantFailure::RetryRoute::structuredButton());
            },
        .setFailure = [this](std::optional<AssistantFailure> failure) { assistantFailure = std::move(failure); },
        .setOpenQuestions = [this](QStringList questions) { sessionOpenQuestions = std::move(questions); },
        .diagnostic = [this](const QString &event,
                          const QVariantMap &fields) { m_conversation->recordCallDiagnostic(event, fields); },
        .saveCall = [this] { m_savedCalls->save(false); },
    };
}

} // namespace velmora
