#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmora::whisper {

// How one call decodes audio. The defaults are the published decoder's usual settings.
struct WhisperDecodingOptions
{
    enum class Task { Transcribe, Translate };

    Task task = Task::Transcribe;
    // A language code ("en", "de", …); absent: detected when detectLanguage, else English.
    std::optional<QString> language;
    bool detectLanguage = false;
    // The first temperature and the steps of the fallback ladder.
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    // Most tokens sampled per 30 s window (at most half the text context); a fitted window samples
    // its share (WhisperDecoder::fittedTokenLimit).
    int sampleLength = 224;
    // Sampling above temperature 0 draws from the K likeliest tokens (0: from all).
    int topK = 5;
    // Beam search at temperature 0 with more than one beam; 1 is greedy.
    int beamSize = 1;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = false;
    // The first timestamp may not be later than this (seconds).
    std::optional<float> maxInitialTimestamp;
    // Earlier text to condition on (regular token ids), placed before the start of transcript.
    QList<int> promptTokens;
    // Tokens forced at the start of the sampled text. Ending in text, they leave their segment
    // open: the decode closes it with a timestamp and goes on, never ending there.
    QList<int> prefixTokens;
    // Keeps the first sampled token from being a blank or the end of text.
    bool suppressBlank = false;
    // Token ids never sampled; -1 stands for the non-speech symbols of the vocabulary.
    QList<int> suppressTokens;
    // A window is decoded again hotter when its text repeats itself (compression ratio above),
    // when it is unlikely (average log-probability below) or its first token is (below).
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    // A window whose no-speech probability is above this, and whose text is unlikely, is silence.
    std::optional<float> noSpeechThreshold = 0.6f;
    // Seed of the sampler above temperature 0.
    uint64_t seed = 0;
    // Audio shorter than a window is encoded over its own frames and a margin instead of a padded
    // 30 s (a later window of it over the frames left), and no timestamp past its end is sampled:
    // a short chunk costs what its length does. Longer audio keeps 30 s windows, and so does a model
    // whose words were not shown to hold on short ones (WhisperDecoder::fittedMargin).
    bool fitWindowToAudio = false;
    // A fitted window that opens on the samples an earlier one of this decoder opened on takes
    // the encoder rows of those samples as that run left them (WhisperModel::EncoderMemory).
    // Without it only a window of the very same samples is taken, which is exact.
    bool reuseEncodedOpening = false;
};

struct WhisperSegment
{
    int id = 0;
    // Seconds from the start of the audio.
    float start = 0.0f;
    float end = 0.0f;
    QString text;
    QList<int> tokens;
    // The log-probability each of `tokens` was sampled with.
    QList<float> tokenLogProbs;
    // The mean of tokenLogProbs over the segment's own text tokens (timestamps left out): how
    // sure the decoder was of this segment's words, whatever else its window holds.
    float textLogProb = 0.0f;
    // Of the window the segment was decoded in.
    float avgLogProb = 0.0f;
    float compressionRatio = 0.0f;
    float noSpeechProb = 0.0f;
    float temperature = 0.0f;
    // Its window was fitted to the audio (fitWindowToAudio) rather than 30 s long.
    bool fittedWindow = false;
};

struct WhisperDecodingResult
{
    QList<WhisperSegment> segments;
    QString text;
    // The language decoded in (given or detected).
    QString language;
    // Log-probabilities by language code when the language was detected.
    QHash<QString, float> languageLogProbs;
    // Where the decode started in the audio (seconds).
    std::optional<float> seekTime;
};

struct WhisperLanguageDetection
{
    QString language;
    QHash<QString, float> logProbabilities;
};

} // namespace velmora::whisper
