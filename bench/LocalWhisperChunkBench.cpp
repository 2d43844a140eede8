// The on-device engine's own work per 6 s chunk around a runtime that takes no time: WAV
// parsing, the slot, segment gates and loudness, repeat folding, clean-up and, in automatic
// mode, the language memory. The goal is under 2 ms per chunk.
#include "Transcription/ScriptedWhisperRuntime.h"

#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalWhisperTranscription.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Answers every decode with the same two results, whatever the samples, so the only variable is
// the engine's own work. The segments run end to end over the chunk, 0 to 2.5, 4.5, 4.8 and 6.0,
// and the second result says again a sentence of the first, which gives repeat folding something
// to fold.
QList<WhisperDecodingResult> meetingResults(const QList<float> &, const WhisperDecodingOptions &options)
{
    // The requested language is echoed back; a decode that names none is answered as English.
    const QString language = options.language.value_or(QStringLiteral("en"));
    return {
        result(language,
            { segment(
                  QStringLiteral("so the budget for the next quarter is mostly settled"), -0.3f, 0.05f, 1.4f, 0, 2.5f),
                segment(
                    QStringLiteral("we still need the numbers from the sales team"), -0.35f, 0.04f, 1.3f, 2.5f, 4.5f),
                segment(QStringLiteral("okay"), -0.6f, 0.2f, 1.1f, 4.5f, 4.8f) }),
        result(language,
            { segment(
                QStringLiteral("we still need the numbers from the sales team"), -0.4f, 0.05f, 1.3f, 4.8f, 6.0f) }),
    };
}

// Order matters here: the engine is declared last and so destroyed first, while the clock, timers
// and monitor it was given by address still exist.
struct Bench
{
    UserDefaults defaults = UserDefaults::inMemory();
    SteppedClock clock;
    ManualClock timers;
    LocalModelDownloadMonitor monitor;
    std::shared_ptr<ScriptedRuntime> runtime = std::make_shared<ScriptedRuntime>();
    std::unique_ptr<LocalWhisperTranscription> engine;

    explicit Bench(const QString &language)
    {
        runtime->pipeline->answer = &meetingResults;
        LocalWhisperTranscription::Options options;
        options.model = QStringLiteral("small");
        options.language = language;
        options.glossary = QStringLiteral("Kestrom, Brindove, quarterly review");
        options.pipeline = runtime->pipeline;
        LocalWhisperTranscription::Environment environment;
        environment.clock = &clock;
        environment.sleeper = &timers;
        environment.executor = &mainExecutor();
        environment.thermalStateProvider = [] { return ThermalState::nominal; };
        environment.documentsDirectory = [] { return std::optional<QString>(); };
        environment.chunkSeconds = 6;
        environment.downloadMonitor = &monitor;
        engine = std::make_unique<LocalWhisperTranscription>(runtime, defaults, options, environment);
    }

    // The shutdown task uses the engine through `this`, so it is drained here, before the members
    // start to go.
    ~Bench()
    {
        auto task = async::spawn(TaskContext(), [this](TaskContext c) { return engine->shutdown(c); });
        async::drainPostedWork();
        runtime->pipeline->calls.clear();
    }

    // Runs one chunk to its end on the calling thread. The task holds `wav` by reference, so the
    // caller's bytes must outlive the drain. The return value is an outcome, not the text: empty
    // on failure, otherwise "1" for a finished task and "0" for one still pending.
    QString transcribe(const QByteArray &wav, const QString &streamID)
    {
        auto task = async::spawn(
            TaskContext(), [this, &wav, streamID](TaskContext c) { return engine->transcribe(c, wav, streamID); });
        async::drainPostedWork();
        // Emptied after each chunk, or the list would grow with the iteration count.
        runtime->pipeline->calls.clear();
        return task.failure() ? QString() : QString::number(task.isFinished());
    }
};

// One engine serves all iterations, so what it remembers of a stream carries over. With
// `freshGeneration` the stream IDs go "2:mic", "3:mic" and so on; without it every chunk belongs
// to "1:mic".
void run(benchmark::State &state, const QString &language, bool freshGeneration)
{
    Bench bench(language);
    const QByteArray wav = makeWav(16000 * 6);
    int generation = 1;
    for (auto _ : state) {
        if (freshGeneration)
            ++generation;
        benchmark::DoNotOptimize(bench.transcribe(wav, QString::number(generation) + QStringLiteral(":mic")));
    }
}

void BM_ChunkPinnedLanguage(benchmark::State &state)
{
    run(state, QStringLiteral("en"), false);
}
BENCHMARK(BM_ChunkPinnedLanguage)->Unit(benchmark::kMicrosecond);

// Settled after five chunks: the steady state of a call in automatic mode.
void BM_ChunkAutomaticSettled(benchmark::State &state)
{
    // Each run builds a new engine, so the first, unsettled chunks are in the average too; their
    // share shrinks as iterations grow.
    run(state, QStringLiteral("multi"), false);
}
BENCHMARK(BM_ChunkAutomaticSettled)->Unit(benchmark::kMicrosecond);

// Every chunk starts a generation: detection, supported results, held check and ladder each time.
void BM_ChunkAutomaticUnsettled(benchmark::State &state)
{
    run(state, QStringLiteral("multi"), true);
}
BENCHMARK(BM_ChunkAutomaticUnsettled)->Unit(benchmark::kMicrosecond);

// The parsing step alone, with no engine built, to show its share of the chunk times above.
void BM_WavParse(benchmark::State &state)
{
    const QByteArray wav = makeWav(16000 * 6);
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalWhisperTranscription::floatSamples(wav));
}
BENCHMARK(BM_WavParse)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Initialize removes the flags it knows from argv, so whatever the next check finds is a
    // mistyped or foreign argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
