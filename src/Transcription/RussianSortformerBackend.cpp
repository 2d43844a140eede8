/*
 * Runs a streaming speaker diarizer on one serial executor and turns the frame probabilities it
 * confirms into timed speaker segments. Each public operation hops to that executor and runs its
 * private counterpart there, so the runtime, the projection and the sample count are shared
 * without locks. Audio passes through appendHere in slices to the runtime, and the results go
 * through consume, which remembers how far it has read. A failure while audio is being fed or
 * ended shuts the backend down for good; a refused argument or a model that did not load does not.
 */
#include "Transcription/RussianSortformerBackend.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Kind = RussianSortformerBackendError::Kind;

constexpr double samplesPerSecond = 16'000;
constexpr int speakerSlots = 4;

} // namespace

// The upper bound matters because segment times are narrowed to float, and a double outside
// float's range has no defined conversion. NaN and infinity are stopped by isfinite.
bool RussianSortformerConfirmedTimeline::acceptsTimeOrigin(double seconds)
{
    return std::isfinite(seconds) && !(seconds < 0) && seconds < double(std::numeric_limits<float>::max());
}

std::optional<int> RussianSortformerConfirmedTimeline::unambiguousSpeaker(std::span<const float, 4> probabilities)
{
    // Has to come before the sort: a NaN would break the strict ordering that stable_sort relies
    // on.
    if (!std::all_of(probabilities.begin(), probabilities.end(),
            [](float p) { return std::isfinite(p) && p >= 0.0f && p <= 1.0f; }))
        return std::nullopt;
    std::array<int, speakerSlots> slots { 0, 1, 2, 3 };
    std::stable_sort(
        slots.begin(), slots.end(), [&](int a, int b) { return probabilities[size_t(a)] > probabilities[size_t(b)]; });
    const float top = probabilities[size_t(slots[0])];
    const float second = probabilities[size_t(slots[1])];
    const float margin = top - second;
    // All three tests are needed. 0.62 against 0.50 passes the first two but leads by only 0.12,
    // so the frame has no speaker; 0.70 against 0.50 gives the top slot.
    if (top >= 0.6f && second <= 0.5f && margin >= 0.15f)
        return slots[0];
    return std::nullopt;
}

QList<SpeakerSegment> RussianSortformerConfirmedTimeline::consume(
    const sortformer::SortformerChunkResult &result, qint64 receivedSampleCount)
{
    if (!acceptsTimeOrigin(timeOriginSeconds))
        throw RussianSortformerBackendError(Kind::invalidTimeOrigin);
    const qint64 start = result.startFrame;
    const qint64 count = result.confirmedFrameCount;
    qint64 end = 0;
    // The bound on count keeps count × 4 from wrapping, so the size test is exact: 6 frames need
    // 24 floats. It also guarantees that the pointer arithmetic in the loop stays inside the
    // predictions.
    if (receivedSampleCount < 0 || start < 0 || count < 0 || count >= (qint64(1) << 61)
        || __builtin_add_overflow(start, count, &end)
        || result.confirmedPredictions.size() != size_t(count) * size_t(speakerSlots))
        throw RussianSortformerBackendError(Kind::invalidPredictions);

    const double limit = double(receivedSampleCount) / samplesPerSecond;
    // Frames already consumed are skipped. With nextFrame 12, a result covering frames 10 to 15 is
    // read from 12, and one ending at or before 12 yields nothing and leaves nextFrame alone.
    const qint64 first = std::max(nextFrame, start);
    if (first >= end)
        return {};
    QList<SpeakerSegment> segments;
    const auto close = [&](std::optional<int> speaker, qint64 runStart, qint64 runEnd) {
        if (!speaker)
            return;
        const double from = double(runStart) * frameSeconds;
        // The last frame can reach past the audio: with 7,000 samples received the limit is 0.4375
        // s, so a run up to frame 6 ends there and not at 0.48 s. A run wholly beyond the limit is
        // dropped by the test below.
        const double to = std::min(limit, double(runEnd) * frameSeconds);
        if (from < to)
            segments.append({ u"speaker_"_s + QString::number(*speaker + 1), float(from + timeOriginSeconds),
                float(to + timeOriginSeconds) });
    };
    std::optional<int> runSpeaker;
    qint64 runStart = first;
    for (qint64 frame = first; frame < end; ++frame) {
        const std::optional<int> speaker = unambiguousSpeaker(std::span<const float, 4>(
            result.confirmedPredictions.data() + size_t(frame - start) * size_t(speakerSlots), 4));
        // Frames without a clear speaker form runs too, which close discards. Slots 0, 0, none, 1
        // from frame 0 give speaker_1 from 0 to 0.16 s and speaker_2 from 0.24 to 0.32 s, before
        // the origin is added.
        if (speaker != runSpeaker) {
            close(runSpeaker, runStart, frame);
            runSpeaker = speaker;
            runStart = frame;
        }
    }
    // The open run is closed at the end of every result, so a speaker who goes on into the next
    // one gets two adjoining segments.
    close(runSpeaker, runStart, end);
    nextFrame = end;
    return segments;
}

