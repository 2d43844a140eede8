// Repeating one connector's research for the live answer: offered only for a failed connector
// step of a finished, current answer, and started only while that answer is still the live one.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AI/PromptResearchSession.h"
#include "AppState/LiveAnswer/LiveAnswer.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

bool AppState::canRetryPromptResearch(const QString &providerID) const
{
    if (m_liveAnswer->streaming().value() || promptResearchRetryProviderID.value())
        return false;
    if (const std::optional<AIExchangeStatus> answerStatus = m_liveAnswer->answer().value().status;
        answerStatus == AIExchangeStatus::cancelled || answerStatus == AIExchangeStatus::superseded)
        return false;
    if (!promptResearchSession || !promptResearchSession->researchedServerIDs().contains(providerID))
        return false;
    if (!promptResearchRetryIsCurrent || !promptResearchRetryIsCurrent())
        return false;
    const QString appID = u"mcp:"_s + providerID;
    const QList<WorkflowStep> steps = m_liveAnswer->workflowSteps().value();
    return std::any_of(steps.cbegin(), steps.cend(), [&](const WorkflowStep &step) {
        return step.app && step.app->id == appID && step.status == WorkflowStep::Status::failed;
    });
}

bool AppState::retryPromptResearch(const QString &providerID)
{
    if (!canRetryPromptResearch(providerID) || !promptResearchSession)
        return false;
    const int generation = m_liveAnswer->runGeneration();
    const std::optional<QUuid> answerID = m_liveAnswer->answer().value().id;
    const std::optional<QString> echo = m_liveAnswer->answer().value().echo;
    const QString prompt = m_liveAnswer->answer().value().prompt;
    // The last run counts only when it is this answer's own, in this call and account.
    std::optional<AssistantRunInputs> lastRun;
    if (lastAssistantRun && lastAssistantRun->prompt == prompt && m_liveAnswer->answer().value().promptID
        && lastAssistantRun->promptID.value_or(u"freeform"_s) == *m_liveAnswer->answer().value().promptID
        && lastAssistantRun->callID == currentSessionID
        && m_accountScope->operationContextIsCurrent(lastAssistantRun->account, true))
        lastRun = lastAssistantRun;
    promptResearchRetryProviderID = providerID;

    const std::shared_ptr<PromptResearchSession> session = promptResearchSession;
    QPointer<AppState> self(this);
    promptResearchRetryTask = m_lifetime.spawn([self, session, providerID, generation, answerID, echo, prompt, lastRun](
                                                   TaskContext context) -> QCoro::Task<void> {
        std::shared_ptr<PromptResearchSession> retried;
        try {
            retried = co_await session->retrying(context, providerID);
        } catch (...) { }
        if (retried && !context.isCancelled() && self && self->liveAnswer().runGeneration() == generation
            && self->liveAnswer().answer().value().id == answerID) {
            self->promptResearchRetryTask.reset();
            self->promptResearchRetryProviderID = std::nullopt;
            self->run(prompt, lastRun ? lastRun->images : QList<QByteArray>(),
                lastRun ? lastRun->skillID : std::nullopt, retried->promptID, echo, retried, retried->handoff);
        }
        if (self && self->liveAnswer().runGeneration() == generation) {
            self->promptResearchRetryProviderID = std::nullopt;
            self->promptResearchRetryTask.reset();
        }
    });
    return true;
}

} // namespace velmora
