/*
 * Sends chunks to the server engine until one fails in a way that shouldFallback() accepts, then
 * latches m_degraded and uses the on-device engine from there on. The chunk that caused the switch
 * is transcribed again on the device, so its caller sees a result instead of the error. Other
 * failures go to the caller and leave the route as it is. The latch and the handler share one
 * mutex, which is never held across a co_await.
 */
#include "Transcription/ServerFallbackTranscription.h"

#include "Net/DomainError.h"
#include "Transcription/ServerWhisperTranscription.h"

using namespace Qt::StringLiterals;

namespace velmora {

ServerFallbackTranscription::ServerFallbackTranscription(std::shared_ptr<ServerWhisperTranscription> primary,
    const std::function<std::shared_ptr<TranscriptionService>()> &makeFallback)
    : m_primary(std::move(primary))
    , m_fallback(makeFallback())
{ }

ServerFallbackTranscription::~ServerFallbackTranscription() = default;

void ServerFallbackTranscription::setOnFallback(std::function<void(const QString &)> handler)
{
    std::lock_guard lock(m_lock);
    m_onFallback = std::move(handler);
}

bool ServerFallbackTranscription::isDegraded() const
{
    std::lock_guard lock(m_lock);
    return m_degraded;
}

bool ServerFallbackTranscription::shouldFallback(const std::exception &error)
{
    // An error of another type has no domain to judge by, so it does not cause a switch.
    const auto *domainError = dynamic_cast<const DomainError *>(&error);
    if (!domainError)
        return false;
    if (domainError->domain() == URLTransportError::urlDomain)
        return true;
    if (domainError->domain() != ServerWhisperTranscription::errorDomain)
        return false;
    const int code = domainError->code();
    // A 503 for an unset backend switches; a 413 for an oversized chunk does not, since it
    // concerns that chunk alone.
    return code == 401 || code == -1 || code >= 500;
}

QString ServerFallbackTranscription::reason(const std::exception &error)
{
    const auto *domainError = dynamic_cast<const DomainError *>(&error);
    if (domainError && domainError->domain() == ServerWhisperTranscription::errorDomain && domainError->code() == 401)
        return u"Signed out — switched to on-device transcription for this session."_s;
    return u"Brindove Whisper is unreachable — switched to on-device transcription for this session."_s;
}

QCoro::Task<QString> ServerFallbackTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> ServerFallbackTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    // Held for the call: the owner may drop the service while a chunk is in flight.
    const auto primary = m_primary;
    const auto fallback = m_fallback;
    if (isDegraded())
        co_return co_await fallback->transcribe(context, std::move(wav), std::move(streamID));

    // Carries the reason out of the handler, because C++ does not allow co_await inside a catch
    // block.
    QString switchReason;
    try {
        // wav is passed without a move, as the fallback needs the same bytes if this attempt
        // fails.
        co_return co_await primary->transcribe(context, wav);
    } catch (const Error &error) {
        if (!shouldFallback(error))
            throw;
        switchReason = reason(error);
    }
    // Copied under the lock but called after it is released, so a handler may call isDegraded()
    // without deadlocking. When several chunks fail at once, the first to take the lock finds
    // m_degraded false and the others get no handler to call.
    std::function<void(const QString &)> notify;
    {
        std::lock_guard lock(m_lock);
        if (!m_degraded)
            notify = m_onFallback;
        m_degraded = true;
    }
    if (notify)
        notify(switchReason);
    co_return co_await fallback->transcribe(context, std::move(wav), std::move(streamID));
}

QCoro::Task<void> ServerFallbackTranscription::prewarm(TaskContext)
{
    // Warms up neither engine.
    co_return;
}

QCoro::Task<void> ServerFallbackTranscription::shutdown(TaskContext context)
{
    // The local copy keeps the engine alive while the coroutine is suspended, even if this object
    // goes away. The calls from here down reach the on-device engine alone, whether or not the
    // switch has happened.
    const auto fallback = m_fallback;
    co_await fallback->shutdown(context);
}

QCoro::Task<void> ServerFallbackTranscription::cancelPendingTranscriptions(TaskContext context, int beforeGeneration)
{
    const auto fallback = m_fallback;
    co_await fallback->cancelPendingTranscriptions(context, beforeGeneration);
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
ServerFallbackTranscription::takePerformanceRecommendation(TaskContext context)
{
    const auto fallback = m_fallback;
    co_return co_await fallback->takePerformanceRecommendation(context);
}

QCoro::Task<QHash<QString, QString>> ServerFallbackTranscription::takeSettledAutoLanguages(TaskContext context)
{
    const auto fallback = m_fallback;
    co_return co_await fallback->takeSettledAutoLanguages(context);
}

} // namespace velmora
