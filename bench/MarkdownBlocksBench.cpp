// The answer block parser: a full parse of each pathological input at 10 KB and at 1 MB (the goal:
// time per byte at 1 MB within 1.5 times that at 10 KB), and one streamed delta at the end of a
// mixed answer of 1 KB and of 20 KB (the goal: the 20 KB delta within 2 times the 1 KB one).
#include "Models/AI/MarkdownBlocks.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

enum Input { blankSeparatedList, hugeFence, wideTable, headings, mixed };

QString unit(Input input, int i)
{
    switch (input) {
    case blankSeparatedList:
        return u"- item %1 of the plan\n\n"_s.arg(i);
    case hugeFence:
        return u"    let value%1 = compute(%1) // a line of code\n"_s.arg(i);
    case wideTable: {
        QString row = u"|"_s;
        for (int c = 0; c < 24; ++c)
            row += u" c%1 |"_s.arg(c);
        return row + u'\n';
    }
    case headings:
        return u"## Heading number %1 ##\n"_s.arg(i);
    case mixed:
        switch (i % 6) {
        case 0:
            return u"## Decisions %1\n\n"_s.arg(i);
        case 1:
            return u"The team agreed to **move** the review to Friday and confirm `owner` %1.\n"_s.arg(i);
        case 2:
            return u"- follow up with Ana\n- [x] send the deck\n  continued here\n\n"_s;
        case 3:
            return u"| Owner | Task |\n|---|---|\n| Ana | Deploy |\n| Bo | Verify |\n\n"_s;
        case 4:
            return u"> a quoted line from the call\n\n"_s;
        default:
            return u"```python\nprint('hello')\n```\n\n"_s;
        }
    }
    return {};
}

QString make(Input input, qsizetype bytes)
{
    QString text;
    if (input == hugeFence)
        text += u"```swift\n"_s;
    else if (input == wideTable) {
        text += unit(wideTable, 0);
        QString separator = u"|"_s;
        for (int c = 0; c < 24; ++c)
            separator += u"---|"_s;
        text += separator + u'\n';
    }
    for (int i = 0; qsizetype(text.size()) * 2 < bytes; ++i)
        text += unit(input, i);
    return text;
}

void BM_Parse(benchmark::State &state)
{
    const QString text = make(Input(state.range(0)), state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownBlocks::parse(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_Parse)->ArgsProduct(
    { { blankSeparatedList, hugeFence, wideTable, headings }, { 10 << 10, 100 << 10, 1 << 20 } });

// One delta of a few characters at the end of an answer already parsed.
void BM_StreamDelta(benchmark::State &state)
{
    const QString text = make(mixed, state.range(0));
    const QString delta = u"Streaming words arrive "_s;
    const QString grown = text + delta;
    for (auto _ : state) {
        state.PauseTiming();
        auto stream = std::make_unique<MarkdownBlockStream>();
        stream->update(text);
        state.ResumeTiming();
        benchmark::DoNotOptimize(stream->update(grown));
        state.PauseTiming();
        stream.reset(); // freeing the answer's blocks is no part of a delta
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StreamDelta)->Arg(1 << 10)->Arg(20 << 10);

} // namespace

BENCHMARK_MAIN();
