// 500 "echo" calls through the connection manager's leased tool call, on a live connection to the
// scripted MCP server (node, on 127.0.0.1), against the same "tools/call" requests posted bare on
// one session. The CPU time is the main thread's. Needs node and the pinned peers in build/peers
// (scripts/install-deps).
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Async/Executor.h"

#include "BareMCPSession.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using namespace velmora;
using namespace Qt::StringLiterals;

// Calls in one iteration. Both benchmarks use it, so their times and rates compare directly.
constexpr int calls = 500;

// Points at a local of main, set before the benchmarks run and dereferenced by them without a
// check.
test::SharedLoopbackPeer *peer = nullptr;

// Records nothing: the call's own cost without a log line per record.
class DiscardingSink final : public ConnectorTelemetrySink
{
public:
    void record(const ConnectorTelemetryRecord &) override { }
};

// Connects once, outside the timed loop, then makes the calls one after another: each answer has
// arrived before the next call starts, so the time is the sum of 500 full round trips.
void callThroughTheManager(benchmark::State &state)
{
    MCPServerDescriptor server;
    server.id = u"custom-0be0c400"_s;
    server.name = u"Scripted"_s;
    server.endpoint = peer->url(u"/json"_s);
    server.isCustom = true;
    MCPConnectionManager::Dependencies dependencies = MCPConnectionFixture::dependencies(
        { .scope = MCPTokenAccountScope::account(u"bench"_s), .connectsLive = true });
    // The sink must be replaced before the next line moves the dependencies into the manager.
    dependencies.connectorTelemetry = std::make_shared<ConnectorTelemetry>(std::make_shared<DiscardingSink>());
    MCPConnectionManager manager(std::move(dependencies));
    MCPConnectionFixture::setCatalog(manager, { server });
    // The lease is captured from the same manager, for the same server, just before connecting,
    // and after the catalog has been set.
    test::runAsync(manager.connectServer(TaskContext(), server, manager.captureLifecycleActionLease(server)));
    // Connecting can end without a connection, so the state is asked before anything is timed.
    if (!manager.state(server.id).isConnected()) {
        state.SkipWithError("the scripted server did not connect");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int call = 0; call < calls; ++call) {
            const QString text = test::runAsync(manager.callToolText(TaskContext(), server, u"echo"_s,
                QJsonObject { { u"message"_s, u"m"_s } }, std::nullopt, std::nullopt, std::nullopt, {}));
            // The server must echo "m" as "Echo: m"; any other text marks the run as failed, so
            // quick failures don't pass for quick calls.
            if (text != u"Echo: m"_s)
                state.SkipWithError("an answer differed");
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    // The library multiplies this by the iterations and divides by the manual time: 3 iterations
    // taking 0.5 s in total give 1,500 / 0.5 = 3,000 calls per second.
    state.counters["calls"] = benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate);
}

// The same calls posted by hand on a session of their own, each answer parsed for its text.
void postTheCallsBare(benchmark::State &state)
{
    // One network manager serves the whole run, so its connections can be reused from post to
    // post.
    QNetworkAccessManager network;
    const QUrl url = peer->url(u"/json"_s);
    const QByteArray session = openBareMCPSession(network, url);
    // The ID keeps rising across iterations: the first uses 2 to 501, the second starts at 502, so
    // none repeats within the session.
    int id = 2;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int call = 0; call < calls; ++call) {
            // Nested braces of string-first pairs become JSON objects, so params and arguments are
            // objects here, not arrays.
            const nlohmann::json request = { { "jsonrpc", "2.0" }, { "id", id++ }, { "method", "tools/call" },
                { "params", { { "name", "echo" }, { "arguments", { { "message", "m" } } } } } };
            const std::string body = request.dump();
            const QByteArray answer
                = postBareMCP(network, url, QByteArray(body.data(), qsizetype(body.size())), session);
            // With exceptions off, malformed JSON gives a discarded value instead of a throw. That
            // is tested first, before the answer is indexed.
            const nlohmann::json parsed = nlohmann::json::parse(answer.cbegin(), answer.cend(), nullptr, false);
            if (parsed.is_discarded() || parsed["result"]["content"][0]["text"] != "Echo: m")
                state.SkipWithError("an answer differed");
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["calls"] = benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate);
}

// Both benchmarks take the same 3 iterations and 5 repetitions, 7,500 calls each.
BENCHMARK(callThroughTheManager)->UseManualTime()->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(postTheCallsBare)->UseManualTime()->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velmora::initializeMainExecutor();
    // Declared after the application, so it is destroyed before it.
    velmora::test::SharedLoopbackPeer scripted;
    // Without the server neither benchmark has anything to call, so the program ends with 1 before
    // running them.
    if (!scripted.start(u"mcp-scripted-server.mjs"_s)) {
        std::fprintf(stderr, "the scripted server did not start\n");
        return 1;
    }
    peer = &scripted;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
