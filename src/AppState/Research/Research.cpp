#include "Research.h"

#include "AI/PromptResearchSession.h"
#include "AppState/LiveAnswer/LiveAnswer.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

Research::Research(ResearchContext context)
    : m_context(std::move(context))
{ }

Research::~Research() = default;

void Research::setSession(std::shared_ptr<PromptResearchSession> session)
{
    m_session = std::move(session);
}

void Research::setRetryIsCurrent(std::function<bool()> isCurrent)
{
    m_retryIsCurrent = std::move(isCurrent);
}

void Research::clear()
{
    m_session.reset();
    m_retryIsCurrent = nullptr;
}

void Research::cancelRetry()
{
    if (m_retryTask)
        m_retryTask->cancel();
    m_retryTask.reset();
    publish(m_retryProviderID, std::nullopt);
}

bool Research::canRetry(const QString &providerID) const
{
    const LiveAnswer &live = m_context.liveAnswer;
    if (live.streaming().value() || m_retryProviderID.value())
        return false;
    if (const std::optional<AIExchangeStatus> answerStatus = live.answer().value().status;
        answerStatus == AIExchangeStatus::cancelled || answerStatus == AIExchangeStatus::superseded)
        return false;
    if (!m_session || !m_session->researchedServerIDs().contains(providerID))
        return false;
    if (!m_retryIsCurrent || !m_retryIsCurrent())
        return false;
    const QString appID = u"mcp:"_s + providerID;
    const QList<WorkflowStep> steps = live.workflowSteps().value();
    return std::any_of(steps.cbegin(), steps.cend(), [&](const WorkflowStep &step) {
        return step.app && step.app->id == appID && step.status == WorkflowStep::Status::failed;
    });
}

bool Research::retry(const QString &providerID)
{
    if (!canRetry(providerID) || !m_session)
        return false;
    const LiveAnswer &live = m_context.liveAnswer;
    const int generation = live.runGeneration();
    const std::optional<QUuid> answerID = live.answer().value().id;
    const std::optional<QString> echo = live.answer().value().echo;
    const QString prompt = live.answer().value().prompt;
    const ResearchRerunInputs inputs = m_context.rerunInputs();
    publish(m_retryProviderID, providerID);

    const std::shared_ptr<PromptResearchSession> session = m_session;
    // The scope closes before the area goes, so the task never resumes into a gone area.
    m_retryTask = m_tasks.spawn([this, session, providerID, generation, answerID, echo, prompt, inputs](
                                    TaskContext context) -> QCoro::Task<void> {
        std::shared_ptr<PromptResearchSession> retried;
        try {
            retried = co_await session->retrying(context, providerID);
        } catch (...) { }
        const LiveAnswer &live = m_context.liveAnswer;
        if (retried && !context.isCancelled() && live.runGeneration() == generation
            && live.answer().value().id == answerID) {
            m_retryTask.reset();
            publish(m_retryProviderID, std::nullopt);
            m_context.rerun(prompt, inputs, echo, retried);
        }
        if (m_context.liveAnswer.runGeneration() == generation) {
            publish(m_retryProviderID, std::nullopt);
            m_retryTask.reset();
        }
    });
    return true;
}

} // namespace velmora::appstate