RussianSortformerBackend::RussianSortformerBackend(
    QString modelPath, double timeOriginSeconds, RuntimeFactory makeRuntime)
    : m_modelPath(std::move(modelPath))
    , m_makeRuntime(std::move(makeRuntime))
    , m_projection { timeOriginSeconds, 0 }
    , m_executor(std::make_unique<SerialExecutor>(u"speaker-diarizer"_s))
{ }

// Defined here because the header only forward-declares SerialExecutor, and unique_ptr needs the
// complete type to destroy it.
RussianSortformerBackend::~RussianSortformerBackend() = default;

QCoro::Task<void> RussianSortformerBackend::prepare(TaskContext context)
{
    co_await async::runOn(*m_executor, context, [this](TaskContext inner) -> QCoro::Task<void> {
        prepareHere(inner);
        co_return;
    });
}

QCoro::Task<void> RussianSortformerBackend::warmup(TaskContext context)
{
    co_await async::runOn(*m_executor, context, [this](TaskContext inner) -> QCoro::Task<void> {
        warmupHere(inner);
        co_return;
    });
}

QCoro::Task<void> RussianSortformerBackend::reset(TaskContext context, double timeOriginSeconds)
{
    co_await async::runOn(*m_executor, context, [this, timeOriginSeconds](TaskContext) -> QCoro::Task<void> {
        resetHere(timeOriginSeconds);
        co_return;
    });
}

QCoro::Task<QList<SpeakerSegment>> RussianSortformerBackend::append(TaskContext context, std::span<const float> samples)
{
    co_return co_await async::runOn(
        *m_executor, context, [this, samples](TaskContext inner) -> QCoro::Task<QList<SpeakerSegment>> {
            co_return appendHere(inner, samples);
        });
}

QCoro::Task<QList<SpeakerSegment>> RussianSortformerBackend::finish(TaskContext context)
{
    co_return co_await async::runOn(*m_executor, context,
        [this](TaskContext inner) -> QCoro::Task<QList<SpeakerSegment>> { co_return finishHere(inner); });
}

QCoro::Task<void> RussianSortformerBackend::shutdown(TaskContext context)
{
    co_await async::runOn(*m_executor, context, [this](TaskContext) -> QCoro::Task<void> {
        shutDownHere();
        co_return;
    });
}

void RussianSortformerBackend::prepareHere(const TaskContext &context)
{
    if (m_didShutDown)
        throw RussianSortformerBackendError(Kind::shutDown);
    // Checked before the early return, so an unusable origin set by a later reset is refused even
    // when the runtime already exists.
    if (!RussianSortformerConfirmedTimeline::acceptsTimeOrigin(m_projection.timeOriginSeconds))
        throw RussianSortformerBackendError(Kind::invalidTimeOrigin);
    if (m_runtime)
        return;
    context.checkCancellation();
    std::unique_ptr<RussianSortformerRuntime> runtime = m_makeRuntime(m_modelPath);
    if (!runtime)
        throw Error(u"the speaker diarizer's model did not load"_s);
    // Stored only once it is known to be non-null; after a failed load the next call simply tries
    // again.
    m_runtime = std::move(runtime);
}

