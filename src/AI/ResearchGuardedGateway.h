#pragma once

#include "AI/LLMGateway.h"

#include <QString>

#include <memory>
#include <mutex>

namespace velmora {

class PromptResearchSession;

// The research model's turns, let through only while the task runs and the session is still the
// request's, checked before the turn and again when it returns.
class ResearchGuardedGateway final : public LLMGateway
{
public:
    ResearchGuardedGateway(std::shared_ptr<LLMGateway> wrapped, std::shared_ptr<PromptResearchSession> session);

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;

private:
    const std::shared_ptr<LLMGateway> m_wrapped;
    const std::shared_ptr<PromptResearchSession> m_session;
};

// Stands between an answer call and the caller's delta callback: forwards under its lock until
// closed, so a close waits for a delta in flight and nothing reaches the caller after it.
class PromptResearchOutputGate final
{
public:
    explicit PromptResearchOutputGate(DeltaHandler forward);
    Q_DISABLE_COPY_MOVE(PromptResearchOutputGate)

    void pass(const QString &delta);
    void close();

private:
    std::recursive_mutex m_lock; // a forward that closes the gate on its own thread goes on
    bool m_open = true;
    const DeltaHandler m_forward;
};

} // namespace velmora
