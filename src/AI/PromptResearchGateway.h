#pragma once

#include "AI/LLMGateway.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/PromptActivityTracker.h"
#include "Models/AI/PromptResearchReport.h"

#include <functional>
#include <memory>

namespace velmora {

class PromptResearchSession;

// The gateway of an answer that carries a research session: before the answer it runs the
// research pass over the servers the session allows, reporting progress and evidence to the store,
// then sends the request, with the evidence, to the inner chain, whose own redacting link masks
// it. A redacting link of the pass's own belongs around the research model's calls, which this
// pass does not make yet: a second one around the answer would only mask the same text twice on
// the calling task.
class PromptResearchGateway final : public LLMGateway
{
public:
    struct Callbacks
    {
        std::function<void(const PromptResearchReport &)> onReport; // the final report
        std::function<void(const PromptResearchReport &)> onEvidence; // partial evidence
        std::function<void(const PromptResearchActivityEvent &)> onActivity;
        std::function<void()> onResearchStarted;
    };

    static std::shared_ptr<PromptResearchGateway> wrapping(std::shared_ptr<LLMGateway> inner,
        std::shared_ptr<PromptResearchSession> session, std::optional<AgenticReadExecutor> executor,
        Callbacks callbacks);

    PromptResearchGateway(std::shared_ptr<LLMGateway> inner, std::shared_ptr<PromptResearchSession> session,
        std::optional<AgenticReadExecutor> executor, Callbacks callbacks);

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override;

    // The evidence as the prompt block that follows the user text; empty without evidence.
    static QString rendered(const PromptResearchReport &report, int characterLimit);

    const std::shared_ptr<LLMGateway> &inner() const { return m_inner; }
    const std::shared_ptr<PromptResearchSession> &session() const { return m_session; }

    // Runs the pass once per gateway; later requests of the same answer (an audit) reuse it. A
    // request that sends its own prompts (the fact check) takes the evidence from here.
    QCoro::Task<PromptResearchReport> prepareEvidence(TaskContext context);

private:
    std::shared_ptr<LLMGateway> m_inner;
    std::shared_ptr<PromptResearchSession> m_session;
    std::optional<AgenticReadExecutor> m_executor;
    Callbacks m_callbacks;
    std::optional<PromptResearchReport> m_report;
};

} // namespace velmora
