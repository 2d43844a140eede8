// The local decision-memory server. Goals:
// - The decision-memory document of 1,000 saved calls within 1.3x of the bare summaries listing
//   of the same store (both warm, as every read after the first is): counter "vsListing".
// - Framing a 256 KiB request read in 64 KiB pieces within 2x of a bare CR LF CR LF scan of the
//   same pieces, and under 5 ms: counter "vsBareScan", for a large body and for a large head.
// - A client reading the document from the app's server against the same client reading the same
//   bytes from a server on the reference SDK: 2,000 reads each, interleaved in rounds; the app's
//   server at least 2x the reads per second (counter "vsSdkServer"). Measured with two clients: the
//   reference SDK's own, whose work per read bounds both rates alike, and a lean client over plain
//   node:http making the same exchange, which leaves the servers the limit. Needs node and the test
//   peers (scripts/install-deps); without them those benchmarks report an error.
#include "Context/LiveHistoryContextService.h"
#include "MCP/DecisionMemoryServer.h"
#include "Models/MCP/DecisionMemoryDocument.h"
#include "Models/MCP/DecisionMemoryProtocol.h"
#include "Models/Persistence/SavedSession.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// History's calls and the reads must use the same account: nine calls in ten are saved under this
// value, and it is also what decisionsJSON, the server and authorizedPositions are given.
const QString owner = u"account:bench-owner"_s;

// Makes one saved call whose shape depends only on index. Call 0 starts at start and call 5 starts
// five hours earlier, so start times are distinct and run newest first. Indexes 0, 3, 6 and so on
// get an empty title, so the document must also cope with untitled calls. Indexes 9, 19, 29 belong
// to another account: 100 of 1,000 calls.
SavedSession benchCall(int index, const QDateTime &start)
{
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = index % 3 == 0 ? QString() : u"Planning round %1"_s.arg(index);
    call.startedAt = start.addSecs(-index * 3600);
    call.savedAt = call.startedAt.addSecs(1800);
    call.ownerAccountID = index % 10 == 9 ? u"account:someone-else"_s : owner;
    call.digest = u"The team went through the migration plan and the Q3 budget for the platform team."_s;
    // The lines are six seconds apart, so the last starts at 199 * 6 = 1,194 seconds, inside the
    // 1,800 between startedAt and savedAt. Even lines are system audio, odd ones the microphone.
    for (int line = 0; line < 200; ++line)
        call.entries.append(
            TranscriptEntry(QUuid::createUuid(), line % 2 ? TranscriptSource::mic : TranscriptSource::system,
                u"Line %1: the migration to the new billing system should slip by about two weeks."_s.arg(line),
                call.startedAt.addSecs(line * 6)));
    SavedFollowUp followUp;
    // Items 1 and 3 have an owner and items 0 and 2 have none, so both states of the optional are
    // stored. The quotation marks in the title have to be escaped in JSON.
    for (int item = 0; item < 4; ++item)
        followUp.actionItems.append(SavedActionItem { .title = u"Follow up on \"item %1\" with procurement"_s.arg(item),
            .owner = item % 2 ? std::optional(u"Ana"_s) : std::nullopt,
            .due = u"Friday"_s });
    call.followUp = followUp;
    call.openQuestions
        = QStringList { u"Who signs off the budget?"_s, u"Does legal need the data retention policy?"_s };
    return call;
}

// A store filled with benchCall data in a temporary folder. The member order matters: store takes
// its path from dir, and because members are destroyed in reverse, the store goes before the
// folder is removed.
struct History
{
    QTemporaryDir dir;
    SessionStore store { dir.path() + u"/Sessions"_s };
    UserDefaults defaults = UserDefaults::inMemory();

    // The environment variable is process-wide, so a later History points it at its own folder.
    // The closing listing is the store's first, made here so that its cost stays out of the timed
    // loops.
    explicit History(int calls)
    {
        // The deletion ledger lives under the data folder.
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        // Read once before the loop, so that the gaps between calls are exact hours however long
        // saving takes.
        const QDateTime start = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < calls; ++i)
            store.save(benchCall(i, start));
        (void)store.listSummaries();
    }
};

