#pragma once

#include "AI/LLMGateway.h"
#include "AI/RedactingGateway.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/AgenticReadStep.h"
#include "Models/AI/PromptResearchActivityEvent.h"

#include <memory>
#include <mutex>

namespace velmora {

// The process-wide entries the store sets around a request; the chains read them at request
// time under the lock, then call the copies outside it.
class AgenticReadContext final
{
public:
    using ExecutorProvider = std::function<QCoro::Task<std::optional<AgenticReadExecutor>>(TaskContext)>;
    using RecordingProvider = std::function<QCoro::Task<bool>(TaskContext)>;
    using TurnSink = std::function<void(const AgenticReadStep::Turn &)>;

    static AgenticReadContext &shared();

    void set(ExecutorProvider executor, RecordingProvider recording, TurnSink sink);
    ExecutorProvider executorProvider() const;
    RecordingProvider recordingProvider() const;
    TurnSink turnSink() const;

private:
    mutable std::mutex m_lock;
    ExecutorProvider m_executor;
    RecordingProvider m_recording;
    TurnSink m_sink;
};

class DeltaGate;

// The outermost link: lets the model ask for connector reads inside one answer, under a
// redacting gateway of its own. Each pass may end in one request line; the read's result is
// appended to the user text and the next pass runs, at most three reads and four passes per
// answer. Request lines never reach the caller; a stale connection or account ends the answer
// like a cancellation. A request split into a cached prefix and a volatile suffix keeps the split
// and its usage report while no read is possible; with reads its parts are joined and no usage is
// reported.
class AgenticReadGateway final : public LLMGateway
{
public:
    using ExecutorProvider = AgenticReadContext::ExecutorProvider;
    using RecordingProvider = AgenticReadContext::RecordingProvider;
    using TurnHandler = AgenticReadContext::TurnSink;
    using ActivityHandler = std::function<QCoro::Task<void>(TaskContext, PromptResearchActivityEvent)>;
    using Send = std::function<QCoro::Task<QString>(TaskContext, QString system, QString user, DeltaHandler)>;
    // The one pass of a request that can read nothing, with the caller's texts as given; none
    // sends them as a pass.
    using SendAsGiven = std::function<QCoro::Task<QString>(TaskContext, DeltaHandler)>;

    static constexpr int lookupLimit = 3;
    static const QString &finalInstruction();
    static const QString &invalidRequestNote();

    // Puts a RedactingGateway (default terms and switch, read from `defaults`) directly under
    // itself; non-empty findings go to the shared redaction log.
    static std::shared_ptr<AgenticReadGateway> wrapping(std::shared_ptr<LLMGateway> inner, UserDefaults &defaults,
        ExecutorProvider executor, RecordingProvider isRecording, TurnHandler onTurnComplete,
        ActivityHandler onActivity = {});

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override;

    const std::shared_ptr<RedactingGateway> &wrapped() const { return m_wrapped; }
    const ExecutorProvider &executor() const { return m_executor; }
    const RecordingProvider &isRecording() const { return m_isRecording; }
    const TurnHandler &onTurnComplete() const { return m_onTurnComplete; }

private:
    AgenticReadGateway() = default;

    QCoro::Task<QString> run(
        TaskContext context, QString system, QString user, DeltaHandler onDelta, Send send, SendAsGiven single) const;
    QCoro::Task<QString> runProtected(TaskContext context, QString system, QString user,
        std::shared_ptr<DeltaGate> gate, Send send, SendAsGiven asGiven) const;
    QString finishWithoutSynthesis(
        const AgenticReadStep::Turn &turn, const QStringList &evidence, DeltaGate &gate) const;

    std::shared_ptr<RedactingGateway> m_wrapped;
    ExecutorProvider m_executor;
    RecordingProvider m_isRecording;
    TurnHandler m_onTurnComplete;
    ActivityHandler m_onActivity;
};

} // namespace velmora
