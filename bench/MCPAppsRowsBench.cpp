// The connected-apps section with a catalogue of 100 servers, drawn off screen. Goals: one
// server's state change updates its row in under 1 ms and within 20× a bare QLabel::setText
// measured in the same run (BM_RowStateChange against BM_BareLabelSetText); a keystroke in the
// search refilters the list in under 4 ms with the section where the app shows it, in the
// settings page's scroll area at that page's size (BM_SearchKeystroke); for comparison, the same
// with the section a window of its own 4,000 px tall, every listed row drawn
// (BM_SearchKeystrokeAllRowsDrawn).
#include "MCPAppsSectionFixture.h"
#include "StoreBenchMain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;
using State = MCPConnectionManager::ConnectionState;

namespace {

using Section = bench::MCPAppsSectionFixture;

void BM_RowStateChange(benchmark::State &state)
{
    Section fixture;
    int tools = 0;
    for (auto _ : state) {
        MCPConnectionFixture::setState(*fixture.manager, u"server-50"_s, State::connected(++tools % 7 + 1));
        // The section's once-a-turn check of the server list is part of the cost.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(fixture.facade->row(u"server-50"_s));
    }
}
BENCHMARK(BM_RowStateChange)->Unit(benchmark::kMicrosecond);

void BM_BareLabelSetText(benchmark::State &state)
{
    QLabel label;
    label.show();
    int tools = 0;
    for (auto _ : state) {
        label.setText(u"%1 tools · 1 prompt workflow ready"_s.arg(++tools % 7 + 1));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BareLabelSetText)->Unit(benchmark::kMicrosecond);

// One character typed, then taken back: each a keystroke the list follows, from every row
// listed to the eleven that match and back.
void typeAndTakeBack(benchmark::State &state, Section &fixture)
{
    auto *search = fixture.section->findChild<QLineEdit *>(u"settings.connected.search"_s);
    bool longer = false;
    for (auto _ : state) {
        search->setText((longer = !longer) ? u"tracker 5"_s : u"tracker "_s);
        QCoreApplication::processEvents();
    }
}

void BM_SearchKeystroke(benchmark::State &state)
{
    Section fixture;
    // Scrolled to the top, where the search is.
    QScrollArea page;
    fixture.showOnSettingsPage(page);
    typeAndTakeBack(state, fixture);
    page.takeWidget();
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

void BM_SearchKeystrokeAllRowsDrawn(benchmark::State &state)
{
    Section fixture;
    typeAndTakeBack(state, fixture);
}
BENCHMARK(BM_SearchKeystrokeAllRowsDrawn)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
