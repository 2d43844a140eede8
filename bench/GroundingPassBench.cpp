// A grounding pass over four connected apps whose reads each take a second (the scripted MCP
// server of the tests' pinned peers, on 127.0.0.1), against a pass over one of them: the reads
// run together, so the goal is at most 1.15 times the one read. Needs node and the pinned peers
// in build/peers (scripts/install-deps).
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Async/Executor.h"

#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace velmora;
using namespace Qt::StringLiterals;

// Both the number of apps registered in main and the larger benchmark argument. pass indexes the
// apps list up to its argument, so no argument may exceed this.
constexpr int appCount = 4;

// The scripted server from the installed packages' folder, with the current script.
class ScriptedServer
{
public:
    // Refreshes the two scripts in the peers folder, launches node there and reads its output
    // until the line naming the listening port appears. False means a script could not be copied
    // or no such line came.
    bool start()
    {
        const QString folder = QStringLiteral(VELMORA_PEERS_DIR);
        const QString script = u"mcp-scripted-server.mjs"_s;
        for (const QString &name : { script, u"loopback-only.mjs"_s }) {
            // QFile::copy refuses to overwrite, so a copy left by an earlier run has to go first.
            // The result is ignored because on a first run there is nothing to remove.
            QFile::remove(folder + u'/' + name);
            if (!QFile::copy(QStringLiteral(VELMORA_PEERS_SOURCE_DIR) + u'/' + name, folder + u'/' + name)) {
                std::fprintf(stderr, "no peers in %s: run scripts/install-deps\n", qPrintable(folder));
                return false;
            }
        }
        m_process.setWorkingDirectory(folder);
        // readAll below reads standard output only; merging puts node's error output into the
        // failure message too.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(u"node"_s, { script });
        static const QRegularExpression ready(uR"(listening on 127\.0\.0\.1:(\d+))"_s);
        QString said;
        // The 30 seconds apply to each wait for more output, not to the whole start. The wait also
        // ends with false if the process exits.
        while (m_process.waitForReadyRead(30'000)) {
            said += QString::fromUtf8(m_process.readAll());
            if (const QRegularExpressionMatch match = ready.match(said); match.hasMatch()) {
                m_port = match.captured(1).toInt();
                return true;
            }
        }
        std::fprintf(stderr, "the scripted server did not start: %s\n", qPrintable(said));
        return false;
    }
    // Meaningful only after start() has returned true; until then the port is 0.
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/apps"_s.arg(m_port)); }
    ~ScriptedServer()
    {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }

private:
    QProcess m_process;
    int m_port = 0;
};

// Not owned: main's `live` holds the manager. Both globals must be filled before the benchmarks
// run, since a benchmark function receives nothing but its state.
MCPConnectionManager *manager = nullptr;
QList<MCPServerDescriptor> apps;

void pass(benchmark::State &state)
{
    const int reads = int(state.range(0));
    QSet<QString> limitTo;
    for (int i = 0; i < reads; ++i)
        limitTo.insert(apps[i].id);
    for (auto _ : state) {
        // Nothing is served from the cache of an earlier pass.
        MCPConnectionFixture::advanceGroundingCacheScope(*manager);
        // Started after the cache scope has moved on, so that step stays out of the measured time.
        QElapsedTimer timer;
        timer.start();
        const GroundingRound round = test::runAsync(manager->groundingSnippets(
            TaskContext(), u"launch roadmap priorities"_s, limitTo, false, 400, std::nullopt, std::nullopt));
        // Manual time is given in seconds: 1,050,000,000 ns becomes 1.05, reported as 1050 ms.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // A pass that missed an app could look faster than it is, so anything but one snippet per
        // app counts as an error.
        if (round.snippets.size() != reads)
            state.SkipWithError("an app was not read");
    }
}
// With one-second replies, four reads run together take about 1 s, while one after another they
// would take about 4 s.
BENCHMARK(pass)->Arg(1)->Arg(appCount)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    initializeMainExecutor();
    // Declared before the manager, so it is destroyed after it and the server outlives its client.
    ScriptedServer scripted;
    if (!scripted.start())
        return 1;
    MCPConnectionFixture::Options options;
    options.scope = MCPTokenAccountScope::account(u"bench"_s);
    options.connectsLive = true;
    const std::unique_ptr<MCPConnectionManager> live = MCPConnectionFixture::make(std::move(options));
    manager = live.get();
    // The ids differ, custom-00000000 to custom-00000003, but the endpoint is the same, so one
    // node process answers for all four.
    for (int i = 0; i < appCount; ++i)
        apps.append(MCPServerDescriptor { .id = u"custom-0000000%1"_s.arg(i),
            .name = u"App %1"_s.arg(i),
            .endpoint = scripted.url(),
            .isCustom = true });
    MCPConnectionFixture::setCatalog(*manager, apps);
    for (const MCPServerDescriptor &app : apps) {
        test::runAsync(manager->connectServer(TaskContext(), app, manager->captureLifecycleActionLease(app)));
        if (!manager->state(app.id).isConnected()) {
            std::fprintf(stderr, "%s did not connect\n", qPrintable(app.id));
            return 1;
        }
    }
    // Every read tool answers after a second.
    QJsonObject replies;
    for (const QString &tool : { u"canvas_read_as_svg"_s, u"board_search_boards"_s, u"fireflies_get_transcripts"_s,
             u"fireflies_get_transcript"_s })
        replies.insert(
            tool, QJsonArray { QJsonObject { { u"text"_s, u"Launch moved to May."_s }, { u"delayMs"_s, 1'000 } } });
    // Sent once, through the first app, as all of them share the server. It has to precede the
    // benchmarks, whose timings depend on the delay.
    test::runAsync(manager->callToolText(TaskContext(), apps.first(), u"script"_s,
        QJsonObject { { u"replies"_s, QString::fromUtf8(QJsonDocument(replies).toJson(QJsonDocument::Compact)) } },
        std::nullopt, std::nullopt, std::nullopt, {}));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