void RussianSortformerBackend::warmupHere(const TaskContext &context)
{
    if (m_didShutDown)
        throw RussianSortformerBackendError(Kind::shutDown);
    if (m_didWarmup)
        return;
    // The rewind below would throw away real audio, so warming up is refused once the stream has
    // any.
    if (m_didFinish || m_receivedSampleCount != 0)
        throw RussianSortformerBackendError(Kind::streamStarted);
    // The silence travels the normal append path, which moves nextFrame and the sample count. Both
    // are put back, with the time origin intact, so the first real sample is again sample 0.
    const RussianSortformerConfirmedTimeline remembered = m_projection;
    const std::vector<float> silence(size_t(warmupSamples), 0.0f);
    appendHere(context, silence);
    m_runtime->reset();
    m_projection = remembered;
    m_receivedSampleCount = 0;
    m_didWarmup = true;
}

QList<SpeakerSegment> RussianSortformerBackend::appendHere(const TaskContext &context, std::span<const float> samples)
{
    if (m_didShutDown)
        throw RussianSortformerBackendError(Kind::shutDown);
    if (m_didFinish)
        throw RussianSortformerBackendError(Kind::finished);
    if (qsizetype(samples.size()) > maximumAppendSamples)
        throw RussianSortformerBackendError(Kind::batchTooLarge);
    if (samples.empty())
        return {};
    if (!std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }))
        throw RussianSortformerBackendError(Kind::invalidSamples);
    // Stays outside the try block: a model that fails to load leaves the backend usable, whereas a
    // failure while feeding does not.
    prepareHere(context);
    QList<SpeakerSegment> segments;
    try {
        // 16,000 samples go in as slices of 7,680, 7,680 and 640.
        for (size_t offset = 0; offset < samples.size(); offset += size_t(sliceSamples)) {
            context.checkCancellation();
            const std::span<const float> slice
                = samples.subspan(offset, std::min(samples.size() - offset, size_t(sliceSamples)));
            // Counted before feeding, because consume clips segments to the audio received, this
            // slice included.
            m_receivedSampleCount += qint64(slice.size());
            if (const std::optional<sortformer::SortformerChunkResult> result = m_runtime->feedSamples(slice, context))
                segments.append(m_projection.consume(*result, m_receivedSampleCount));
        }
    } catch (...) {
        // Earlier slices may already be in the runtime and their segments are lost with the
        // exception, so the stream cannot be resumed. Cancellation between slices ends here as
        // well.
        shutDownHere();
        throw;
    }
    return segments;
}

QList<SpeakerSegment> RussianSortformerBackend::finishHere(const TaskContext &context)
{
    if (m_didShutDown)
        throw RussianSortformerBackendError(Kind::shutDown);
    if (m_didFinish)
        return {};
    // Set before the runtime is asked, so a second finish returns nothing and append is refused
    // until a reset.
    m_didFinish = true;
    if (!m_runtime)
        return {};
    try {
        const std::optional<sortformer::SortformerChunkResult> result = m_runtime->endInput(context);
        if (!result)
            return {};
        return m_projection.consume(*result, m_receivedSampleCount);
    } catch (...) {
        shutDownHere();
        throw;
    }
}

// Does nothing after a shutdown instead of throwing. The warm-up flag is kept, since the loaded
// runtime stays, and the new origin is not checked until prepareHere next runs.
void RussianSortformerBackend::resetHere(double timeOriginSeconds)
{
    if (m_didShutDown)
        return;
    if (m_runtime)
        m_runtime->reset();
    // nextFrame returns to 0 too; left at the old stream's position, it would make consume skip
    // the new stream's first frames.
    m_projection = { timeOriginSeconds, 0 };
    m_receivedSampleCount = 0;
    m_didFinish = false;
}

// Can be repeated, as the second call finds no runtime. Afterwards prepare, warmup, append and
// finish throw shutDown.
void RussianSortformerBackend::shutDownHere()
{
    if (m_runtime)
        m_runtime->cleanup();
    m_runtime.reset();
    m_receivedSampleCount = 0;
    m_didShutDown = true;
}

} // namespace velmora
