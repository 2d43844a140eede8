#include "Transcription/ParakeetLiveTranscription.h"

#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/ParakeetRuntime.h"

using namespace Qt::StringLiterals;

namespace velmora {

const QSet<QString> &ParakeetLiveTranscription::supportedLanguages()
{
    static const QSet<QString> languages { u"bg"_s, u"hr"_s, u"cs"_s, u"da"_s, u"nl"_s, u"en"_s, u"et"_s, u"fi"_s,
        u"fr"_s, u"de"_s, u"el"_s, u"hu"_s, u"it"_s, u"lv"_s, u"lt"_s, u"mt"_s, u"pl"_s, u"pt"_s, u"ro"_s, u"sk"_s,
        u"sl"_s, u"es"_s, u"sv"_s, u"ru"_s, u"uk"_s };
    return languages;
}

ParakeetLiveTranscription::ParakeetLiveTranscription(QString language, std::shared_ptr<ParakeetRuntime> runtime)
    : m_language(std::move(language))
    , m_runtime(runtime ? std::move(runtime) : ParakeetRuntime::shared())
{ }

ParakeetLiveTranscription::~ParakeetLiveTranscription() = default;

QCoro::Task<QString> ParakeetLiveTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> ParakeetLiveTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    QList<float> samples = LocalWhisperTranscription::floatSamples(wav);
    if (samples.isEmpty())
        co_return QString();
    co_return co_await m_runtime->transcribe(context, std::move(samples), std::move(streamID), QString(m_language));
}

} // namespace velmora