// Both halves run in the same iteration and are timed by hand, because the framework's own time
// covers their sum and could not give the ratio.
void BM_DecisionMemoryDocument(benchmark::State &state)
{
    History history(1000);
    qsizetype size = 0;
    double documentSeconds = 0;
    double listingSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        // The document lives until the end of the iteration, past the last clock reading, so
        // freeing it counts towards neither half.
        const QByteArray document = DecisionMemoryServer::decisionsJSON(history.store, owner, history.defaults);
        const Clock::time_point b = Clock::now();
        {
            // Destroyed inside its measure, as the document's own listing is.
            const QList<SavedSessionSummary> listed = history.store.listSummaries();
            // Makes the result observable, so that the optimiser cannot drop the work that
            // produced it.
            benchmark::DoNotOptimize(listed.size());
        }
        const Clock::time_point c = Clock::now();
        size = document.size();
        documentSeconds += std::chrono::duration<double>(b - a).count();
        listingSeconds += std::chrono::duration<double>(c - b).count();
    }
    state.counters["documentMs"] = documentSeconds * 1000 / double(state.iterations());
    state.counters["listingMs"] = listingSeconds * 1000 / double(state.iterations());
    // A ratio of sums, in which the iteration count cancels out: 1.3 s of documents against 1.0 s
    // of listings gives 1.3, the limit of the goal.
    state.counters["vsListing"] = documentSeconds / listingSeconds;
    state.counters["documentKiB"] = double(size) / 1024;
}
BENCHMARK(BM_DecisionMemoryDocument)->Unit(benchmark::kMillisecond)->Iterations(200);

// Builds a request of exactly 262,144 bytes, with nearly all of it in either one header or the
// body. The two shapes differ in where the blank line falls: in the last 64 KiB piece or in the
// first.
QByteArray largeRequest(bool largeHead)
{
    constexpr qsizetype total = 256 * 1024;
    if (largeHead) {
        QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:50000\r\nX-Padding: ";
        // The 4 keeps room for the closing CR LF CR LF. The text before the padding is 54 bytes,
        // so the padding is 262,144 - 54 - 4 = 262,086 bytes.
        head += QByteArray(total - head.size() - 4, 'a');
        return head + "\r\n\r\n";
    }
    QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:50000\r\nAuthorization: Bearer "
                      "0F4C2A9E-7B31-4D55-9A0C-3E8B1D2F6A77\r\nContent-Length: ";
    // The body length has to be known before the head is complete, because the head states it. The
    // 4 is the blank line and the 6 the width of the number: 262,144 - 119 - 4 - 6 = 262,015.
    const qsizetype body = total - head.size() - 4 - 6;
    // Fixed at six digits so that the width assumed above holds. The finished head is 129 bytes,
    // and the 262,015 bytes of filler added next match the stated length.
    head += QByteArray::number(body).rightJustified(6, '0') + "\r\n\r\n";
    return head + QByteArray(total - head.size(), 'x');
}

