#pragma once

#include "Platform/Whisper/WhisperDecoding.h"
#include "Platform/Whisper/WhisperModel.h"
#include "Platform/Whisper/WhisperModelFile.h"

#include <QString>

#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

namespace velmora::compute {
class ComputeThreadPool;
}

namespace velmora::whisper {

class WhisperDecoder;
class WhisperModel;
class WhisperTokenizer;

struct WhisperRuntimeConfiguration
{
    // A ggml Whisper model file.
    QString modelPath;
    // Threads for the numeric work when no pool is given; 0 uses every core.
    int threads = 0;
    // A pool the owner shares between runtimes or sizes itself.
    std::shared_ptr<compute::ComputeThreadPool> pool;
    // Run the network once on silence while loading, so the first real decode is not slow.
    bool prewarm = true;
    // The products on 8-bit weights and activations (WhisperModel).
    WhisperEightBit eightBit;
};

// An on-device Whisper model ready to decode: the memory-mapped file, the network over it, its
// tokenizer and the worker threads. All calls block; they are serialised, so unload() waits for
// a running decode. After unload() every decode fails with WhisperRuntimeError.
class WhisperRuntime final
{
public:
    // Throws WhisperLoadError.
    static std::unique_ptr<WhisperRuntime> load(const WhisperRuntimeConfiguration &configuration);
    // What load() refuses a file for, without building the model or touching its weights: the
    // file checked whole on open (WhisperModelFile) and its vocabulary. Throws WhisperLoadError.
    static void check(const QString &modelPath);
    ~WhisperRuntime();

    void prewarm();
    void unload();
    bool isLoaded() const;

    // Copies the model's facts; valid after unload too.
    WhisperHyperparameters hyperparameters() const { return m_hyper; }
    // The most tokens one window's decode samples.
    int maxTokenContext() const { return m_hyper.textContext / 2; }
    // Null after unload.
    std::shared_ptr<const WhisperTokenizer> tokenizer() const;
    compute::ComputeThreadPool &pool() const { return *m_pool; }

    // 16 kHz mono samples in [-1, 1]. Throws WhisperRuntimeError, CancellationError on stop.
    QList<WhisperDecodingResult> transcribe(
        std::span<const float> samples, const WhisperDecodingOptions &options, std::stop_token stop = {});
    WhisperLanguageDetection detectLanguage(std::span<const float> samples, std::stop_token stop = {});

private:
    WhisperRuntime() = default;

    mutable std::mutex m_mutex;
    WhisperHyperparameters m_hyper;
    std::shared_ptr<compute::ComputeThreadPool> m_pool;
    std::shared_ptr<const WhisperModelFile> m_file;
    std::unique_ptr<WhisperModel> m_model;
    std::shared_ptr<const WhisperTokenizer> m_tokenizer;
    std::unique_ptr<WhisperDecoder> m_decoder;
};

} // namespace velmora::whisper
