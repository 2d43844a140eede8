#include "AI/AgenticReadGateway.h"

#include "Platform/Async/Executor.h"

namespace velmora {

AgenticReadContext &AgenticReadContext::shared()
{
    static AgenticReadContext context;
    return context;
}

void AgenticReadContext::set(ExecutorProvider executor, RecordingProvider recording, TurnSink sink)
{
    std::lock_guard guard(m_lock);
    m_executor = std::move(executor);
    m_recording = std::move(recording);
    m_sink = std::move(sink);
}

AgenticReadContext::ExecutorProvider AgenticReadContext::executorProvider() const
{
    std::lock_guard guard(m_lock);
    return m_executor;
}

AgenticReadContext::RecordingProvider AgenticReadContext::recordingProvider() const
{
    std::lock_guard guard(m_lock);
    return m_recording;
}

AgenticReadContext::TurnSink AgenticReadContext::turnSink() const
{
    std::lock_guard guard(m_lock);
    return m_sink;
}

std::shared_ptr<AgenticReadGateway> AgenticReadGateway::wrapping(std::shared_ptr<LLMGateway> inner,
    UserDefaults &defaults, ExecutorProvider executor, RecordingProvider isRecording, TurnHandler onTurnComplete,
    std::function<void()> onActivity)
{
    std::shared_ptr<AgenticReadGateway> gateway(new AgenticReadGateway());
    gateway->m_wrapped = std::make_shared<RedactingGateway>(std::move(inner), defaults, std::function<QStringList()>(),
        std::function<bool()>(), [](const QList<OutboundRedactor::Finding> &findings) {
            if (!findings.isEmpty())
                OutboundRedactionLog::shared().record(findings);
        });
    gateway->m_executor = std::move(executor);
    gateway->m_isRecording = std::move(isRecording);
    gateway->m_onTurnComplete = std::move(onTurnComplete);
    gateway->m_onActivity = std::move(onActivity);
    return gateway;
}

QCoro::Task<QString> AgenticReadGateway::streamChat(
    TaskContext context, QString system, QString user, ImageList images, LLMModel model, DeltaHandler onDelta)
{
    co_return co_await streamChat(context, system, user, images, model, std::nullopt, onDelta);
}

QCoro::Task<QString> AgenticReadGateway::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    const std::shared_ptr<RedactingGateway> wrapped = m_wrapped;
    co_return co_await wrapped->streamChat(context, system, user, images, model, maxOutputTokens, onDelta);
}

} // namespace velmora