// Feeds the same four pieces to requestFraming and to a bare search. Both halves grow their own
// buffer from empty, so the cost of appending is in both sides of the ratio.
void framing(benchmark::State &state, bool largeHead)
{
    const QByteArray request = largeRequest(largeHead);
    constexpr qsizetype piece = 64 * 1024;
    double framingSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        {
            QByteArray buffer;
            // Declared outside the piece loop and passed by address, so that a position recorded
            // for one piece is still there for the next.
            qsizetype scanned = 0;
            DecisionMemoryProtocol::RequestFraming verdict;
            for (qsizetype at = 0; at < request.size(); at += piece) {
                // The minimum guards a short last piece. With 256 KiB in 64 KiB steps the four
                // pieces are full.
                buffer.append(request.constData() + at, std::min(piece, request.size() - at));
                verdict = DecisionMemoryProtocol::requestFraming(buffer, &scanned);
            }
            // Only the verdict after the last piece counts. A request that does not frame marks
            // the run as an error, so its times do not pass for a result.
            if (verdict.kind != DecisionMemoryProtocol::RequestFraming::Kind::complete)
                state.SkipWithError("the request did not frame");
            benchmark::DoNotOptimize(verdict.body.size());
        }
        const Clock::time_point b = Clock::now();
        {
            // The least any reader does: gather the pieces and look for the end of the head in
            // the bytes not yet searched.
            QByteArray buffer;
            qsizetype scanned = 0;
            qsizetype end = -1;
            for (qsizetype at = 0; at < request.size(); at += piece) {
                buffer.append(request.constData() + at, std::min(piece, request.size() - at));
                // Once the end is found the rest is only appended. With the large body that
                // happens in the first piece; with the large head all four pieces are searched.
                if (end < 0) {
                    // Steps back three bytes because the four-byte mark can straddle two pieces:
                    // after 65,536 bytes the search resumes at 65,533 and still finds a mark whose
                    // last byte is the first of the new piece. The maximum matters on the first
                    // piece, where Qt would read -3 as a position counted from the end.
                    end = QByteArrayView(buffer).indexOf("\r\n\r\n", std::max<qsizetype>(0, scanned - 3));
                    scanned = buffer.size();
                }
            }
            benchmark::DoNotOptimize(end);
        }
        const Clock::time_point c = Clock::now();
        framingSeconds += std::chrono::duration<double>(b - a).count();
        bareSeconds += std::chrono::duration<double>(c - b).count();
    }
    state.counters["framingMs"] = framingSeconds * 1000 / double(state.iterations());
    state.counters["bareMs"] = bareSeconds * 1000 / double(state.iterations());
    state.counters["vsBareScan"] = framingSeconds / bareSeconds;
}
void BM_FramingLargeBody(benchmark::State &state)
{
    framing(state, false);
}
void BM_FramingLargeHead(benchmark::State &state)
{
    framing(state, true);
}
BENCHMARK(BM_FramingLargeBody)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_FramingLargeHead)->Unit(benchmark::kMicrosecond)->Iterations(500);

// node with a script from the peers folder; the scripts are copied in beside the packages.
class Node final
{
public:
    static QString peers() { return QStringLiteral(VELMORA_BENCH_PEERS_DIR); }
    // Looks for the hidden lockfile npm keeps inside node_modules, as a sign that the packages
    // were installed.
    static bool installed() { return QFile::exists(peers() + u"/node_modules/.package-lock.json"_s); }
    // Must run before a script is started. The scripts sit next to node_modules because node looks
    // for packages from the script's own folder upwards.
    static void copyScripts()
    {
        for (const QString &name : { u"loopback-only.mjs"_s, u"memory-client.mjs"_s, u"memory-raw-client.mjs"_s,
                 u"memory-peer-server.mjs"_s }) {
            // QFile::copy does not overwrite, so without the removal an older copy of a script
            // would stay in use.
            QFile::remove(peers() + u'/' + name);
            QFile::copy(QStringLiteral(VELMORA_BENCH_PEER_SCRIPTS) + u'/' + name, peers() + u'/' + name);
        }
    }
    // Runs to the end and returns the line after `prefix`.
    static QByteArray run(const QStringList &arguments, const QByteArray &prefix)
    {
        QProcess process;
        process.setWorkingDirectory(peers());
        // Error output is merged into the same stream, so the result line has to be picked out by
        // its prefix.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(u"node"_s, arguments);
        // Blocks this thread for up to ten minutes.
        process.waitForFinished(600000);
        // The first matching line wins. Without one the result is empty, which readsPerSecond
        // turns into 0.
        for (const QByteArray &line : process.readAll().split('\n'))
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        return {};
    }
};

// The client that measures: the reference SDK's, or the lean one over plain node:http.
enum class MeasuringClient {
    sdk,
    lean,
};

