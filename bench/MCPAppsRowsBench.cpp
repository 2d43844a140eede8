// The connected-apps section with a catalogue of 100 servers, drawn off screen. Goals: one
// server's state change updates its row in under 1 ms and within 20× a bare QLabel::setText
// measured in the same run (BM_RowStateChange against BM_BareLabelSetText); a keystroke in the
// search refilters the list in under 4 ms (BM_SearchKeystroke).
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Presentation/MCPAppsFacade.h"
#include "StoreBenchMain.h"
#include "Views/MCPAppsSection.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;
using State = MCPConnectionManager::ConnectionState;

namespace {

constexpr int serverCount = 100;

struct Section
{
    std::unique_ptr<MCPConnectionManager> manager = MCPConnectionFixture::make(
        { .scope = MCPTokenAccountScope::account(u"bench"_s), .defaults = UserDefaults::inMemory() });
    std::unique_ptr<MCPAppsFacade> facade;
    std::unique_ptr<MCPAppsSection> section;

    Section()
    {
        QList<MCPServerDescriptor> servers;
        for (int i = 0; i < serverCount; ++i) {
            MCPServerDescriptor server;
            server.id = u"server-%1"_s.arg(i);
            server.name = u"Tracker %1"_s.arg(i);
            server.symbol = u"link"_s;
            server.endpoint = QUrl(u"https://server-%1.test/mcp"_s.arg(i));
            server.keywords = { i % 2 ? u"tickets"_s : u"docs"_s };
            servers.append(server);
        }
        MCPConnectionFixture::setCatalog(*manager, servers);
        facade = std::make_unique<MCPAppsFacade>(manager.get(), [](const QString &) { return qint64(1); });
        section = std::make_unique<MCPAppsSection>(*facade);
        section->resize(640, 4000);
        section->show();
        QCoreApplication::processEvents();
    }
};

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

void BM_SearchKeystroke(benchmark::State &state)
{
    Section fixture;
    auto *search = fixture.section->findChild<QLineEdit *>(u"settings.connected.search"_s);
    bool longer = false;
    for (auto _ : state) {
        // One character typed, then taken back: each a keystroke the list follows.
        search->setText((longer = !longer) ? u"tracker 5"_s : u"tracker "_s);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
