#include "Transcription/GraniteLiveTranscription.h"

#include "Config/Log.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/DudodidIDEBackend.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/OnceFlag.h"

using namespace Qt::StringLiterals;

namespace velmora {

const QSet<QString> &GraniteLiveTranscription::supportedLanguages()
{
    static const QSet<QString> languages { u"en"_s };
    return languages;
}

GraniteLiveTranscription::GraniteLiveTranscription(std::shared_ptr<GraniteSpeechBackend> backend)
    : m_backend(backend ? std::move(backend) : DudodidIDEBackend::shared())
{ }

GraniteLiveTranscription::~GraniteLiveTranscription() = default;

void GraniteLiveTranscription::kickBackgroundWarmUp()
{
    static OnceFlag warmUpOnce;
    if (warmUpOnce.isClaimed())
        return; // without building the shared backend again and again
    kickBackgroundWarmUp(warmUpOnce, DudodidIDEBackend::shared());
}

bool GraniteLiveTranscription::kickBackgroundWarmUp(OnceFlag &once, std::shared_ptr<GraniteSpeechBackend> backend)
{
    if (!once.claim())
        return false;
    qCInfo(Log::transcribe, "%s",
        qUtf8Printable(u"granite: models not on disk — warming in the background, Whisper serves this session"_s));
    // Detached: no call waits for it or cancels it. The handle may go; the task runs on.
    async::spawn(
        TaskContext(),
        [backend = std::move(backend)](TaskContext context) -> QCoro::Task<void> { co_await backend->warmUp(context); },
        &mainExecutor());
    return true;
}

QCoro::Task<QString> GraniteLiveTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> GraniteLiveTranscription::transcribe(TaskContext context, QByteArray wav, std::optional<QString>)
{
    QList<float> samples = LocalWhisperTranscription::floatSamples(wav);
    if (samples.size() < minimumSamples)
        co_return QString();
    const QString raw = co_await m_backend->transcribeRaw(context, std::move(samples));
    if (text::trimmed(raw).isEmpty())
        co_return QString();
    co_return co_await m_backend->punctuate(context, raw);
}

} // namespace velmora
