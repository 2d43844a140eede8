// A 20 KB answer streamed as 2,000 deltas into the copilot's answer feed at the pane's width,
// each update one turn of the event loop (facade change, parse, style, splice, layout, scroll),
// with no earlier exchanges and with 50 archived 5 KB ones above it. Reported per replay: the
// mean, 95th percentile and worst update. For scale in the same run, a full render of the final
// text into a fresh view at the same width. Goals: the replay within 10x one full render, p95
// per update within 8 ms, and 50 archived exchanges within 1.1x of none.
#include "AppState/AppState.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreTestSeam.h"
#include "Presentation/Presentation.h"
#include "StoreBenchMain.h"
#include "Views/AIResponseView.h"
#include "Views/ExchangeBlocks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

constexpr int paneWidth = 336;
constexpr int deltaCount = 2000;

// An answer of about `bytes` bytes in the shapes answers take: headings, lists, a table, a quote, code.
QString answerOf(qsizetype bytes)
{
    const QString section = u"## Launch readiness\n\n"
                            "The security review has **two open findings**; both have fixes in testing and "
                            "Bob expects them to land before Thursday's review.\n\n"
                            "- Annual stays at the current price.\n"
                            "- Monthly goes up by *two dollars*.\n\n"
                            "| Plan | Now | Next |\n|---|---|---|\n| Annual | 96 | 96 |\n| Monthly | 9 | 11 |\n\n"
                            "> We keep both plans under the nearest competitor.\n\n"
                            "```\nrollout: 12th\nowner: Bob\n```\n\n"_s;
    QString text;
    while (text.size() < bytes)
        text += section;
    return text;
}

void turn()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void BM_FeedReplay(benchmark::State &bench)
{
    const QString answer = answerOf(20 * 1024);
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QList<AIExchange> archived;
    for (int i = 0; i < bench.range(0); ++i) {
        AIExchange exchange;
        exchange.id = QUuid::createUuid();
        exchange.prompt = u"Question %1 about the launch"_s.arg(i);
        exchange.answer = answerOf(5 * 1024);
        exchange.status = AIExchangeStatus::succeeded;
        archived.append(exchange);
    }
    Seam::setAIHistory(store, archived);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *feed = new ResponseView(presentation, &window);
    layout->addWidget(feed);
    window.resize(paneWidth, 900);
    window.show();
    turn();

    std::vector<double> updates;
    updates.reserve(deltaCount);
    for (auto _ : bench) {
        bench.PauseTiming();
        appstate::LiveAnswerValue live;
        live.id = QUuid::createUuid();
        live.prompt = u"What could still push the launch date?"_s;
        live.promptID = u"freeform"_s;
        live.status = AIExchangeStatus::inProgress;
        Seam::setLiveAnswer(store, live);
        Seam::setAnswerStreaming(store, true);
        turn();
        updates.clear();
        bench.ResumeTiming();

        const qsizetype step = answer.size() / deltaCount;
        for (int i = 1; i <= deltaCount; ++i) {
            QElapsedTimer clock;
            clock.start();
            const qsizetype end = i == deltaCount ? answer.size() : i * step;
            Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, answer.left(end));
            turn();
            updates.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    std::vector<double> sorted = updates;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double ms : sorted)
        sum += ms;
    bench.counters["mean_ms"] = sum / double(sorted.size());
    bench.counters["p95_ms"] = sorted[sorted.size() * 95 / 100];
    bench.counters["worst_ms"] = sorted.back();
    if (feed->liveResponse()->text() != answer)
        bench.SkipWithError("the feed did not show the whole answer");
}
BENCHMARK(BM_FeedReplay)->Arg(0)->Arg(50)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_FullRender(benchmark::State &bench)
{
    const QString text = answerOf(20 * 1024);
    for (auto _ : bench) {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new FormattedResponse;
        layout->addWidget(view);
        layout->addStretch(1);
        window.resize(paneWidth, 900);
        window.show();
        view->setText(text);
        turn();
        benchmark::DoNotOptimize(view->heightForWidth(view->width()));
    }
}
BENCHMARK(BM_FullRender)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
