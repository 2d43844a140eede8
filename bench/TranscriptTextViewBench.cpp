// The live transcript's text view at 6,000 lines: a new line spliced into its document and laid
// out (goal: within 2x of the cost at 100 lines, and at least 20x cheaper than a render of
// everything), a provisional tail update, and the render of everything a change of appearance
// makes. Each iteration is one turn of the view: the store's edit, the model's rows, the splice,
// the layout to the document's end and the scroll to the newest line.
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/ColorScheme.h"
#include "Presentation/TranscriptModel.h"
#include "StoreBenchMain.h"
#include "Views/SelectableTranscriptText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

TranscriptEntry line(int i)
{
    return TranscriptEntry(QUuid::createUuid(), i % 3 ? TranscriptSource::system : TranscriptSource::mic,
        u"line %1 about the rollout and its owner"_s.arg(i), start.addSecs(i * 20));
}

// A call of `rows` lines shown in a text view on a window of its own.
struct ShownCall
{
    explicit ShownCall(int rows)
    {
        QList<TranscriptEntry> lines;
        for (int i = 0; i < rows; ++i)
            lines.append(line(i));
        appstate::StoreTestSeam::setTranscript(store, lines);
        model.flush();
        window.resize(520, 700);
        view = new SelectableTranscriptText(model, &window);
        view->resize(window.size());
        window.show();
        settle();
    }

    // The model's rows, the view's splice and its settling, then the layout to the end.
    void settle()
    {
        model.flush();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view->document()->documentLayout()->documentSize());
        benchmark::DoNotOptimize(view->verticalScrollBar()->maximum());
    }

    AppState store { AppStateDependencies {} };
    TranscriptModel model { store };
    QWidget window;
    SelectableTranscriptText *view = nullptr;
};

void BM_ViewAppendOneLine(benchmark::State &bench)
{
    const int rows = int(bench.range(0));
    ShownCall call(rows);
    const TranscriptEntry next = line(rows);
    for (auto _ : bench) {
        appstate::StoreTestSeam::insertLine(call.store, rows, next);
        call.settle();
        // Back to the same size, off the clock.
        bench.PauseTiming();
        appstate::StoreTestSeam::removeLines(call.store, rows);
        call.settle();
        bench.ResumeTiming();
    }
    if (call.view->document()->characterCount() < rows * 20)
        bench.SkipWithError("the view does not hold the call");
}
BENCHMARK(BM_ViewAppendOneLine)->Arg(100)->Arg(6000)->Unit(benchmark::kMicrosecond);

void BM_ViewTailUpdate(benchmark::State &bench)
{
    ShownCall call(int(bench.range(0)));
    int step = 0;
    for (auto _ : bench) {
        appstate::StoreTestSeam::setProvisional(
            call.store, { { TranscriptSource::mic, u"and the next thing we said was %1"_s.arg(++step) } });
        call.settle();
    }
}
BENCHMARK(BM_ViewTailUpdate)->Arg(6000)->Unit(benchmark::kMicrosecond);

// Light to dark and back: every character is drawn in new colours.
void BM_ViewFullRender(benchmark::State &bench)
{
    ShownCall call(int(bench.range(0)));
    ColorScheme scheme = ColorScheme::light;
    for (auto _ : bench) {
        scheme = scheme == ColorScheme::light ? ColorScheme::dark : ColorScheme::light;
        setWindowColorScheme(&call.window, &scheme);
        call.settle();
    }
}
BENCHMARK(BM_ViewFullRender)->Arg(100)->Arg(6000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