// Runs one client process to its end and returns the rate it printed. An empty or unparsable line
// gives an empty object and so 0, which callers must treat as a failed run.
double readsPerSecond(MeasuringClient client, const QString &url, const QString &token, int reads)
{
    // The two scripts differ in their arguments and in the prefix of their result line, so each
    // choice must keep its pair together.
    const QByteArray line = client == MeasuringClient::sdk
        ? Node::run({ u"memory-client.mjs"_s, url, token, u"bench"_s, QString::number(reads) }, "memory-client: ")
        : Node::run({ u"memory-raw-client.mjs"_s, url, token, QString::number(reads) }, "memory-raw-client: ");
    return QJsonDocument::fromJson(line).object().value(u"readsPerSecond"_s).toDouble();
}

// Starts the app's server in this process and the SDK's in a node process, then has the chosen
// client read from both in turn. Set-up failures end the benchmark with an error before anything
// is measured.
void sideBySide(benchmark::State &state, MeasuringClient client)
{
    if (!Node::installed()) {
        state.SkipWithError("node and the test peers are needed: run scripts/install-deps");
        return;
    }
    Node::copyScripts();
    History history(100);
    // Listening on port 0 lets the system pick a free port. The probe is closed before the app's
    // server is given that number, since the two could not both listen on it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    DecisionMemoryServerOptions options;
    // The same defaults go to the direct decisionsJSON call below, so the served and the written
    // document are made from the same inputs.
    options.deletionDefaults = history.defaults;
    const std::shared_ptr<DecisionMemoryServer> server
        = DecisionMemoryServer::make(port, history.store, owner, options);
    bool started = false;
    // The lambda captures nothing on purpose: it is a temporary that is gone after this statement,
    // while its coroutine may still be suspended. Parameters are copied into the coroutine's
    // frame, so the shared pointer also keeps the server alive there.
    [](std::shared_ptr<DecisionMemoryServer> s, bool *ok) -> QCoro::Task<void> {
        co_await s->start(TaskContext(), 5);
        *ok = true;
    }(server, &started);
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    // Events are processed while waiting, so that a start that resumes through this thread's event
    // loop can complete. The deadline limits the wait to ten seconds.
    while (!started && Clock::now() < giveUp)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!started) {
        state.SkipWithError("the app's server did not start");
        return;
    }

    const QByteArray document = DecisionMemoryServer::decisionsJSON(history.store, owner, history.defaults);
    const QString documentFile = history.dir.path() + u"/document.json"_s;
    QFile file(documentFile);
    file.open(QIODevice::WriteOnly);
    file.write(document);
    // Closing flushes the buffered bytes, which must be in the file before the peer process opens
    // it.
    file.close();
    QProcess peer;
    peer.setWorkingDirectory(Node::peers());
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(u"node"_s, { u"memory-peer-server.mjs"_s, documentFile });
    QByteArray peerOutput;
    QRegularExpressionMatch listening;
    // The announcement may arrive in parts, so output is gathered and matched again after each
    // read. The ten seconds apply to each wait for output, not to the loop as a whole.
    while (!listening.hasMatch() && peer.waitForReadyRead(10000)) {
        peerOutput += peer.readAll();
        listening = QRegularExpression(u"peer listening on [0-9.]+:([0-9]+)"_s).match(QString::fromUtf8(peerOutput));
    }
    if (!listening.hasMatch()) {
        state.SkipWithError("the SDK server did not start");
        return;
    }
    const QString appURL = u"http://127.0.0.1:%1/mcp"_s.arg(port);
    // The peer announces its port in its output, so this address can be built only after the
    // match.
    const QString sdkURL = u"http://127.0.0.1:%1/mcp"_s.arg(listening.captured(1));

    constexpr int rounds = 4;
    constexpr int readsPerRound = 500;
    for (auto _ : state) {
        double appSeconds = 0;
        double sdkSeconds = 0;
        for (int round = 0; round < rounds; ++round) {
            // Taking turns within a round spreads a slow change in machine load over both servers
            // instead of charging it to one.
            const double app = readsPerSecond(client, appURL, server->token(), readsPerRound);
            const double sdk = readsPerSecond(client, sdkURL, u"unused"_s, readsPerRound);
            // A rate of 0 means the client gave no result, and it would be a divisor below.
            if (app <= 0 || sdk <= 0) {
                state.SkipWithError("a client run failed");
                return;
            }
            // Rates are turned back into seconds, because averaging them would be wrong: 500 reads
            // at 1,000 per second and 500 at 500 take 0.5 + 1.0 s, which is 667 per second and not
            // 750.
            appSeconds += readsPerRound / app;
            sdkSeconds += readsPerRound / sdk;
        }
        state.counters["appReadsPerSecond"] = rounds * readsPerRound / appSeconds;
        state.counters["sdkReadsPerSecond"] = rounds * readsPerRound / sdkSeconds;
        // Both servers answered the same number of reads, so the ratio of times is the inverse
        // ratio of rates: 4 s for the SDK against 2 s for the app gives 2.0.
        state.counters["vsSdkServer"] = sdkSeconds / appSeconds;
        state.counters["documentKiB"] = double(document.size()) / 1024;
    }
    peer.kill();
    peer.waitForFinished();
    server->stop();
}
void BM_SdkClientReadsFromAppServerVsSdkServer(benchmark::State &state)
{
    sideBySide(state, MeasuringClient::sdk);
}
void BM_LeanClientReadsFromAppServerVsSdkServer(benchmark::State &state)
{
    sideBySide(state, MeasuringClient::lean);
}
// One iteration already makes 2,000 reads from each server and starts eight client processes, so
// the framework is kept from repeating it.
BENCHMARK(BM_SdkClientReadsFromAppServerVsSdkServer)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_LeanClientReadsFromAppServerVsSdkServer)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

