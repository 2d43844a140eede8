// Streaming 20,000 deltas a second into the store's live answer: a gateway hands 20 deltas to
// the store every millisecond for one second while a 1 ms probe timer on the main thread notes
// the longest gap between its ticks. Goal: no stall of the main thread above 16 ms; the
// published answer changes at most once per 80 ms.
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "PacedGateway.h"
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

// A 1 ms timer on the main thread noting the longest gap between its ticks.
class MainThreadProbe
{
public:
    MainThreadProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_worstGapNs = std::max(m_worstGapNs, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
        });
        m_sinceTick.start();
        m_timer.start();
    }
    double worstGapMs() const { return double(m_worstGapNs) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_worstGapNs = 0;
};

void BM_StreamTwentyThousandDeltasASecond(benchmark::State &bench)
{
    AppStateDependencies dependencies;
    dependencies.llm = std::make_shared<PacedGateway>(
        deltasPerSecond, deltasPerTick, [](int index) { return u"tok%1 "_s.arg(index % 1000); });
    AppState state(std::move(dependencies));
    state.assistantSettings().installObservers();
    double worstStallMs = 0;
    double publishes = 0;
    for (auto _ : bench) {
        int changes = 0;
        // The answer's text publishes only; its other members change at its start and end.
        QString shown = state.liveAnswer().answer().value().text;
        const auto notifier = state.liveAnswer().answer().addNotifier([&] {
            if (const QString &text = state.liveAnswer().answer().value().text; text != shown) {
                shown = text;
                ++changes;
            }
        });
        QEventLoop loop;
        const auto ended = state.liveAnswer().streaming().addNotifier([&] {
            if (!state.liveAnswer().streaming().value())
                loop.quit();
        });
        state.answerRun().run(u"Summarise the call"_s, {}, std::nullopt, std::nullopt, std::nullopt);
        const MainThreadProbe probe;
        loop.exec();
        worstStallMs = std::max(worstStallMs, probe.worstGapMs());
        publishes = changes;
        benchmark::DoNotOptimize(state.liveAnswer().answer().value().text.size());
    }
    bench.counters["worst_main_thread_gap_ms"] = worstStallMs;
    bench.counters["answer_publishes_last_run"] = publishes;
}
BENCHMARK(BM_StreamTwentyThousandDeltasASecond)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same probe over one idle second: the machine's own scheduling noise, for comparison.
void BM_IdleMainThreadForOneSecond(benchmark::State &bench)
{
    double worstStallMs = 0;
    for (auto _ : bench) {
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        const MainThreadProbe probe;
        loop.exec();
        worstStallMs = std::max(worstStallMs, probe.worstGapMs());
    }
    bench.counters["worst_main_thread_gap_ms"] = worstStallMs;
}
BENCHMARK(BM_IdleMainThreadForOneSecond)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
