// What the kernels' check of a level costs the first use of the kernels in a process: that first
// use itself, timed once on entry while nothing is warm yet; the check of each level this
// processor has on its own; and the whole choice from the best level down as a process makes it
// (on a processor whose best level agrees, that level's check alone); and the check the sentence
// products make of their own vector code at their first product. Names the processor and its best
// level; Google Benchmark adds the load average.
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeKernelsImpl.h"
#include "Platform/TextEmbedding/PackedProduct.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

namespace wk = velmora::compute::kernels;

namespace {

std::string processorName()
{
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

void levelCheck(benchmark::State &state, wk::Level level)
{
    const wk::Table &table = wk::levelTable(level);
    for (auto _ : state) {
        const std::string why = wk::levelDisagreement(table);
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
}

void BM_FirstUseChoice(benchmark::State &state)
{
    state.SetLabel(std::string("from ") + wk::levelName(wk::bestLevel()));
    for (auto _ : state)
        benchmark::DoNotOptimize(wk::checkedLevel(wk::bestLevel(), wk::levelTable, nullptr));
}
BENCHMARK(BM_FirstUseChoice)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SentenceProductsCheck(benchmark::State &state)
{
    const velmora::PackedVectorCode *code = velmora::packedVectorCode();
    if (!code || wk::bestLevel() < wk::Level::Avx2) {
        state.SkipWithError("no vector code on this processor");
        return;
    }
    for (auto _ : state) {
        const std::string why = velmora::packedCodeDisagreement(*code);
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
}
BENCHMARK(BM_SentenceProductsCheck)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    const auto start = std::chrono::steady_clock::now();
    const wk::Level used = wk::activeLevel();
    const std::chrono::duration<double, std::micro> firstUse = std::chrono::steady_clock::now() - start;
    benchmark::AddCustomContext("first use of the kernels in this process",
        std::to_string(int(firstUse.count())) + " us, " + wk::levelName(used) + " in use");
    benchmark::AddCustomContext("processor", processorName());
    benchmark::AddCustomContext("best level", wk::levelName(wk::bestLevel()));
    // Each level this processor has.
    for (int level = int(wk::Level::Avx2); level <= int(wk::bestLevel()); ++level)
        benchmark::RegisterBenchmark(
            (std::string("BM_LevelCheck/") + wk::levelName(wk::Level(level))).c_str(), levelCheck, wk::Level(level))
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
