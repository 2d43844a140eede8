// Costs of the concurrency layer's building blocks, which every subsystem pays per operation.
#include "Platform/Async.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

using namespace velmora;

// Times four primitives on one thread: making a child context and checking its cancellation,
// reading a task-local value, running a batch of coroutines, and updating a value under an
// uncontended lock. Setup stays outside each timed loop, except that a batch's handles are created
// and destroyed inside it. The application object in main must exist before the benchmarks run,
// since spawned work goes through its event loop.
static void BM_ChildContext(benchmark::State &state)
{
    TaskContext root = TaskContext().child();
    for (auto _ : state) {
        TaskContext child = root.child();
        benchmark::DoNotOptimize(child.isCancelled());
    }
}
BENCHMARK(BM_ChildContext);

static void BM_TaskLocalLookup(benchmark::State &state)
{
    static const TaskLocal<int> depth { 0 };
    TaskContext context;
    // Each binding builds on the previous context, so the lookup sees eight nested bindings of one
    // key and should yield the innermost, 7.
    for (int i = 0; i < 8; ++i)
        context = depth.bind(context, i);
    for (auto _ : state)
        benchmark::DoNotOptimize(depth.get(context));
}
BENCHMARK(BM_TaskLocalLookup);

// Spawning and awaiting a batch of trivial tasks on the main thread's event loop.
static void BM_SpawnAndAwait(benchmark::State &state)
{
    const int batch = int(state.range(0));
    for (auto _ : state) {
        std::vector<TaskHandle<int>> handles;
        handles.reserve(batch);
        for (int i = 0; i < batch; ++i)
            handles.push_back(async::spawn(TaskContext(), [i](TaskContext) -> QCoro::Task<int> { co_return i; }));
        async::drainPostedWork();
        benchmark::DoNotOptimize(handles.back().isFinished());
    }
    // Counting tasks rather than batches makes the rates for 100 and 1000 comparable.
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SpawnAndAwait)->Arg(100)->Arg(1000);

static void BM_LockGuardedUpdate(benchmark::State &state)
{
    LockGuarded<int> value(0);
    for (auto _ : state)
        value.withLock([](int &v) { ++v; });
}
BENCHMARK(BM_LockGuardedUpdate);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
