// Flattening a 5 MB tool result (text that repeats its structured content, the costliest road:
// both read, compared and encoded) against a bare parse and compact encode of the same answer.
#include "MCP/MCPToolResultText.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

namespace {

using namespace velmora;

// Adds rows until their compact sizes reach 2.5 MB, then carries them twice: as structured
// content, and as indented JSON inside a string. Indentation and escaped quotes make the second
// copy larger, which takes the whole past 5 MB.
QByteArray structuredAnswer()
{
    nlohmann::json rows = nlohmann::json::array();
    std::size_t size = 0;
    for (int row = 0; size < 2'500'000; ++row) {
        nlohmann::json item = { { "id", row }, { "title", "Issue " + std::to_string(row) }, { "score", row * 0.5 },
            { "url", "https://tracker.example/issues/" + std::to_string(row) }, { "open", row % 2 == 0 } };
        // Measured before the push, because the move leaves the item empty.
        size += item.dump().size();
        rows.push_back(std::move(item));
    }
    const nlohmann::json structured = { { "items", rows } };
    const nlohmann::json result
        = { { "content", nlohmann::json::array({ { { "type", "text" }, { "text", structured.dump(2) } } }) },
              { "structuredContent", structured } };
    const std::string text = result.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Built on the first call and kept, so both benchmarks read the very same bytes.
const QByteArray &answer()
{
    static const QByteArray bytes = structuredAnswer();
    return bytes;
}

// Covers the whole way from bytes to text: parse, conversion to a tool result, then flattening.
void flattenThroughTheClientsTypes(benchmark::State &state)
{
    for (auto _ : state) {
        const std::optional<MCPToolCallResult> result = MCPToolCallResult::fromResult(*MCPValue::parse(answer()));
        benchmark::DoNotOptimize(MCPToolResultText::flatten(*result));
    }
    // Both benchmarks count the input bytes, not the output, so their throughputs compare.
    state.SetBytesProcessed(int64_t(state.iterations()) * answer().size());
}
BENCHMARK(flattenThroughTheClientsTypes)->Unit(benchmark::kMillisecond);

void bareParseAndCompactEncode(benchmark::State &state)
{
    for (auto _ : state) {
        // Exceptions stay on here, so malformed input would throw.
        const nlohmann::json parsed = nlohmann::json::parse(answer().cbegin(), answer().cend());
        benchmark::DoNotOptimize(parsed.dump());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * answer().size());
}
BENCHMARK(bareParseAndCompactEncode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
