#include "Transcription/RussianLocalTranscription.h"

#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianAudioPackState.h"
#include "Transcription/ZadazidERNativeBackend.h"

#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The app's pack proves its files before the native model is loaded.
QCoro::Task<void> verifyInstalledPack(TaskContext context)
{
    co_await async::runOn(mainExecutor(), context, [](TaskContext inner) -> QCoro::Task<void> {
        co_await RussianAudioModelPack::shared().verifyInstalled(inner);
    });
}

bool isLanguageAuto(const QString &language)
{
    return language == u"multi"_s || language == u"auto"_s;
}

} // namespace

std::shared_ptr<RussianLocalTranscription> RussianLocalTranscription::fallback(
    std::shared_ptr<TranscriptionService> fallback, QString language, std::shared_ptr<ZadazidERSpeechBackend> backend,
    ModelVerification verifyModels, LanguageDetector detectLanguage, QString modelPath)
{
    return std::shared_ptr<RussianLocalTranscription>(
        new RussianLocalTranscription(std::move(fallback), std::move(language), std::move(backend),
            std::move(verifyModels), std::move(detectLanguage), std::move(modelPath)));
}

RussianLocalTranscription::RussianLocalTranscription(std::shared_ptr<TranscriptionService> fallback, QString language,
    std::shared_ptr<ZadazidERSpeechBackend> backend, ModelVerification verifyModels, LanguageDetector detectLanguage,
    QString modelPath)
    : m_fallback(std::move(fallback))
    , m_configuredLanguage(RussianAudioRoutingPolicy(language).language)
    , m_backend(std::move(backend))
    , m_verifyModels(verifyModels ? std::move(verifyModels) : ModelVerification(verifyInstalledPack))
    , m_detectLanguage(std::move(detectLanguage))
    , m_modelPath(modelPath.isEmpty()
              ? RussianAudioModelStore::zadazidERModelPath(RussianAudioModelStore::defaultRoot())
              : std::move(modelPath))
{ }

RussianLocalTranscription::~RussianLocalTranscription() = default;

RussianLocalTranscription::StreamKey RussianLocalTranscription::parseStreamID(const std::optional<QString> &streamID)
{
    StreamKey parsed { std::nullopt, u"default"_s };
    if (!streamID)
        return parsed;
    qsizetype begin = 0;
    while (begin < streamID->size() && streamID->at(begin) == u':')
        ++begin;
    if (begin == streamID->size())
        return parsed;
    const qsizetype colon = streamID->indexOf(u':', begin);
    const QString first = colon < 0 ? streamID->mid(begin) : streamID->mid(begin, colon - begin);
    const QString second = colon < 0 ? QString() : streamID->mid(colon + 1);
    // An optional sign, then decimal digits only.
    const qsizetype digitsFrom = !first.isEmpty() && (first.front() == u'+' || first.front() == u'-') ? 1 : 0;
    bool digits = first.size() > digitsFrom;
    for (qsizetype i = digitsFrom; digits && i < first.size(); ++i)
        digits = first.at(i) >= u'0' && first.at(i) <= u'9';
    bool ok = false;
    const qint64 generation = first.toLongLong(&ok, 10);
    if (digits && ok)
        parsed.generation = generation;
    parsed.key = second.isEmpty() ? first : second;
    return parsed;
}

void RussianLocalTranscription::checkCurrent(const TaskContext &context, const StreamKey &stream) const
{
    if (m_closed)
        throw CancellationError();
    context.checkCancellation();
    if (stream.generation && *stream.generation < m_minimumGeneration)
        throw CancellationError();
}

RussianAudioRoutingPolicy &RussianLocalTranscription::policy(const QString &key)
{
    auto it = m_policies.find(key);
    if (it == m_policies.end())
        it = m_policies.insert(key, RussianAudioRoutingPolicy(m_configuredLanguage));
    return *it;
}

