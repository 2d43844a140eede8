// Streaming 20,000 deltas a second into the store's live answer: a gateway hands 20 deltas to
// the store every millisecond for one second while a 1 ms probe timer on the main thread notes
// the longest gap between its ticks. Goal: no stall of the main thread above 16 ms; the
// published answer changes at most once per 80 ms.
#include "AI/LLMGateway.h"
#include "AppState/AppState.h"
#include "Platform/Async.h"
#include "StoreBenchMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int deltasPerSecond = 20000;
constexpr int deltasPerTick = 20;

class PacedGateway final : public LLMGateway
{
public:
    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(
        TaskContext context, QString, QString, ImageList, LLMModel, std::optional<int>, DeltaHandler onDelta) override
    {
        QString whole;
        for (int sent = 0; sent < deltasPerSecond; sent += deltasPerTick) {
            co_await systemSleeper().sleep(context, std::chrono::milliseconds(1));
            for (int i = 0; i < deltasPerTick; ++i) {
                const QString piece = u"tok%1 "_s.arg((sent + i) % 1000);
                whole += piece;
                onDelta(piece);
            }
        }
        co_return whole;
    }
};

void BM_StreamTwentyThousandDeltasASecond(benchmark::State &bench)
{
    AppStateDependencies dependencies;
    dependencies.llm = std::make_shared<PacedGateway>();
    AppState state(std::move(dependencies));
    state.installAssistantObservers();
    double worstStallMs = 0;
    double publishes = 0;
    for (auto _ : bench) {
        int changes = 0;
        const auto notifier = state.aiResponse.addNotifier([&changes] { ++changes; });
        QElapsedTimer sinceTick;
        qint64 worstGapNs = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worstGapNs = std::max(worstGapNs, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        QEventLoop loop;
        const auto ended = state.aiStreaming.addNotifier([&] {
            if (!state.aiStreaming.value())
                loop.quit();
        });
        state.run(u"Summarise the call"_s, {}, std::nullopt, std::nullopt, std::nullopt);
        sinceTick.start();
        probe.start();
        loop.exec();
        probe.stop();
        worstStallMs = std::max(worstStallMs, double(worstGapNs) / 1e6);
        publishes = changes;
        benchmark::DoNotOptimize(state.aiResponse.value().size());
    }
    bench.counters["worst_main_thread_gap_ms"] = worstStallMs;
    bench.counters["answer_publishes_last_run"] = publishes;
}
BENCHMARK(BM_StreamTwentyThousandDeltasASecond)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
