// The research road's fixed costs on a large workspace: the read catalogue of 20 connected apps
// with 500 read tools each, against one bare encode of their input schemas (goal: at most twice
// that, under 30 ms); the currency check of the read snapshot of those apps, through the
// executor's hop to the main thread (goal: under 0.5 ms); and a researched request whose session
// allows no app, to its first answer delta, against the bare gateway (goal: at most 1 ms added).
#include "AI/PromptResearchGateway.h"
#include "AI/PromptResearchSession.h"
#include "MCP/AgenticReadExecutor.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/ConnectorReadAdapter.h"
#include "StoreBenchMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int serverCount = 20;
constexpr int toolsPerServer = 500;

const QString question = u"What did the team decide about the launch budget in the planning records?"_s;

QList<MCPTool> readTools(int server)
{
    const QJsonObject schema = QJsonDocument::fromJson(R"({"type":"object","properties":{
        "query":{"type":"string","description":"Words to look for in titles and bodies"},
        "limit":{"type":"integer","description":"How many records to return"},
        "workspace":{"type":"string","enum":["team","personal","archive"]}},
        "required":["query"]})")
                                   .object();
    QList<MCPTool> tools;
    for (int i = 0; i < toolsPerServer; ++i) {
        MCPTool tool;
        tool.name = u"search-records-%1"_s.arg(i);
        tool.description = u"Searches the records of board %1 in workspace %2 by a free-text query and returns the "
                           u"matching titles with their links."_s.arg(i)
                               .arg(server);
        tool.inputSchema = schema;
        tool.readOnlyHint = true;
        tools.append(tool);
    }
    return tools;
}

QList<MCPServerDescriptor> servers()
{
    QList<MCPServerDescriptor> list;
    for (int i = 0; i < serverCount; ++i) {
        MCPServerDescriptor server;
        server.id = u"app-%1"_s.arg(i);
        server.name = u"App %1"_s.arg(i);
        server.endpoint = QUrl(u"https://app%1.example/mcp"_s.arg(i));
        list.append(server);
    }
    return list;
}

AgenticReadExecutor catalogueExecutor()
{
    AgenticReadExecutor executor;
    executor.servers = servers();
    QHash<QString, QList<MCPTool>> tools;
    for (int i = 0; i < serverCount; ++i)
        tools.insert(executor.servers.at(i).id, readTools(i));
    executor.toolsForServer = [tools](const QString &id) { return tools.value(id); };
    return executor;
}

void readCatalogueOfALargeWorkspace(benchmark::State &state)
{
    const AgenticReadExecutor executor = catalogueExecutor();
    qsizetype length = 0;
    for (auto _ : state) {
        length = executor.capabilityDescription(question).size();
        benchmark::DoNotOptimize(length);
    }
    if (length == 0)
        state.SkipWithError("the catalogue is empty");
}

void bareEncodeOfTheirSchemas(benchmark::State &state)
{
    const AgenticReadExecutor executor = catalogueExecutor();
    for (auto _ : state) {
        qsizetype bytes = 0;
        for (const MCPServerDescriptor &server : executor.servers)
            for (const MCPTool &tool : executor.toolsForServer(server.id))
                bytes += ConnectorReadAdapter::inputSchema(tool).toJson().size();
        benchmark::DoNotOptimize(bytes);
    }
}

void currencyCheckOfTheirSnapshot(benchmark::State &state)
{
    MCPConnectionFixture::Options options;
    options.scope = MCPTokenAccountScope::account(u"ada"_s);
    const std::unique_ptr<MCPConnectionManager> manager = MCPConnectionFixture::make(std::move(options));
    MCPConnectionFixture::setCatalog(*manager, servers());
    // Clients that never connect: the check only asks that each server has one.
    QNetworkAccessManager network;
    for (const MCPServerDescriptor &server : servers()) {
        MCPConnectionFixture::connect(*manager, server.id, readTools(server.id.mid(4).toInt()));
        MCPConnectionFixture::setClient(*manager, server.id, std::make_shared<MCPClient>(network, server.endpoint));
    }
    const std::optional<AgenticReadExecutor> executor = manager->makeAgenticReadExecutor();
    if (!executor || executor->servers.size() != serverCount) {
        state.SkipWithError("the snapshot does not offer every app");
        return;
    }
    bool current = false;
    for (auto _ : state) {
        current = QCoro::waitFor(executor->currentContext(TaskContext()));
        benchmark::DoNotOptimize(current);
    }
    if (!current)
        state.SkipWithError("the snapshot is not current");
}

// Answers every call with one delta at once.
class OneDeltaGateway final : public LLMGateway
{
public:
    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(
        TaskContext, QString, QString, ImageList, LLMModel, std::optional<int>, DeltaHandler onDelta) override
    {
        if (onDelta)
            onDelta(u"Yes."_s);
        co_return u"Yes."_s;
    }
};

const LLMModel model { u"m"_s, u"m"_s, LLMProvider::openAI, false, std::nullopt, std::nullopt };

void firstDeltaOfTheBareGateway(benchmark::State &state)
{
    const auto inner = std::make_shared<OneDeltaGateway>();
    for (auto _ : state) {
        int deltas = 0;
        QCoro::waitFor(inner->streamChat(TaskContext(), u"s"_s, question, model, [&](const QString &) { ++deltas; }));
        benchmark::DoNotOptimize(deltas);
    }
}

// A new request each time: its session, its gateway and its (empty) research pass.
void firstDeltaOfAResearchedRequestAllowingNoApp(benchmark::State &state)
{
    const auto inner = std::make_shared<OneDeltaGateway>();
    for (auto _ : state) {
        PromptResearchSession::Inputs inputs;
        inputs.question = question;
        inputs.isCurrent = [] { return true; };
        const auto gateway = PromptResearchGateway::wrapping(
            inner, PromptResearchSession::make(std::move(inputs)), std::nullopt, {}, { UserDefaults::inMemory() });
        int deltas = 0;
        QCoro::waitFor(gateway->streamChat(TaskContext(), u"s"_s, question, model, [&](const QString &) { ++deltas; }));
        benchmark::DoNotOptimize(deltas);
    }
}

} // namespace

BENCHMARK(readCatalogueOfALargeWorkspace)->Unit(benchmark::kMillisecond);
BENCHMARK(bareEncodeOfTheirSchemas)->Unit(benchmark::kMillisecond);
BENCHMARK(currencyCheckOfTheirSnapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(firstDeltaOfTheBareGateway)->Unit(benchmark::kMicrosecond);
BENCHMARK(firstDeltaOfAResearchedRequestAllowingNoApp)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
