/*
 * Checks that a research session is still current around each model turn, and provides a separate
 * lock-guarded gate that can cut off streamed deltas.
 */
#include "AI/ResearchGuardedGateway.h"

#include "AI/PromptResearchSession.h"

namespace velmora {

ResearchGuardedGateway::ResearchGuardedGateway(
    std::shared_ptr<LLMGateway> wrapped, std::shared_ptr<PromptResearchSession> session)
    : m_wrapped(std::move(wrapped))
    , m_session(std::move(session))
{ }

QCoro::Task<QString> ResearchGuardedGateway::streamChat(TaskContext context, QString system, QString user,
    ImageList images, LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    m_session->checkCurrent(context);
    QString text = co_await m_wrapped->streamChat(
        context, std::move(system), std::move(user), std::move(images), std::move(model), maxOutputTokens, onDelta);
    // The session may have changed during the wait. checkCurrent returns nothing used here, so
    // only a throw withholds the text; deltas have already gone to onDelta.
    m_session->checkCurrent(context);
    co_return text;
}

PromptResearchOutputGate::PromptResearchOutputGate(DeltaHandler forward)
    : m_forward(std::move(forward))
{ }

void PromptResearchOutputGate::pass(const QString &delta)
{
    std::lock_guard lock(m_lock);
    // An empty forward drops the delta quietly.
    if (m_open && m_forward)
        m_forward(delta);
}

void PromptResearchOutputGate::close()
{
    std::lock_guard lock(m_lock);
    m_open = false;
}

} // namespace velmora
