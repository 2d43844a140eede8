// 100 pages of 100 tools from the scripted MCP server (node, on 127.0.0.1): the paged discovery
// through the connector client against the same 100 "tools/list" requests posted bare on one
// session. Needs node and the pinned peers in build/peers (scripts/install-deps).
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPSessionEstablishment.h"
#include "Platform/Async/Executor.h"

#include "BareMCPSession.h"
#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using namespace velmora;
using namespace Qt::StringLiterals;

// 100 pages of 100 make the 10,000 tools that both benchmarks check for.
const QString listQuery = u"/json?pages=100&size=100"_s;

// The scripted server, copied next to the installed packages and started once for the run.
struct Peer
{
    QProcess process;
    int port = 0;

    // Brings the script copies up to date, starts node and waits until the server announces its
    // port. False means there is no server to measure against, and main then exits with 1.
    bool start()
    {
        const QDir sources(QStringLiteral(VELMORA_PEERS_SOURCE_DIR));
        const QString installed = QStringLiteral(VELMORA_PEERS_DIR);
        // The lock file npm leaves inside node_modules serves as the sign that an install has
        // taken place.
        if (!QFileInfo::exists(installed + u"/node_modules/.package-lock.json"_s)) {
            std::fprintf(
                stderr, "the test peers are not installed in %s: run scripts/install-deps\n", qPrintable(installed));
            return false;
        }
        // A copy that is current is left alone; another is replaced in one rename, so a peer
        // starting from the same folder meanwhile never finds a script missing.
        for (const QString &name : sources.entryList({ u"*.mjs"_s }, QDir::Files)) {
            const QString copy = installed + u'/' + name;
            QFile source(sources.filePath(name));
            QFile current(copy);
            // A copy that does not exist yet fails to open, which ends the condition early and
            // leads to the replacement below.
            if (source.open(QIODevice::ReadOnly) && current.open(QIODevice::ReadOnly)
                && source.readAll() == current.readAll())
                continue;
            const QString staged = copy + u".bench"_s;
            // QFile::copy refuses to overwrite, so a staged file left by an interrupted run has to
            // go first.
            QFile::remove(staged);
            // std::rename is used because QFile::rename will not replace an existing file. The
            // staged file sits in the same folder, which keeps the rename within one file system.
            if (!QFile::copy(sources.filePath(name), staged) || std::rename(qPrintable(staged), qPrintable(copy)) != 0)
                return false;
        }
        // The script is named without a path, so node has to start in the folder that holds the
        // copies and their packages.
        process.setWorkingDirectory(installed);
        // Error output joins the same stream, so the message below can show why node failed.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(u"node"_s, { u"mcp-scripted-server.mjs"_s });
        static const QRegularExpression ready(uR"(peer listening on 127\.0\.0\.1:(\d+))"_s);
        QByteArray output;
        // The 30 s limit applies to each wait, not to the whole start. The loop also ends when the
        // process exits without announcing a port.
        while (process.waitForReadyRead(30000)) {
            output += process.readAll();
            const QRegularExpressionMatch match = ready.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                port = match.captured(1).toInt();
                return true;
            }
        }
        std::fprintf(stderr, "the scripted server did not start: %s\n", output.constData());
        return false;
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1%2"_s.arg(port).arg(listQuery)); }
    // Also runs after a failed start, where killing a process that is not running does nothing.
    // The wait lets the process end before its QProcess is destroyed.
    ~Peer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

// Benchmark functions receive only their state, so main passes the server through this pointer. It
// does not own the server and is null until the start has succeeded.
Peer *peer = nullptr;

// Each iteration connects a new client, and connecting and disconnecting stay outside the timer,
// so the time covers the paged listing alone.
void discoverThroughTheClient(benchmark::State &state)
{
    QNetworkAccessManager network;
    for (auto _ : state) {
        MCPClient client(network, peer->url());
        test::runAsync(client.connect(TaskContext()));
        QElapsedTimer timer;
        timer.start();
        const QList<MCPValue> tools = test::runAsync(MCPSessionEstablishment::discoverAllTools(TaskContext(), client));
        // Manual timing takes seconds, hence the division of nanoseconds by 1e9.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // A short listing would look fast, so it is reported as an error instead of a time.
        if (tools.size() != 10'000)
            state.SkipWithError("not every tool was listed");
        test::runAsync(client.disconnect(TaskContext()));
    }
}

// The same pages posted by hand on a session of their own, each answer parsed for its cursor.
void fetchThePagesBare(benchmark::State &state)
{
    QNetworkAccessManager network;
    for (auto _ : state) {
        // Opened before the timer starts, as the client's connection is, so both benchmarks time
        // only the listing.
        const QByteArray session = openBareMCPSession(network, peer->url());
        QElapsedTimer timer;
        timer.start();
        std::size_t tools = 0;
        std::optional<std::string> cursor;
        for (int id = 2;; ++id) {
            nlohmann::json request = { { "jsonrpc", "2.0" }, { "id", id }, { "method", "tools/list" } };
            // The first request carries no cursor; each later one sends back the cursor of the
            // answer before it, so the pages can only be fetched one after another.
            if (cursor)
                request["params"] = { { "cursor", *cursor } };
            const std::string body = request.dump();
            const QByteArray answer
                = postBareMCP(network, peer->url(), QByteArray(body.data(), qsizetype(body.size())), session);
            // Parsing falls within the timed part, since the next request cannot be built without
            // the cursor.
            const nlohmann::json parsed = nlohmann::json::parse(answer.cbegin(), answer.cend());
            tools += parsed["result"]["tools"].size();
            // An answer without a cursor is the last page. With 100 pages the first 99 carry one,
            // and the ids run from 2 to 101.
            if (!parsed["result"].contains("nextCursor"))
                break;
            cursor = parsed["result"]["nextCursor"].get<std::string>();
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (tools != 10'000)
            state.SkipWithError("not every tool was listed");
    }
}

// The count is fixed at ten iterations, about 1,000 page requests for each benchmark, instead of
// being raised until the timing settles.
BENCHMARK(discoverThroughTheClient)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(fetchThePagesBare)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    initializeMainExecutor();
    // Local to main, so it outlives the benchmarks that reach it through `peer`, and its
    // destructor stops node on both return paths, before the application object goes.
    Peer scripted;
    if (!scripted.start())
        return 1;
    peer = &scripted;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
