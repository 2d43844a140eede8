/*
 * Builds a loaded Whisper model from its file and runs decoding on it for one caller at a time.
 * load() chains the pieces, each made from the ones before: pool, file, network, tokenizer,
 * decoder. Later calls take m_mutex and test m_decoder, whose presence stands for the whole loaded
 * state. After unload() clears it, decoding and prewarming throw.
 */
#include "Platform/Whisper/WhisperRuntime.h"

#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Whisper/WhisperDecoder.h"
#include "Platform/Whisper/WhisperModel.h"
#include "Platform/Whisper/WhisperTokenizer.h"

using namespace Qt::StringLiterals;

namespace velmora::whisper {

std::unique_ptr<WhisperRuntime> WhisperRuntime::load(const WhisperRuntimeConfiguration &configuration)
{
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<WhisperRuntime> runtime(new WhisperRuntime);
    runtime->m_pool = configuration.pool;
    if (!runtime->m_pool) {
        // A given pool wins over the thread count; zero or a negative count means
        // hardwareThreads().
        const int threads
            = configuration.threads > 0 ? configuration.threads : compute::ComputeThreadPool::hardwareThreads();
        runtime->m_pool = std::make_shared<compute::ComputeThreadPool>(threads);
    }
    runtime->m_file = WhisperModelFile::open(configuration.modelPath);
    runtime->m_hyper = runtime->m_file->hyperparameters();
    runtime->m_model = std::make_unique<WhisperModel>(runtime->m_file, configuration.eightBit, runtime->m_pool.get());
    runtime->m_tokenizer
        = std::make_shared<WhisperTokenizer>(runtime->m_file->vocabulary(), runtime->m_hyper.vocabularySize);
    runtime->m_decoder
        = std::make_unique<WhisperDecoder>(*runtime->m_model, *runtime->m_tokenizer, runtime->m_pool.get());
    // Last, because prewarm() throws while there is no decoder and takes m_mutex itself.
    if (configuration.prewarm)
        runtime->prewarm();
    return runtime;
}

void WhisperRuntime::check(const QString &modelPath)
{
    const std::shared_ptr<const WhisperModelFile> file = WhisperModelFile::open(modelPath);
    // Built only for its constructor, which throws when the vocabulary size leaves no room for the
    // special tokens.
    [[maybe_unused]] const WhisperTokenizer tokenizer(file->vocabulary(), file->hyperparameters().vocabularySize);
}

WhisperRuntime::~WhisperRuntime() = default;

void WhisperRuntime::prewarm()
{
    std::lock_guard lock(m_mutex);
    if (!m_decoder)
        throw WhisperRuntimeError(u"The Whisper model is not loaded"_s);
    // What made a first window slow was the mapping's page faults: reading every weight page
    // over the threads costs a fraction of running the network on silence.
    m_model->touchWeights(m_pool.get());
}

void WhisperRuntime::unload()
{
    std::lock_guard lock(m_mutex);
    // The decoder was built on references to the model and tokenizer, so it goes first. m_hyper
    // and m_pool stay, and a second call finds only null pointers.
    m_decoder.reset();
    m_model.reset();
    m_tokenizer.reset();
    m_file.reset();
}

bool WhisperRuntime::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_decoder != nullptr;
}

std::shared_ptr<const WhisperTokenizer> WhisperRuntime::tokenizer() const
{
    std::lock_guard lock(m_mutex);
    return m_tokenizer;
}

QList<WhisperDecodingResult> WhisperRuntime::transcribe(
    std::span<const float> samples, const WhisperDecodingOptions &options, std::stop_token stop)
{
    std::lock_guard lock(m_mutex);
    if (!m_decoder)
        throw WhisperRuntimeError(u"The Whisper model is not loaded"_s);
    // The lock is held for the whole decode, so isLoaded() and tokenizer() wait for it too.
    return m_decoder->transcribe(samples, options, stop);
}

WhisperLanguageDetection WhisperRuntime::detectLanguage(std::span<const float> samples, std::stop_token stop)
{
    std::lock_guard lock(m_mutex);
    if (!m_decoder)
        throw WhisperRuntimeError(u"The Whisper model is not loaded"_s);
    return m_decoder->detectLanguage(samples, stop);
}

} // namespace velmora::whisper
