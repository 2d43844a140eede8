#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::sortformer {

// The streaming configuration of the pack's diarizer model: window geometry, the memory the model
// keeps between windows and the thresholds that decide what it keeps.
struct SortformerStreamingPreset
{
    int speakers = 4;
    int embeddingWidth = 512; // encoder values per diarizer frame
    int subsampling = 8; // mel frames per diarizer frame
    int chunkFrames = 6; // confirmed per window
    int leftContextFrames = 1;
    int rightContextFrames = 7; // look-ahead
    int fifoFrames = 188;
    int speakerCacheFrames = 188;
    int speakerCacheUpdatePeriod = 144;
    int silenceFramesPerSpeaker = 3;
    int sampleRate = 16'000;
    int melWindow = 400;
    int melHop = 160;
    int melFeatures = 128;
    float silenceThreshold = 0.2f;
    float predictionScoreThreshold = 0.25f;
    float latestScoreBoost = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minimumPositiveScoreRate = 0.5f;
    int maximumIndex = 99'999;
    bool debugMode = false;

    bool operator==(const SortformerStreamingPreset &) const = default;
};

// What the model remembers between windows, both frame-major: the speaker cache (frames that
// characterise each speaker, in arrival order) and the FIFO of the latest confirmed frames. The
// predictions are the model's latest view of each remembered frame.
struct SortformerStreamingState
{
    std::vector<float> speakerCache; // speakerCacheLength × embeddingWidth
    std::vector<float> speakerCachePredictions; // speakerCacheLength × speakers
    int speakerCacheLength = 0;
    // The cache's last frames that stand for silence (the running mean of silent frames).
    int speakerCacheSilenceFrames = 0;
    std::vector<float> fifo; // fifoLength × embeddingWidth
    std::vector<float> fifoPredictions; // fifoLength × speakers
    int fifoLength = 0;
    std::vector<float> meanSilenceEmbedding; // embeddingWidth
    std::int64_t silenceFrameCount = 0;

    bool operator==(const SortformerStreamingState &) const = default;
};

// One streaming update's answer: the window's chunk frames, now confirmed, and its look-ahead
// frames, still tentative; 4 values per frame, frame after frame.
struct SortformerStreamingUpdate
{
    std::vector<float> confirmedPredictions;
    int confirmedFrameCount = 0;
    std::vector<float> tentativePredictions;
    int tentativeFrameCount = 0;
};

// What a streaming diarizer confirms over one or more windows.
struct SortformerChunkResult
{
    std::vector<float> confirmedPredictions; // 4 per frame
    std::int64_t confirmedFrameCount = 0;
    std::int64_t startFrame = 0; // of the first confirmed frame
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    bool operator==(const SortformerChunkResult &) const = default;
};

// Keeps the speaker cache and FIFO after each window.
//
// The model's predictions cover the cache's frames, then the FIFO's, then the window's (left
// context, chunk, look-ahead). The remembered frames take the model's latest view of them; the
// chunk's frames join the FIFO. Once the FIFO holds more than its length, its oldest
// max(update period, overflow) frames move to the cache; frames silent for every speaker (all
// below the silence threshold) also feed the running mean silence embedding. Once the cache
// would exceed its length it is compressed:
// - each speaker's candidates are the non-silent frames scoring at least the score threshold for
//   it; a speaker with at least `minimumPositiveScoreRate` × quota frames above 0.5 keeps only
//   those (quota = cache length ÷ speakers − silence frames per speaker);
// - a frame's score for a speaker is log p + Σ log(1 − q) over the other speakers' q, plus the
//   latest boost for frames that just left the FIFO;
// - each speaker first takes its best `strongBoostRate` × quota frames, then the best frames of
//   all speakers go in while a speaker holds fewer than `weakBoostRate` × quota, then any other
//   non-silent frame, best first, until the speech budget (cache length − speakers × silence
//   frames) is full;
// - the kept frames stay in arrival order, so each speaker keeps the output slot it first took,
//   and the silence frames per speaker follow them as copies of the mean silence embedding.
// Malformed input (embeddings not whole frames, no chunk frames, predictions not covering every
// frame) answers no frames and leaves the state as it was.
class SortformerStreamingUpdater final
{
public:
    explicit SortformerStreamingUpdater(SortformerStreamingPreset preset = {});

    const SortformerStreamingPreset &preset() const { return m_preset; }
    SortformerStreamingState initialState() const;
    SortformerStreamingUpdate update(SortformerStreamingState &state, std::span<const float> chunkEmbeddings,
        std::span<const float> predictions, int leftContext, int rightContext) const;

private:
    void moveToCache(SortformerStreamingState &state, int frames) const;
    void compress(SortformerStreamingState &state, std::vector<float> embeddings, std::vector<float> predictions,
        int frames, int firstFresh) const;

    SortformerStreamingPreset m_preset;
};

} // namespace velmora::sortformer