namespace {

// Where the document's time goes beyond its listing, step by step as a read takes them: the
// listing, the owner and ledger check, the encoding (titles included); the bare listing after it.
void BM_DecisionMemoryDocumentParts(benchmark::State &state)
{
    History history(1000);
    double listing = 0, authorizing = 0, encoding = 0, bare = 0;
    for (auto _ : state) {
        // Declared outside the block so that the document outlives it and is freed in none of the
        // measures.
        QByteArray document;
        const Clock::time_point t0 = Clock::now();
        {
            const QList<SavedSessionSummary> listed = history.store.listSummaries();
            const Clock::time_point t1 = Clock::now();
            // Holds pointers into listed, so the list must stay unchanged and alive until encode
            // returns. authorizedPositions gives indexes into that same list.
            QList<const SavedSessionSummary *> calls;
            for (const qsizetype at : LiveHistoryContextService::authorizedPositions(listed, owner, history.defaults))
                calls.append(&listed.at(at));
            const Clock::time_point t2 = Clock::now();
            document = DecisionMemoryDocument::encode(calls);
            const Clock::time_point t3 = Clock::now();
            listing += std::chrono::duration<double>(t1 - t0).count();
            authorizing += std::chrono::duration<double>(t2 - t1).count();
            encoding += std::chrono::duration<double>(t3 - t2).count();
        }
        // Taken after the block closes, so freeing the first listing falls between the measures.
        // The three parts therefore leave out that cost.
        const Clock::time_point t4 = Clock::now();
        {
            const QList<SavedSessionSummary> listed = history.store.listSummaries();
            benchmark::DoNotOptimize(listed.size());
        }
        // Read after the inner block, so unlike listMs this figure includes freeing the list.
        bare += std::chrono::duration<double>(Clock::now() - t4).count();
        benchmark::DoNotOptimize(document.size());
    }
    state.counters["listMs"] = listing * 1000 / double(state.iterations());
    state.counters["authMs"] = authorizing * 1000 / double(state.iterations());
    state.counters["encodeMs"] = encoding * 1000 / double(state.iterations());
    state.counters["bareListMs"] = bare * 1000 / double(state.iterations());
}
BENCHMARK(BM_DecisionMemoryDocumentParts)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
// Written out instead of BENCHMARK_MAIN because the side-by-side runs process events and need an
// application object and the main executor first. Initialize takes the framework's own flags out
// of argv.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initializeMainExecutor();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
