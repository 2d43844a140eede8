// The live chunk road's costs: admitting one decoded chunk into a transcript of 100, 2,000 and
// 10,000 lines (goal: under 2 ms at 10,000, growth at most linear), and the capture-thread chunk
// handler against an empty callback that only takes a bare mutex.
#include "AppState/AppState.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "Platform/Async.h"
#include "StoreBenchMain.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A fixed UTC origin keeps every timestamp derived from it the same from run to run and
// independent of the local time zone.
const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

class SilentEngine final : public TranscriptionService
{
public:
    // Returns an empty string at once, so no decoding time can enter a measurement that reaches
    // the engine.
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
};

const QString words[] = { u"budget"_s, u"owner"_s, u"rollout"_s, u"friday"_s, u"review"_s, u"hiring"_s, u"vendor"_s,
    u"launch"_s, u"pricing"_s, u"support"_s, u"roadmap"_s, u"metrics"_s };

// Lines that differ in their words and numbers, so none is a repeat of another.
QString sentence(int i)
{
    // The four word indices move at different strides, so neighbouring lines share few words, and
    // the number keeps each line distinct. For i = 100 they are 4, 8, 2 and 9: "item 100 the
    // review and the pricing need a rollout before support".
    return u"item %1 the %2 and the %3 need a %4 before %5"_s.arg(i).arg(
        words[i % 12], words[(i / 12) % 12], words[(i / 7) % 12], words[(i / 3) % 12]);
}

QList<TranscriptEntry> makeTranscript(int lines)
{
    QList<TranscriptEntry> transcript;
    transcript.reserve(lines);
    // Lines are two seconds apart, and those whose index divides by three come from the
    // microphone, the rest from the far side.
    for (int i = 0; i < lines; ++i)
        transcript.append(TranscriptEntry(QUuid::createUuid(), i % 3 ? TranscriptSource::system : TranscriptSource::mic,
            sentence(i), start.addSecs(i * 2), std::nullopt, TranscriptionEngine::local));
    return transcript;
}

std::unique_ptr<AppState> makeStore()
{
    AppStateDependencies dependencies;
    dependencies.hooks.microphoneIsolatedOverride = true;
    auto state = std::make_unique<AppState>(std::move(dependencies));
    // The status is set directly through the seam, so the store counts as recording without a
    // session being started.
    appstate::StoreTestSeam::setStatus(*state, appstate::RecordingStatus::recording);
    return state;
}

void BM_AdmitDecodedChunk(benchmark::State &bench)
{
    const int lines = int(bench.range(0));
    auto state = makeStore();
    const QList<TranscriptEntry> base = makeTranscript(lines);
    auto engine = std::make_shared<SilentEngine>();
    // The transcript holds sentences 0 to lines - 1; counting on from here gives every pass a text
    // that is not in it yet.
    int n = lines;
    for (auto _ : bench) {
        bench.PauseTiming();
        // Put back on each pass, off the clock, so that every admission meets the same number of
        // lines instead of a growing transcript.
        appstate::StoreTestSeam::setTranscript(*state, base);
        // Cleared so that the text of the previous pass is not there to stitch against.
        appstate::StoreTestSeam::setLastChunkText(*state, {});
        appstate::DecodedChunk chunk;
        chunk.current = [] { return true; };
        // Three seconds after the last line: with 100 lines that one is at 198 s and the chunk at
        // 201 s, so it belongs at the end.
        chunk.capturedAt = start.addSecs(qint64(lines) * 2 + 1);
        chunk.source = TranscriptSource::system;
        chunk.text = sentence(++n);
        chunk.wav = QByteArray(44 + 6 * 32000, '\0');
        chunk.engine = TranscriptionEngine::local;
        chunk.transcriber = engine;
        bench.ResumeTiming();
        benchmark::DoNotOptimize(state->chunkRoad().admitDecodedChunk(chunk));
    }
    // Gives the size against which Complexity() fits the growth over the three transcripts.
    bench.SetComplexityN(lines);
}
BENCHMARK(BM_AdmitDecodedChunk)->Arg(100)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_CaptureThreadChunkHandler(benchmark::State &bench)
{
    auto state = makeStore();
    auto lease = std::make_shared<TranscriptionRouteLease>();
    auto token = std::make_shared<RecordingGenerationToken>(state->recording().chunkGeneration(), start);
    // Built once before the loop, so only the calls are timed, not the making of the handler.
    const auto handler = state->chunkRoad().liveChunkHandler(
        TranscriptSource::system, std::make_shared<SilentEngine>(), TranscriptionEngine::local, token, lease, nullptr);
    const QByteArray wav(44 + 6 * 32000, '\0');
    const AudioChunkBuffer::ChunkTiming timing { 6.0, 6.5, 0 };
    int sinceDrain = 0;
    for (auto _ : bench) {
        handler(wav, timing);
        // Keeps posted work from piling up without limit: 1,000 calls drain once at 512 and leave
        // 488 for the drain after the loop.
        if (++sinceDrain == 512) { // the main thread catches up, off the clock
            bench.PauseTiming();
            async::drainPostedWork();
            sinceDrain = 0;
            bench.ResumeTiming();
        }
    }
    // Runs what is left while the store, token and lease still exist; they are destroyed on
    // return.
    async::drainPostedWork();
}
BENCHMARK(BM_CaptureThreadChunkHandler);

void BM_EmptyCallbackWithBareMutex(benchmark::State &bench)
{
    std::mutex mutex;
    int calls = 0;
    // Held in the same handler type as the real one, so both measurements include the cost of the
    // indirect call.
    const AudioChunkBuffer::ChunkHandler handler = [&](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &) {
        std::lock_guard lock(mutex);
        calls += int(wav.size() > 0);
    };
    const QByteArray wav(44 + 6 * 32000, '\0');
    const AudioChunkBuffer::ChunkTiming timing { 6.0, 6.5, 0 };
    for (auto _ : bench)
        handler(wav, timing);
    // Makes the count observable, so the compiler cannot drop the work that produces it.
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_EmptyCallbackWithBareMutex);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
