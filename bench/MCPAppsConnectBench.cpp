// A connect seen in the connected-apps section with a catalogue of 100 servers, drawn off screen:
// the row's press, the manager's published states (connecting, then connected with its tools)
// and the disconnect back, each event-loop pass timed as one frame. Goal: no frame over 16 ms
// (the counter longest_frame_ms, the longest pass of the whole run) with the section on the
// settings page, scrolled to the row (BM_ConnectPublishesItsStates); for comparison, the same with
// all 100 rows drawn at once (BM_ConnectPublishesItsStatesAllRowsDrawn), where every row below
// the one that grows is drawn again. Tool discovery is stood in for by a reply one pass later with
// 60 tools, so that the section's own work is what is timed.
#include "MCPAppsSectionFixture.h"
#include "StoreBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace velmora;
using namespace Qt::StringLiterals;
using Kind = MCPConnectionManager::ConnectionState::Kind;

namespace {

QList<MCPTool> discoveredTools()
{
    QList<MCPTool> tools;
    for (int i = 0; i < 60; ++i) {
        MCPTool tool;
        tool.name = u"search-board-%1"_s.arg(i);
        tool.description = u"Searches board %1 for the cards that match a query."_s.arg(i);
        tool.readOnlyHint = true;
        tools.append(tool);
    }
    return tools;
}

// Event-loop passes until `done`, the longest of them kept in `longest` (nanoseconds).
template<typename Done> qsizetype runFrames(Done done, qint64 &longest)
{
    qsizetype frames = 0;
    QElapsedTimer frame;
    while (!done()) {
        frame.start();
        QCoreApplication::processEvents();
        longest = std::max(longest, frame.nsecsElapsed());
        ++frames;
    }
    return frames;
}

// One connect and disconnect of a row per iteration; on the settings page (its scroll area's size,
// the row scrolled into view) or, without it, with every row drawn.
void measureConnects(benchmark::State &state, bool onSettingsPage)
{
    const QList<MCPTool> tools = discoveredTools();
    bench::MCPAppsSectionFixture fixture([tools](TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
        co_await async::yield();
        co_return tools;
    });
    const QString server = u"server-50"_s;
    QScrollArea page;
    if (onSettingsPage) {
        fixture.showOnSettingsPage(page);
        if (auto *row = fixture.section->findChild<QWidget *>(MCPAppsRules::rowObjectName(server)))
            page.ensureWidgetVisible(row);
        else
            state.SkipWithError("the row is not in the section");
        QCoreApplication::processEvents();
    }
    const auto is = [&](Kind kind) { return [&, kind] { return fixture.manager->state(server).kind() == kind; }; };
    qint64 longest = 0;
    qsizetype frames = 0;
    for (auto _ : state) {
        fixture.facade->press(server);
        frames += runFrames(is(Kind::connected), longest);
        fixture.facade->press(server);
        frames += runFrames(is(Kind::disconnected), longest);
    }
    if (onSettingsPage)
        page.takeWidget();
    if (fixture.facade->row(server).buttonTitle != u"Connect"_s)
        state.SkipWithError("the row did not come back to Connect");
    state.counters["longest_frame_ms"] = double(longest) / 1e6;
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}

void BM_ConnectPublishesItsStates(benchmark::State &state)
{
    measureConnects(state, true);
}
BENCHMARK(BM_ConnectPublishesItsStates)->Unit(benchmark::kMillisecond);

void BM_ConnectPublishesItsStatesAllRowsDrawn(benchmark::State &state)
{
    measureConnects(state, false);
}
BENCHMARK(BM_ConnectPublishesItsStatesAllRowsDrawn)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
