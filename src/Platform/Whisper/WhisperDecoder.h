#pragma once

#include "Platform/Whisper/WhisperDecoding.h"
#include "Platform/Whisper/WhisperModel.h"

#include <span>
#include <stop_token>

namespace velmora::compute {
class ComputeThreadPool;
}

namespace velmora::whisper {

class WhisperMelFeatures;
class WhisperTokenizer;

// Decodes audio with a model: 30 s windows one after another, each encoded once and decoded
// greedily, by beam search or by sampling, with the temperature fallback, the timestamp rules,
// token suppression, the prompt and language detection. Blocking; a stop request ends it with
// CancellationError between tokens.
class WhisperDecoder final
{
public:
    // One window decoded at one temperature.
    struct WindowDecode
    {
        QList<int> tokens; // sampled, without the end of text
        QList<float> tokenLogProbs; // one per token
        double sumLogProb = 0.0;
        float avgLogProb = 0.0f;
        float firstTokenLogProb = 0.0f;
        float noSpeechProb = 0.0f;
        float compressionRatio = 0.0f;
        float temperature = 0.0f;
        QString text;
    };

    WhisperDecoder(const WhisperModel &model, const WhisperTokenizer &tokenizer, compute::ComputeThreadPool *pool);

    QList<WhisperDecodingResult> transcribe(
        std::span<const float> samples, const WhisperDecodingOptions &options, std::stop_token stop = {}) const;
    WhisperLanguageDetection detectLanguage(std::span<const float> samples, std::stop_token stop = {}) const;

    // The pieces transcribe() is made of.
    WhisperModel::AudioCache encodeWindow(const WhisperMelFeatures &mel, int seek) const;
    // The same into a cache whose memory is reused window after window.
    void encodeWindow(const WhisperMelFeatures &mel, int seek, WhisperModel::AudioCache &into) const;
    WhisperLanguageDetection detectLanguage(const WhisperModel::AudioCache &audio) const;
    WindowDecode decodeWindow(const WhisperModel::AudioCache &audio, const WhisperDecodingOptions &options,
        const QString &language, float temperature, uint64_t seed, std::stop_token stop = {}) const;

    // The ratio of the text's UTF-8 size to its zlib-compressed size.
    static float compressionRatio(const QString &text);

private:
    struct Context;
    Context context(const WhisperDecodingOptions &options, const QString &language) const;
    void filter(float *logits, const QList<int> &sampled, const Context &c) const;
    WindowDecode finish(QList<int> tokens, QList<float> tokenLogProbs, double sumLogProb, float firstLogProb,
        float noSpeech, float temperature) const;

    const WhisperModel &m_model;
    const WhisperTokenizer &m_tokenizer;
    compute::ComputeThreadPool *m_pool;
    // Reused by every window of every call: one decoder serves one caller at a time.
    mutable WhisperModel::AudioCache m_audio;
};

} // namespace velmora::whisper
