#pragma once

#include "AI/LLMGateway.h"
#include "AI/PromptResearchMethods.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/PromptActivityTracker.h"
#include "Models/AI/PromptResearchReport.h"
#include "Platform/Settings/UserDefaults.h"

#include <functional>
#include <memory>

namespace velmora {

class Clock;
class PromptResearchSession;
class Sleeper;

// Where a research pass reads its settings (the research model, the redacting link's terms) and
// its time; none means the user's settings and the system clock. Both must outlive the gateway.
struct PromptResearchEnvironment
{
    std::optional<UserDefaults> defaults;
    const Clock *clock = nullptr;
    Sleeper *sleeper = nullptr;
};

// The gateway of an answer that carries a research session: every call first gets the session's
// one research pass (started by the first call, awaited by the rest), then sends the request with
// the blind-spot card and the evidence block to the inner chain, whose own redacting link masks
// them, forwarding streamed text only while the request is live. The pass lets the fast research
// model read the allowed apps through the in-answer read gateway (which puts its own redacting
// link under itself) within 4 seconds during a recorded call and 20 otherwise, and keeps what was
// read, never the model's words. Made only through `wrapping`: the pass holds the gateway while it
// runs.
class PromptResearchGateway final : public LLMGateway, public std::enable_shared_from_this<PromptResearchGateway>
{
public:
    struct Callbacks
    {
        std::function<void(const PromptResearchReport &)> onReport; // the final report
        std::function<void(const PromptResearchReport &)> onEvidence; // partial evidence
        std::function<void(const PromptResearchActivityEvent &)> onActivity;
        std::function<void()> onResearchStarted;
    };

    using Environment = PromptResearchEnvironment;

    static constexpr int researchOutputTokens = 700;
    static constexpr double recordingSeconds = 4;
    static constexpr double idleSeconds = 20;

    // The executor keeps only the session's allowed servers, in their order.
    static std::shared_ptr<PromptResearchGateway> wrapping(std::shared_ptr<LLMGateway> inner,
        std::shared_ptr<PromptResearchSession> session, std::optional<AgenticReadExecutor> executor,
        Callbacks callbacks, Environment environment = {});

    PromptResearchGateway(std::shared_ptr<LLMGateway> inner, std::shared_ptr<PromptResearchSession> session,
        std::optional<AgenticReadExecutor> executor, Callbacks callbacks, Environment environment = {});

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override;

    // Said of the allowed apps when the pass has no verified method or no read tool to use.
    static QString unsupportedGaps();
    static QString failedGaps();
    static QString timedOutGaps();
    // The research model's instructions under `method`, and the request as it reads it.
    static QString researchSystem(const PromptResearchMethod &method);
    static QString researchUser(const PromptResearchSession &session);

    const std::shared_ptr<LLMGateway> &inner() const { return m_inner; }
    const std::shared_ptr<PromptResearchSession> &session() const { return m_session; }

    // The session's report, running its pass with `model` when none has run. A request that
    // sends its own prompts (the fact check) takes the evidence from here.
    QCoro::Task<PromptResearchReport> prepareEvidence(TaskContext context, LLMModel model);

private:
    QCoro::Task<QString> send(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta);
    // The pass; only ever the operation of the session's report store, so at most one per session.
    QCoro::Task<PromptResearchReport> research(TaskContext context, LLMModel model);
    std::optional<PromptResearchMethod> researchMethod() const;
    QCoro::Task<PromptResearchReport> researchTurn(TaskContext context, LLMModel model, PromptResearchMethod method);

    std::shared_ptr<LLMGateway> m_inner;
    std::shared_ptr<PromptResearchSession> m_session;
    std::optional<AgenticReadExecutor> m_executor;
    Callbacks m_callbacks;
    UserDefaults m_defaults;
    const Clock &m_clock;
    Sleeper &m_sleeper;
};

} // namespace velmora