QCoro::Task<RussianLocalResult> RussianLocalTranscription::transcribeDetailed(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    if (m_gate.isTaken() && m_gate.waitingCount() >= maximumWaitingChunks)
        throw CancellationError();
    // The gate passes straight to the next waiter, so no newcomer overtakes one.
    const std::optional<InferenceSlot> turn = co_await m_gate.acquire(context, [] { return true; });
    if (!turn)
        throw CancellationError();
    const StreamKey stream = parseStreamID(streamID);
    checkCurrent(context, stream);
    if (!m_ready || m_backendFailed)
        co_return co_await fallbackRoad(context, std::move(wav), std::move(streamID), stream);

    bool native = false;
    if (isLanguageAuto(m_configuredLanguage)) {
        std::optional<std::pair<QString, double>> detected;
        bool detectionFailed = false;
        try {
            detected = co_await m_detectLanguage(context, wav, streamID);
        } catch (const Error &) {
            detectionFailed = true;
        }
        if (detectionFailed) {
            m_policies.insert(stream.key, RussianAudioRoutingPolicy(m_configuredLanguage));
            co_return co_await fallbackRoad(context, std::move(wav), std::move(streamID), stream);
        }
        checkCurrent(context, stream);
        native = detected ? policy(stream.key).useRussian(detected->first, detected->second)
                          : policy(stream.key).useRussian(std::nullopt, 0);
    } else {
        checkCurrent(context, stream);
        native = policy(stream.key).useRussian(std::nullopt, 0);
    }
    if (!native)
        co_return co_await fallbackRoad(context, std::move(wav), std::move(streamID), stream);

    const QList<float> decoded = LocalWhisperTranscription::floatSamples(wav);
    // Windows the recognizer refuses never reach it: a too short one is no native failure either.
    if (decoded.size() < ZadazidERNativeBackend::minimumWindowSamples
        || decoded.size() > ZadazidERNativeBackend::maximumWindowSamples)
        co_return co_await fallbackRoad(context, std::move(wav), std::move(streamID), stream);

    bool failed = false;
    try {
        const ZadazidERRecognition recognition
            = co_await m_backend->transcribe(context, std::vector<float>(decoded.begin(), decoded.end()));
        checkCurrent(context, stream);
        if (!recognition.text.isEmpty())
            co_return RussianLocalResult { recognition.text, words(recognition), true };
        RussianLocalResult result;
        result.text = co_await m_fallback->transcribe(context, wav, streamID);
        checkCurrent(context, stream);
        co_return result;
    } catch (const Error &) {
        failed = true;
    }
    if (failed)
        m_backendFailed = true;
    co_return co_await fallbackRoad(context, std::move(wav), std::move(streamID), stream);
}

QCoro::Task<RussianLocalResult> RussianLocalTranscription::fallbackRoad(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, StreamKey stream)
{
    RussianLocalResult result;
    result.text = co_await m_fallback->transcribe(context, std::move(wav), std::move(streamID));
    checkCurrent(context, stream);
    co_return result;
}

QList<LocalTimedWord> RussianLocalTranscription::words(const ZadazidERRecognition &recognition)
{
    QList<LocalTimedWord> words;
    bool boundary = false;
    for (const ZadazidERToken &token : recognition.tokens) {
        if (token.text.startsWith(u"\u2581"_s))
            boundary = true;
        QString piece = token.text;
        piece = text::trimmed(piece.replace(u"\u2581"_s, u" "_s));
        if (piece.isEmpty())
            continue;
        if (boundary || words.isEmpty()) {
            words.append({ piece, token.start, token.end });
        } else {
            words.last().text += piece;
            words.last().end = token.end;
        }
        boundary = false;
    }
    QStringList texts;
    for (const LocalTimedWord &word : words)
        texts.append(word.text);
    if (texts.join(u' ') != recognition.text)
        return {};
    return words;
}

QCoro::Task<QString> RussianLocalTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return (co_await transcribeDetailed(context, std::move(wav), std::nullopt)).text;
}

QCoro::Task<QString> RussianLocalTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    co_return (co_await transcribeDetailed(context, std::move(wav), std::move(streamID))).text;
}

QCoro::Task<void> RussianLocalTranscription::prewarm(TaskContext context)
{
    co_await m_fallback->prewarm(context);
    if (m_closed || m_ready || m_preparing)
        co_return;
    m_preparing = true;
    bool failed = false;
    try {
        co_await m_verifyModels(context);
    } catch (const Error &) {
        failed = true;
    } catch (...) {
        m_preparing = false;
        throw;
    }
    if (failed || m_closed) {
        m_backendFailed = m_backendFailed || failed;
        m_preparing = false;
        co_return;
    }
    try {
        co_await m_backend->prewarm(context, m_modelPath);
    } catch (const Error &) {
        failed = true;
    } catch (...) {
        m_preparing = false;
        throw;
    }
    m_preparing = false;
    if (failed) {
        m_backendFailed = true;
        co_return;
    }
    if (m_closed) {
        co_await m_backend->shutdown(context);
        co_return;
    }
    m_ready = true;
}

QCoro::Task<void> RussianLocalTranscription::shutdown(TaskContext context)
{
    m_closed = true;
    m_policies.clear();
    co_await m_fallback->shutdown(context);
    co_await m_backend->shutdown(context);
}

QCoro::Task<void> RussianLocalTranscription::cancelPendingTranscriptions(TaskContext context, int beforeGeneration)
{
    m_minimumGeneration = std::max<qint64>(m_minimumGeneration, beforeGeneration);
    co_await m_fallback->cancelPendingTranscriptions(context, beforeGeneration);
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
RussianLocalTranscription::takePerformanceRecommendation(TaskContext context)
{
    co_return co_await m_fallback->takePerformanceRecommendation(context);
}

QCoro::Task<QHash<QString, QString>> RussianLocalTranscription::takeSettledAutoLanguages(TaskContext context)
{
    co_return co_await m_fallback->takeSettledAutoLanguages(context);
}

} // namespace velmora
