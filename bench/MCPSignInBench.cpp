// Connector sign-in's hot reads. A connector generation of a stored key against a bare read of
// that value (goal: at most 2x, under 1 ms), and the tool inventory of 20 servers x 500 tools with
// 20 KB of schemas per server against one sorted-keys encode of the same tools (goal: at most
// 1.5x, under 200 ms).
#include "MCP/MCPGenerationLedgers.h"
#include "Models/Coding/ExactJson.h"
#include "Models/MCP/MCPToolInventorySnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A ledger as it grows in use: 40 connectors under 3 owners, some cleanup debt.
UserDefaults storedLedger()
{
    UserDefaults defaults = UserDefaults::inMemory();
    MCPProviderGenerationLedger ledger(defaults);
    for (const QString &owner : { u"local"_s, u"account-aa"_s, u"account-bb"_s }) {
        for (int i = 0; i < 40; ++i)
            ledger.generation(owner, u"server-%1"_s.arg(i));
    }
    for (int i = 0; i < 10; ++i)
        ledger.retire(u"local"_s, u"server-%1"_s.arg(i), u"mcp.token.v3.local.g1.p1.server-%1"_s.arg(i));
    return defaults;
}

void BM_ProviderGeneration(benchmark::State &state)
{
    UserDefaults defaults = storedLedger();
    MCPProviderGenerationLedger ledger(defaults);
    for (auto _ : state)
        benchmark::DoNotOptimize(ledger.generation(u"account-aa"_s, u"server-20"_s));
}
BENCHMARK(BM_ProviderGeneration);

// The same number read straight from the stored bytes, without the ledger's checks and lock.
void BM_BareGenerationRead(benchmark::State &state)
{
    UserDefaults defaults = storedLedger();
    const QString key = MCPProviderGenerationLedger::defaultsKey();
    const QString wanted = u"account-aa|server-20"_s;
    for (auto _ : state) {
        const auto generations = exactjson::unsigned64Map(*defaults.data(key), u"generations"_s);
        for (const auto &[name, value] : *generations) {
            if (name == wanted) {
                benchmark::DoNotOptimize(value);
                break;
            }
        }
    }
}
BENCHMARK(BM_BareGenerationRead);

QJsonObject schema(int tool, int bytes)
{
    QJsonObject properties;
    int written = 0;
    for (int field = 0; written < bytes; ++field) {
        const QString key = u"field_%1_%2"_s.arg(tool).arg(field);
        properties.insert(key, QJsonObject { { u"type"_s, u"string"_s }, { u"description"_s, u"A value"_s } });
        written += int(key.size()) + 44;
    }
    return QJsonObject { { u"type"_s, u"object"_s }, { u"properties"_s, properties } };
}

MCPToolInventorySnapshot::Inputs inventory()
{
    MCPToolInventorySnapshot::Inputs inputs;
    constexpr int servers = 20;
    constexpr int toolsPerServer = 500;
    constexpr int schemaBytesPerServer = 20 * 1024;
    for (int server = 0; server < servers; ++server) {
        MCPServerDescriptor descriptor;
        descriptor.id = u"custom-%1"_s.arg(server, 2, 10, QLatin1Char('0'));
        descriptor.name = descriptor.id;
        descriptor.isCustom = true;
        inputs.servers.append(descriptor);
        inputs.states.insert(descriptor.id, MCPToolInventorySnapshot::ConnectionState::connected);
        QList<MCPTool> tools;
        for (int i = 0; i < toolsPerServer; ++i) {
            MCPTool tool;
            tool.name = u"tool_%1"_s.arg(toolsPerServer - i, 4, 10, QLatin1Char('0'));
            tool.description = u"Reads things"_s;
            tool.inputSchema = schema(i, schemaBytesPerServer / toolsPerServer);
            tool.readOnlyHint = true;
            tools.append(tool);
        }
        inputs.toolCache.insert(descriptor.id, tools);
    }
    return inputs;
}

void BM_ToolInventorySnapshot(benchmark::State &state)
{
    const MCPToolInventorySnapshot::Inputs inputs = inventory();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state)
        benchmark::DoNotOptimize(MCPToolInventorySnapshot::assemble(inputs, now).encoded());
}
BENCHMARK(BM_ToolInventorySnapshot)->Unit(benchmark::kMillisecond);

// The floor: the same tools, already projected, encoded once with sorted keys.
void BM_SortedKeysEncode(benchmark::State &state)
{
    const MCPToolInventorySnapshot::Inputs inputs = inventory();
    QJsonArray all;
    for (const MCPServerDescriptor &server : inputs.servers) {
        for (const MCPToolInventorySnapshot::ToolMetadata &tool :
            MCPToolInventorySnapshot::projectedTools(inputs.toolCache.value(server.id)))
            all.append(tool.toJson());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument(all).toJson(QJsonDocument::Compact));
}
BENCHMARK(BM_SortedKeysEncode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
