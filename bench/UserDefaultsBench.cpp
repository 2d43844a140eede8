// The settings store's hot path: a read of the standard store (goal: at most 1 µs), and how many
// times a burst of 1,000 writes replaces the file (goal: once).
#include "Platform/Settings/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

void BM_StandardRead(benchmark::State &state)
{
    UserDefaults &defaults = UserDefaults::standard();
    for (int i = 0; i < 200; ++i)
        defaults.setInteger(u"bench.key.%1"_s.arg(i), i);
    const QString key = u"bench.key.120"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(defaults.boolValue(key));
}
BENCHMARK(BM_StandardRead);

void BM_TypedRead(benchmark::State &state)
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setString(u"bench.text"_s, u"a value views show"_s);
    const QString key = u"bench.text"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(defaults.string(key));
}
BENCHMARK(BM_TypedRead);

void BM_WriteBurst(benchmark::State &state)
{
    const QTemporaryDir folder;
    int round = 0;
    quint64 fileWrites = 0;
    for (auto _ : state) {
        UserDefaults store = UserDefaults::fileBacked(folder.path() + u"/burst-%1.json"_s.arg(round++));
        for (int i = 0; i < 1000; ++i)
            store.setInteger(u"k%1"_s.arg(i), i);
        // Past the write delay, so every file write of the burst is counted.
        state.PauseTiming();
        QThread::msleep(400);
        fileWrites += store.fileWrites();
        state.ResumeTiming();
    }
    state.counters["file_writes_per_burst"] = double(fileWrites) / double(state.iterations());
}
BENCHMARK(BM_WriteBurst)->Iterations(5)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    const QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
