#pragma once

#include "AI/LLMGateway.h"
#include "AI/RedactingGateway.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/AgenticReadStep.h"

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

// The outermost link: lets the model ask for connector reads inside one answer, under a
// redacting gateway of its own. This build has no in-answer read protocol yet, so an answer is
// forwarded as it is; the executor and recording flag are still asked per request.
class AgenticReadGateway final : public LLMGateway
{
public:
    using ExecutorProvider = AgenticReadContext::ExecutorProvider;
    using RecordingProvider = AgenticReadContext::RecordingProvider;
    using TurnHandler = AgenticReadContext::TurnSink;

    // Puts a RedactingGateway (default terms and switch, read from `defaults`) directly under
    // itself; non-empty findings go to the shared redaction log.
    static std::shared_ptr<AgenticReadGateway> wrapping(std::shared_ptr<LLMGateway> inner, UserDefaults &defaults,
        ExecutorProvider executor, RecordingProvider isRecording, TurnHandler onTurnComplete,
        std::function<void()> onActivity = {});

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;

    const std::shared_ptr<RedactingGateway> &wrapped() const { return m_wrapped; }
    const ExecutorProvider &executor() const { return m_executor; }
    const RecordingProvider &isRecording() const { return m_isRecording; }
    const TurnHandler &onTurnComplete() const { return m_onTurnComplete; }

private:
    AgenticReadGateway() = default;

    std::shared_ptr<RedactingGateway> m_wrapped;
    ExecutorProvider m_executor;
    RecordingProvider m_isRecording;
    TurnHandler m_onTurnComplete;
    std::function<void()> m_onActivity;
};

} // namespace velmora
