#include "Platform/Sortformer/SortformerStreaming.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace velmora::sortformer {

namespace {

// log(1 - 1) would be minus infinity: a certain other speaker scores very low, not unorderably.
constexpr double smallestProbability = 1e-7;

double logOf(double probability)
{
    return std::log(std::max(probability, smallestProbability));
}

} // namespace

SortformerStreamingUpdater::SortformerStreamingUpdater(SortformerStreamingPreset preset)
    : m_preset(preset)
{ }

SortformerStreamingState SortformerStreamingUpdater::initialState() const
{
    SortformerStreamingState state;
    state.meanSilenceEmbedding.assign(size_t(std::max(m_preset.embeddingWidth, 0)), 0.0f);
    return state;
}

SortformerStreamingUpdate SortformerStreamingUpdater::update(SortformerStreamingState &state,
    std::span<const float> chunkEmbeddings, std::span<const float> predictions, int leftContext, int rightContext) const
{
    const auto width = size_t(std::max(m_preset.embeddingWidth, 0));
    const auto speakers = size_t(std::max(m_preset.speakers, 0));
    if (width == 0 || speakers == 0 || leftContext < 0 || rightContext < 0 || chunkEmbeddings.size() % width != 0)
        return {};
    const size_t chunkFrames = chunkEmbeddings.size() / width;
    if (chunkFrames <= size_t(leftContext) + size_t(rightContext))
        return {};
    const size_t core = chunkFrames - size_t(leftContext) - size_t(rightContext);
    const auto remembered = size_t(state.speakerCacheLength) + size_t(state.fifoLength);
    if (predictions.size() != (remembered + chunkFrames) * speakers)
        return {};

    const size_t cacheValues = size_t(state.speakerCacheLength) * speakers;
    state.speakerCachePredictions.assign(predictions.begin(), predictions.begin() + std::ptrdiff_t(cacheValues));
    state.fifoPredictions.assign(
        predictions.begin() + std::ptrdiff_t(cacheValues), predictions.begin() + std::ptrdiff_t(remembered * speakers));

    const std::span<const float> window = predictions.subspan(remembered * speakers);
    SortformerStreamingUpdate result;
    const std::span<const float> confirmed = window.subspan(size_t(leftContext) * speakers, core * speakers);
    const std::span<const float> tentative
        = window.subspan((size_t(leftContext) + core) * speakers, size_t(rightContext) * speakers);
    result.confirmedPredictions.assign(confirmed.begin(), confirmed.end());
    result.confirmedFrameCount = int(core);
    result.tentativePredictions.assign(tentative.begin(), tentative.end());
    result.tentativeFrameCount = rightContext;

    const std::span<const float> coreEmbeddings = chunkEmbeddings.subspan(size_t(leftContext) * width, core * width);
    state.fifo.insert(state.fifo.end(), coreEmbeddings.begin(), coreEmbeddings.end());
    state.fifoPredictions.insert(state.fifoPredictions.end(), confirmed.begin(), confirmed.end());
    state.fifoLength += int(core);
    if (state.fifoLength > m_preset.fifoFrames) {
        const int overflow = state.fifoLength - m_preset.fifoFrames;
        moveToCache(state, std::min(state.fifoLength, std::max(m_preset.speakerCacheUpdatePeriod, overflow)));
    }
    return result;
}

void SortformerStreamingUpdater::moveToCache(SortformerStreamingState &state, int frames) const
{
    const auto width = size_t(m_preset.embeddingWidth);
    const auto speakers = size_t(m_preset.speakers);
    const auto moved = size_t(frames);
    for (size_t f = 0; f < moved; ++f) {
        const float *scores = state.fifoPredictions.data() + f * speakers;
        if (std::all_of(scores, scores + speakers, [this](float p) { return p < m_preset.silenceThreshold; })) {
            ++state.silenceFrameCount;
            const float *embedding = state.fifo.data() + f * width;
            for (size_t i = 0; i < width; ++i)
                state.meanSilenceEmbedding[i]
                    += (embedding[i] - state.meanSilenceEmbedding[i]) / float(state.silenceFrameCount);
        }
    }

    // The cache's speech frames, then the moved ones: arrival order.
    const int speech = state.speakerCacheLength - state.speakerCacheSilenceFrames;
    std::vector<float> embeddings(
        state.speakerCache.begin(), state.speakerCache.begin() + std::ptrdiff_t(speech * width));
    std::vector<float> predictions(state.speakerCachePredictions.begin(),
        state.speakerCachePredictions.begin() + std::ptrdiff_t(speech * speakers));
    embeddings.insert(embeddings.end(), state.fifo.begin(), state.fifo.begin() + std::ptrdiff_t(moved * width));
    predictions.insert(predictions.end(), state.fifoPredictions.begin(),
        state.fifoPredictions.begin() + std::ptrdiff_t(moved * speakers));
    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + std::ptrdiff_t(moved * width));
    state.fifoPredictions.erase(
        state.fifoPredictions.begin(), state.fifoPredictions.begin() + std::ptrdiff_t(moved * speakers));
    state.fifoLength -= frames;

    const int total = speech + frames;
    if (total <= m_preset.speakerCacheFrames && state.speakerCacheSilenceFrames == 0) {
        state.speakerCache = std::move(embeddings);
        state.speakerCachePredictions = std::move(predictions);
        state.speakerCacheLength = total;
        return;
    }
    compress(state, std::move(embeddings), std::move(predictions), total, speech);
}

