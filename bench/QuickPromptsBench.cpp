// The quick prompts bar's costs. A chip-rows pass over 40 chips (measure, plan and place, its
// size cache dropped first) against a flow layout's pass over the same chips (goal: within 2x).
// The dock's chips with their adapted prompts, workflows and reasons, refreshed once per line
// while a 15,000-line call is replayed (goal: at most 0.2 ms a line), and once more at its end.
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/FlowLayout.h"
#include "Presentation/ChangeCoalescer.h"
#include "Presentation/ComposerFacade.h"
#include "StoreBenchMain.h"
#include "Views/ChipButton.h"
#include "Views/ChipRowsLayout.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int chipCount = 40;
constexpr int rowWidth = 336;

const QStringList captions { u"Answer"_s, u"What to ask"_s, u"Unresolved issues"_s, u"Agenda"_s, u"Tasks"_s,
    u"Brainstorm ideas"_s, u"Fact check"_s, u"Risks"_s };

template<typename Layout> void fill(QWidget &host, Layout *layout)
{
    const ChipLook look { .foreground = Theme::ink,
        .foregroundHover = Theme::accentText,
        .fill = Theme::surface,
        .fillHover = Theme::accentSoft,
        .border = Theme::hairline,
        .borderHover = Theme::hairline };
    for (int index = 0; index <= chipCount; ++index)
        layout->addWidget(
            new ChipSlot(new ChipButton(look, ChipLabel { .caption = captions.at(index % captions.size()) }), &host));
}

void BM_ChipRowsLayoutPass(benchmark::State &bench)
{
    QWidget host;
    auto *rows = new ChipRowsLayout(8, 2, true, &host);
    fill(host, rows);
    for (auto _ : bench) {
        rows->invalidate();
        const int height = rows->heightForWidth(rowWidth);
        rows->setGeometry(QRect(0, 0, rowWidth, height));
        benchmark::DoNotOptimize(height);
    }
}
BENCHMARK(BM_ChipRowsLayoutPass)->Unit(benchmark::kMicrosecond);

void BM_FlowLayoutPass(benchmark::State &bench)
{
    QWidget host;
    auto *flow = new FlowLayout(8, 8, &host);
    fill(host, flow);
    for (auto _ : bench) {
        flow->invalidate();
        const int height = flow->heightForWidth(rowWidth);
        flow->setGeometry(QRect(0, 0, rowWidth, height));
        benchmark::DoNotOptimize(height);
    }
}
BENCHMARK(BM_FlowLayoutPass)->Unit(benchmark::kMicrosecond);

TranscriptEntry line(int i)
{
    static const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);
    const QString text = i % 10 == 0 ? u"So we agreed on $%1k for the pilot, due by Friday?"_s.arg(i % 90 + 10)
                                     : u"line %1 about the rollout, its owner and what is still open"_s.arg(i);
    return TranscriptEntry(
        QUuid::createUuid(), i % 3 ? TranscriptSource::system : TranscriptSource::mic, text, start.addSecs(i));
}

// One iteration is one line of the call: it lands, and the dock's chips are worked out again.
void BM_DockChipsReplay(benchmark::State &bench)
{
    AppState store { AppStateDependencies {} };
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    ComposerFacade facade(store);
    auto *changes = facade.findChild<ChangeCoalescer *>();
    qsizetype reasons = 0;
    int row = 0;
    for (auto _ : bench) {
        appstate::StoreTestSeam::insertLine(store, row, line(row));
        ++row;
        changes->flush();
        for (const PromptChipModel &chip : facade.dockPromptChips())
            reasons += chip.reason.has_value();
    }
    benchmark::DoNotOptimize(reasons);
}
BENCHMARK(BM_DockChipsReplay)->Iterations(15000)->Unit(benchmark::kMicrosecond);

// The same refresh for one more line at the end of a 15,000-line call.
void BM_DockChipsAtTheEnd(benchmark::State &bench)
{
    AppState store { AppStateDependencies {} };
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    QList<TranscriptEntry> lines;
    for (int i = 0; i < 15000; ++i)
        lines.append(line(i));
    appstate::StoreTestSeam::setTranscript(store, lines);
    ComposerFacade facade(store);
    auto *changes = facade.findChild<ChangeCoalescer *>();
    const TranscriptEntry next = line(15000);
    for (auto _ : bench) {
        appstate::StoreTestSeam::insertLine(store, 15000, next);
        changes->flush();
        benchmark::DoNotOptimize(facade.dockPromptChips());
        bench.PauseTiming();
        appstate::StoreTestSeam::removeLines(store, 15000);
        changes->flush();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_DockChipsAtTheEnd)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
