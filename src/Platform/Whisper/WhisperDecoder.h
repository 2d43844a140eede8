#pragma once

#include "Platform/Whisper/WhisperDecoding.h"
#include "Platform/Whisper/WhisperModel.h"

#include <array>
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

    // The mel frames a window encodes and the last timestamp (an index from the first
    // timestamp token, 20 ms apart) it may sample, -1 for any.
    struct Window
    {
        int frames = 0;
        int lastTimestamp = -1;
        friend bool operator==(const Window &, const Window &) = default;
    };
    // Audio positions (20 ms each) of silence a fitted window keeps past the audio's end for a
    // model, by its encoder's depth; 0 where its words were not shown to hold on fitted windows
    // (it keeps 30 s windows). The no-speech probability rises as the margin shrinks (on base a 5 s
    // sentence alone reads 0.85 with 1 s after it, 0.58 with 3 s, 0.24 in 30 s), so the engine
    // judges a fitted segment's no-speech with its own words' log-probability
    // (WhisperSegment::fittedWindow). With that, base's live word error rate on a two-track call
    // is lower with 2 s than it was with 5 s, small's with 3 s matches its 10 s one and grows with
    // 2 s; below that a decode runs away after the speech more often (fittedTokenLimit). Tiny
    // mishears sentences on fitted windows even with 10 s; larger models are not measured.
    static int fittedMargin(const WhisperHyperparameters &h);
    // The margin left to add after `samples`: the silence they end in is heard as part of it,
    // down to half a second.
    static int fittedMargin(const WhisperHyperparameters &h, std::span<const float> samples);

    WhisperDecoder(const WhisperModel &model, const WhisperTokenizer &tokenizer, compute::ComputeThreadPool *pool);

    // The window at `seek` of audio of `contentFrames` mel frames, for a model whose full window
    // is `windowFrames`: fitted with `margin` positions after the audio when the margin is above 0
    // and the whole audio with it fits one window.
    static Window windowAt(int contentFrames, int seek, int windowFrames, int margin);
    // Most tokens a fitted window whose last timestamp is `lastTimestamp` samples, of a full
    // window of `windowPositions` that samples `sampleLength`: its share of them and a few
    // timestamps. A 6 s chunk of speech takes about 35; a decode that reaches the limit ran away
    // (the same sentence over and over past the audio) and keeps its segments up to its last pair
    // of timestamps, its window's figures taken over those alone.
    static int fittedTokenLimit(int sampleLength, int lastTimestamp, int windowPositions);

    QList<WhisperDecodingResult> transcribe(
        std::span<const float> samples, const WhisperDecodingOptions &options, std::stop_token stop = {}) const;
    WhisperLanguageDetection detectLanguage(std::span<const float> samples, std::stop_token stop = {}) const;

    // The pieces transcribe() is made of.
    WhisperModel::AudioCache encodeWindow(const WhisperMelFeatures &mel, int seek) const;
    // The same into a cache whose memory is reused window after window.
    void encodeWindow(const WhisperMelFeatures &mel, int seek, WhisperModel::AudioCache &into) const;
    // `frames` of the mel from `seek` (even, at most the model's window).
    void encodeWindow(const WhisperMelFeatures &mel, int seek, int frames, WhisperModel::AudioCache &into) const;
    WhisperLanguageDetection detectLanguage(const WhisperModel::AudioCache &audio) const;
    // No timestamp after `lastTimestamp` is sampled (-1: any).
    WindowDecode decodeWindow(const WhisperModel::AudioCache &audio, const WhisperDecodingOptions &options,
        const QString &language, float temperature, uint64_t seed, std::stop_token stop = {},
        int lastTimestamp = -1) const;

    // Of a fitted window of `frames` over `samples`, the positions an earlier run over `earlier`
    // (of `earlierPositions`) left as this one would make them: those whose samples the two share,
    // when `opening` (WhisperDecodingOptions::reuseEncodedOpening) or the samples are the same.
    static int keptPositions(
        std::span<const float> samples, std::span<const float> earlier, int earlierPositions, int frames, bool opening);
    // Positions the last window's encoder ran over (those it took from an earlier run left out).
    int encodedPositions() const { return m_encodedPositions; }

    // The ratio of the text's UTF-8 size to its zlib-compressed size.
    static float compressionRatio(const QString &text);

private:
    struct Context;
    Context context(const WhisperDecodingOptions &options, const QString &language, int lastTimestamp) const;
    void filter(float *logits, const QList<int> &sampled, const Context &c) const;
    WindowDecode withoutRunawayEnd(WindowDecode decoded) const;
    WindowDecode finish(QList<int> tokens, QList<float> tokenLogProbs, double sumLogProb, float firstLogProb,
        float noSpeech, float temperature) const;

    const WhisperModel &m_model;
    const WhisperTokenizer &m_tokenizer;
    compute::ComputeThreadPool *m_pool;
    // Reused by every window of every call: one decoder serves one caller at a time.
    mutable WhisperModel::AudioCache m_audio;
    // The last fitted windows' encoder runs (one per track of a two-track call) with the samples
    // they were made of. A window that opens on the same samples encodes only what follows them.
    struct Remembered
    {
        std::vector<float> samples;
        WhisperModel::EncoderMemory encoder;
        WhisperModel::AudioCache audio;
        uint64_t used = 0;
    };
    const WhisperModel::AudioCache &encodeFitted(
        const WhisperMelFeatures &mel, std::span<const float> samples, int frames, bool reuseOpening) const;
    mutable std::array<Remembered, 2> m_remembered;
    mutable uint64_t m_uses = 0;
    mutable int m_encodedPositions = 0;
};

} // namespace velmora::whisper