void SortformerStreamingUpdater::compress(SortformerStreamingState &state, std::vector<float> embeddings,
    std::vector<float> predictions, int frames, int firstFresh) const
{
    const int speakers = m_preset.speakers;
    const auto width = size_t(m_preset.embeddingWidth);
    const int silenceFrames = std::max(0, speakers * m_preset.silenceFramesPerSpeaker);
    const int quota = std::max(0, m_preset.speakerCacheFrames / speakers - m_preset.silenceFramesPerSpeaker);
    const int budget = std::max(0, m_preset.speakerCacheFrames - silenceFrames);
    const auto strongCap = int(float(quota) * m_preset.strongBoostRate);
    const auto weakCap = int(float(quota) * m_preset.weakBoostRate);
    const auto minimumPositives = int(float(quota) * m_preset.minimumPositiveScoreRate);

    const auto p = [&](int f, int k) { return predictions[size_t(f) * size_t(speakers) + size_t(k)]; };
    std::vector<bool> silent(static_cast<size_t>(frames));
    std::vector<double> score(size_t(frames) * size_t(speakers));
    for (int f = 0; f < frames; ++f) {
        bool quiet = true;
        for (int k = 0; k < speakers; ++k)
            quiet = quiet && p(f, k) < m_preset.silenceThreshold;
        silent[size_t(f)] = quiet;
        for (int k = 0; k < speakers; ++k) {
            double value = logOf(p(f, k)) + (f >= firstFresh ? double(m_preset.latestScoreBoost) : 0.0);
            for (int j = 0; j < speakers; ++j)
                if (j != k)
                    value += logOf(1.0 - double(p(f, j)));
            score[size_t(f) * size_t(speakers) + size_t(k)] = value;
        }
    }
    const auto scoreOf = [&](int f, int k) { return score[size_t(f) * size_t(speakers) + size_t(k)]; };

    // Candidate (frame, speaker) pairs, best first; ties keep the earlier frame, then the lower slot.
    struct Pair
    {
        int frame;
        int speaker;
    };
    std::vector<Pair> candidates;
    for (int k = 0; k < speakers; ++k) {
        int positives = 0;
        for (int f = 0; f < frames; ++f)
            positives += !silent[size_t(f)] && p(f, k) > 0.5f ? 1 : 0;
        const bool onlyPositives = positives >= minimumPositives;
        for (int f = 0; f < frames; ++f)
            if (!silent[size_t(f)] && p(f, k) >= m_preset.predictionScoreThreshold
                && (!onlyPositives || p(f, k) > 0.5f))
                candidates.push_back({ f, k });
    }
    const auto better = [&](const Pair &a, const Pair &b) {
        const double sa = scoreOf(a.frame, a.speaker), sb = scoreOf(b.frame, b.speaker);
        if (sa != sb)
            return sa > sb;
        return a.frame != b.frame ? a.frame < b.frame : a.speaker < b.speaker;
    };
    std::stable_sort(candidates.begin(), candidates.end(), better);

    std::vector<bool> taken(size_t(frames), false);
    std::vector<int> held(size_t(speakers), 0);
    int kept = 0;
    const auto take = [&](const Pair &pair, int cap) {
        if (kept >= budget || taken[size_t(pair.frame)] || held[size_t(pair.speaker)] >= cap)
            return;
        taken[size_t(pair.frame)] = true;
        ++held[size_t(pair.speaker)];
        ++kept;
    };
    for (int k = 0; k < speakers; ++k)
        for (const Pair &pair : candidates)
            if (pair.speaker == k)
                take(pair, strongCap);
    for (const Pair &pair : candidates)
        take(pair, weakCap);
    std::vector<Pair> rest;
    for (int f = 0; f < frames; ++f) {
        if (silent[size_t(f)])
            continue;
        int best = 0;
        for (int k = 1; k < speakers; ++k)
            best = scoreOf(f, k) > scoreOf(f, best) ? k : best;
        rest.push_back({ f, best });
    }
    std::stable_sort(rest.begin(), rest.end(), better);
    for (const Pair &pair : rest)
        take(pair, std::numeric_limits<int>::max());

    std::vector<float> cache;
    std::vector<float> cachePredictions;
    cache.reserve(size_t(kept + silenceFrames) * width);
    cachePredictions.reserve(size_t(kept + silenceFrames) * size_t(speakers));
    for (int f = 0; f < frames; ++f) {
        if (!taken[size_t(f)])
            continue;
        cache.insert(cache.end(), embeddings.begin() + std::ptrdiff_t(size_t(f) * width),
            embeddings.begin() + std::ptrdiff_t(size_t(f + 1) * width));
        cachePredictions.insert(cachePredictions.end(), predictions.begin() + std::ptrdiff_t(f * speakers),
            predictions.begin() + std::ptrdiff_t((f + 1) * speakers));
    }
    for (int i = 0; i < silenceFrames; ++i) {
        cache.insert(cache.end(), state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end());
        cachePredictions.insert(cachePredictions.end(), size_t(speakers), 0.0f);
    }
    state.speakerCache = std::move(cache);
    state.speakerCachePredictions = std::move(cachePredictions);
    state.speakerCacheLength = kept + silenceFrames;
    state.speakerCacheSilenceFrames = silenceFrames;
}

} // namespace velmora::sortformer
