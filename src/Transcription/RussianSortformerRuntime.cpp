/*
 * Turns a stream of audio samples into speaker probabilities, window by window. Samples collect in
 * the feature stream; drain() takes the windows it has ready, runs the inference on them with the
 * streaming memory and lets the updater fold the checked output into that memory. feedSamples()
 * and endInput() both end in that loop, and m_finished tells it which of the two it serves. After
 * endInput() new samples are refused until reset(), while cleanup() drops the model for good.
 */
#include "Transcription/RussianSortformerRuntime.h"

#include "Platform/Async/TaskContext.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Sortformer/SortformerNetwork.h"

#include <QString>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Kind = RussianSortformerBackendError::Kind;

QString kindName(Kind kind)
{
    // Indexed by the enumerator's value, so the names must keep the order of Kind, and a new case
    // needs its name at the same position.
    static const char *const names[] = { "invalidSamples", "invalidPredictions", "invalidTimeOrigin", "batchTooLarge",
        "finished", "streamStarted", "shutDown" };
    return u"speaker diarizer: "_s + QString::fromLatin1(names[int(kind)]);
}

bool allFinite(std::span<const float> values)
{
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

} // namespace

RussianSortformerBackendError::RussianSortformerBackendError(Kind kind)
    : Error(kindName(kind))
    , m_kind(kind)
{ }

RussianSortformerRuntime::~RussianSortformerRuntime() = default;

// m_state is filled from m_updater, which works because the header declares the updater first;
// members are initialised in declaration order.
CPURussianSortformerRuntime::CPURussianSortformerRuntime(
    std::vector<float> melFilters, Inference inference, sortformer::SortformerStreamingPreset preset)
    : m_preset(preset)
    , m_stream(std::move(melFilters), preset)
    , m_updater(preset)
    , m_state(m_updater.initialState())
    , m_inference(std::move(inference))
{ }

std::optional<sortformer::SortformerChunkResult> CPURussianSortformerRuntime::feedSamples(
    std::span<const float> samples, const TaskContext &context)
{
    if (m_finished)
        throw RussianSortformerBackendError(Kind::finished);
    m_stream.append(samples);
    return drain(context);
}

std::optional<sortformer::SortformerChunkResult> CPURussianSortformerRuntime::endInput(const TaskContext &context)
{
    // A second call has nothing left to confirm. cleanup() sets the flag too, so ending a released
    // runtime answers nothing instead of throwing.
    if (m_finished)
        return std::nullopt;
    // Set before drain(), which reads the flag to drop the tentative frames.
    m_finished = true;
    m_stream.endInput();
    return drain(context);
}

std::optional<sortformer::SortformerChunkResult> CPURussianSortformerRuntime::drain(const TaskContext &context)
{
    // After cleanup() alone the callers stop at m_finished; this is reached when reset() has
    // cleared that flag but the model is gone.
    if (!m_inference)
        throw RussianSortformerBackendError(Kind::shutDown);
    const auto width = size_t(m_preset.embeddingWidth);
    std::optional<sortformer::SortformerChunkResult> result;
    while (std::optional<RussianSortformerFeatureWindow> window = m_stream.nextWindow()) {
        context.checkCancellation();
        const InferenceOutput out = m_inference(*window, m_state);
        // Full windows give left + 6 + 7 frames; the last ones, cut at the stream's end, fewer.
        const int frames = SortformerNetwork::preEncodedFrames(window->melFrameCount);
        // With a left context of 1 and a right context of 7, a window of 14 frames confirms 14 - 1
        // - 7 = 6.
        const int confirmed = frames - window->leftContextFrames - window->rightContextFrames;
        // The embeddings may be longer than this but not shorter: first() below has undefined
        // behaviour past the end of the span.
        const size_t embeddingValues = size_t(frames) * width;
        // A negative zero compares equal to 0, so it passes.
        if (out.embeddingFrameCount != frames || out.embeddings.size() < embeddingValues || !allFinite(out.embeddings)
            || !std::all_of(out.predictions.begin(), out.predictions.end(),
                [](float p) { return std::isfinite(p) && p >= 0.0f && p <= 1.0f; }))
            throw RussianSortformerBackendError(Kind::invalidPredictions);
        const sortformer::SortformerStreamingUpdate update
            = m_updater.update(m_state, std::span(out.embeddings).first(embeddingValues), out.predictions,
                window->leftContextFrames, window->rightContextFrames);
        // The updater's split has to match the window's own, or the frame numbering would drift; a
        // window that confirms no frame is refused as well.
        if (confirmed < 1 || update.confirmedFrameCount != confirmed
            || update.tentativeFrameCount != window->rightContextFrames)
            throw RussianSortformerBackendError(Kind::invalidPredictions);
        if (!result) {
            result.emplace();
            result->startFrame = window->startFrame;
        }
        // Confirmed frames add up over the windows while tentative ones are replaced: two windows
        // of 6 confirmed and 7 tentative frames give 12 and 7.
        result->confirmedPredictions.insert(
            result->confirmedPredictions.end(), update.confirmedPredictions.begin(), update.confirmedPredictions.end());
        result->tentativePredictions = update.tentativePredictions;
    }
    if (!result)
        return std::nullopt;
    // No later window will come to confirm these.
    if (m_finished)
        result->tentativePredictions.clear();
    const auto speakers = qint64(m_preset.speakers);
    result->confirmedFrameCount = qint64(result->confirmedPredictions.size()) / speakers;
    result->tentativeFrameCount = qint64(result->tentativePredictions.size()) / speakers;
    return result;
}

void CPURussianSortformerRuntime::reset()
{
    m_stream.reset();
    m_state = m_updater.initialState();
    m_finished = false;
}

void CPURussianSortformerRuntime::cleanup()
{
    m_inference = nullptr;
    m_stream.reset();
    m_state = {};
    m_finished = true;
}

std::unique_ptr<RussianSortformerRuntime> makeCPURussianSortformerRuntime(const QString &modelPath, int threads)
{
    // Half the hardware threads, kept within 1 to 4: 16 give 4, 6 give 3, and a single one gives 1
    // instead of 0.
    if (threads <= 0)
        // A live call also records and transcribes: the diarizer keeps to a few cores.
        threads = std::clamp(compute::ComputeThreadPool::hardwareThreads() / 2, 1, 4);
    // Shared because std::function needs a copyable callable. The lambda's copy keeps the network
    // alive until cleanup() empties the function.
    auto network = std::make_shared<const SortformerNetwork>(modelPath, threads);
    auto inference
        = [network](const RussianSortformerFeatureWindow &window, sortformer::SortformerStreamingState state) {
              SortformerNetwork::Output out = network->run(window.features, window.melFrameCount, state.speakerCache,
                  state.speakerCacheLength, state.fifo, state.fifoLength);
              return CPURussianSortformerRuntime::InferenceOutput { std::move(out.predictions),
                  std::move(out.embeddings), out.embeddingFrameCount };
          };
    return std::make_unique<CPURussianSortformerRuntime>(network->melFilters(), std::move(inference));
}

} // namespace velmora
