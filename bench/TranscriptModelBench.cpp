// The transcript model's cost of one appended line, from the store's edit to the model's row
// (goal: at 10,000 rows within 2x of the cost at 100 rows: nothing is copied or compared whole),
// and the same up to the splice of the rendered text (same goal: only the newest lines render).
// At 6,000 lines, the rendered text's costs beside it: a publish of an unchanged transcript, a
// provisional tail update and a render of everything (goal: an append at least 20x cheaper).
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Presentation/TranscriptModel.h"
#include "Presentation/TranscriptTextFeed.h"
#include "StoreBenchMain.h"

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

TranscriptEntry line(int i)
{
    return TranscriptEntry(QUuid::createUuid(), i % 3 ? TranscriptSource::system : TranscriptSource::mic,
        u"line %1 about the rollout and its owner"_s.arg(i), start.addSecs(i));
}

void BM_AppendOneLine(benchmark::State &bench)
{
    AppState store { AppStateDependencies {} };
    const int rows = int(bench.range(0));
    for (int i = 0; i < rows; ++i)
        appstate::StoreTestSeam::insertLine(store, i, line(i));
    TranscriptModel model(store);
    const TranscriptEntry next = line(rows);
    for (auto _ : bench) {
        appstate::StoreTestSeam::insertLine(store, rows, next);
        model.flush();
        // Back to the same size, off the clock.
        bench.PauseTiming();
        appstate::StoreTestSeam::removeLines(store, rows);
        model.flush();
        bench.ResumeTiming();
    }
    benchmark::DoNotOptimize(model.rowCount());
}
BENCHMARK(BM_AppendOneLine)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_AppendOneRenderedLine(benchmark::State &bench)
{
    AppState store { AppStateDependencies {} };
    const int rows = int(bench.range(0));
    for (int i = 0; i < rows; ++i)
        appstate::StoreTestSeam::insertLine(store, i, line(i));
    TranscriptModel model(store);
    TranscriptTextFeed feed(model);
    qsizetype spliced = 0;
    QObject::connect(&feed, &TranscriptTextFeed::spliced,
        [&](const TranscriptTextFeed::Splice &splice) { spliced += splice.text.size(); });
    feed.flush();
    const TranscriptEntry next = line(rows);
    for (auto _ : bench) {
        appstate::StoreTestSeam::insertLine(store, rows, next);
        model.flush();
        feed.flush();
        bench.PauseTiming();
        appstate::StoreTestSeam::removeLines(store, rows);
        model.flush();
        feed.flush();
        bench.ResumeTiming();
    }
    benchmark::DoNotOptimize(spliced);
}
BENCHMARK(BM_AppendOneRenderedLine)->Arg(100)->Arg(6000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A call of `rows` lines, modelled and rendered, for the costs of the rendered text.
struct RenderedCall
{
    explicit RenderedCall(int rows)
    {
        for (int i = 0; i < rows; ++i)
            lines.append(line(i));
        appstate::StoreTestSeam::setTranscript(store, lines);
        model.flush();
        QObject::connect(&feed, &TranscriptTextFeed::spliced,
            [this](const TranscriptTextFeed::Splice &splice) { spliced += splice.text.size(); });
        feed.flush();
    }

    QList<TranscriptEntry> lines;
    AppState store { AppStateDependencies {} };
    TranscriptModel model { store };
    TranscriptTextFeed feed { model };
    qsizetype spliced = 0;
};

// The store publishing the transcript it already holds: nothing may render.
void BM_RenderedUnchangedPublish(benchmark::State &bench)
{
    RenderedCall call(int(bench.range(0)));
    for (auto _ : bench) {
        appstate::StoreTestSeam::setTranscript(call.store, call.lines);
        call.model.flush();
        call.feed.flush();
    }
    if (call.spliced != call.feed.textLength())
        bench.SkipWithError("an unchanged publish rendered text");
}
BENCHMARK(BM_RenderedUnchangedPublish)->Arg(6000)->Unit(benchmark::kMicrosecond);

// The provisional text growing while the lines stay: only the tail renders.
void BM_RenderedTailUpdate(benchmark::State &bench)
{
    RenderedCall call(int(bench.range(0)));
    int step = 0;
    for (auto _ : bench) {
        appstate::StoreTestSeam::setProvisional(
            call.store, { { TranscriptSource::mic, u"and the next thing we said was %1"_s.arg(++step) } });
        call.model.flush();
        call.feed.flush();
    }
    benchmark::DoNotOptimize(call.spliced);
}
BENCHMARK(BM_RenderedTailUpdate)->Arg(6000)->Unit(benchmark::kMicrosecond);

// Everything rendered again, as a change of scheme or reading scale does.
void BM_RenderedFullRender(benchmark::State &bench)
{
    RenderedCall call(int(bench.range(0)));
    for (auto _ : bench)
        call.feed.rebuild();
    benchmark::DoNotOptimize(call.spliced);
}
BENCHMARK(BM_RenderedFullRender)->Arg(100)->Arg(6000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
