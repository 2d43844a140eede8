// The launch's scan of the saved connector sign-ins (40 keyring rows of 40 servers, each a stored
// credential) on the real keyring, with the main thread's longest stall while it runs (goal: none
// over 16 ms): a 1 ms timer on the main thread measures the gaps between its ticks. Needs a
// reachable, unlocked Secret Service, as the keychain tests do:
//   dbus-run-session -- bash -c 'echo -n x | gnome-keyring-daemon --unlock --components=secrets;
//                                 build/bench/bench/bench_MCPRestoreScanBench'
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Platform/Async/Executor.h"
#include "Platform/Keychain/SystemKeychain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Used for the catalog size, the rows stored on each pass and the count the scan must find, so the
// three can't drift apart.
constexpr int rows = 40;

// Shared by main, which creates it, and by each pass's manager. It is null until main sets it, so
// no benchmark may run before that.
std::shared_ptr<SystemKeychain> keychain;
// The rows the runs stored, removed at the end.
QSet<QString> stored;

QList<MCPServerDescriptor> catalog()
{
    QList<MCPServerDescriptor> servers;
    for (int i = 0; i < rows; ++i) {
        MCPServerDescriptor server;
        // The number is padded to six digits, so row 7 becomes custom-be000007. Each server needs
        // its own ID because its keyring account is derived from it.
        server.id = u"custom-be%1"_s.arg(i, 6, 10, QChar(u'0'));
        server.name = u"Server %1"_s.arg(i);
        server.endpoint = QUrl(u"https://mcp%1.example.com/mcp"_s.arg(i));
        server.isCustom = true;
        servers.append(server);
    }
    return servers;
}

void BM_RestoreScan(benchmark::State &state)
{
    // A first listing shows whether the keyring answers at all. Leaving before the loop reports an
    // error instead of a time.
    if (!keychain->accounts(QString())) {
        state.SkipWithError("no unlocked Secret Service on the session bus");
        return;
    }
    const MCPTokenAccountScope scope = MCPTokenAccountScope::account(u"bench"_s);
    const QList<MCPServerDescriptor> servers = catalog();
    double longestStall = 0;
    for (auto _ : state) {
        // The reported time comes from SetIterationTime; pausing keeps the 40 keyring writes out
        // of the CPU time as well.
        state.PauseTiming();
        MCPConnectionFixture::Options options;
        options.scope = scope;
        options.tokenStore = keychain;
        // Ledgers and manager are new on each pass, so nothing the previous manager held in memory
        // can stand in for reading the keyring.
        options.tokenGenerationLedger = std::make_shared<MCPTokenGenerationLedger>(std::nullopt);
        options.providerGenerationLedger = std::make_shared<MCPProviderGenerationLedger>(std::nullopt);
        // The broker offers no providers. Its coroutine lambda captures nothing, so no captured
        // state can dangle once the lambda object is gone.
        options.connectorOAuthBroker = MCPConnectionFixture::broker(
            [](TaskContext) -> QCoro::Task<QList<ConnectorOAuthBrokerProvider>> { co_return {}; });
        options.waitsForAccountRestore = false;
        auto manager = std::make_unique<MCPConnectionManager>(MCPConnectionFixture::dependencies(std::move(options)));
        MCPConnectionFixture::setCatalog(*manager, servers);
        for (const MCPServerDescriptor &server : servers) {
            // The account name is built from this manager's token generation and the scope it was
            // given. Rows written under another generation or scope would carry other names than
            // the ones meant for this manager.
            const std::optional<QString> account = MCPKeychainTokenStorage::accountKey(
                MCPConnectionManager::tokenStorageID(server.id), scope, *manager->tokenGeneration(), 0);
            MCPOAuthToken token;
            token.value = u"token-"_s + server.id;
            token.tokenType = u"Bearer"_s;
            token.scopes = { u"read"_s };
            token.authorizationServer = QUrl(u"https://auth.example.com"_s);
            token.clientID = u"client"_s;
            // One missing row ends the run, since the check after the scan expects all 40.
            if (!account || !keychain->set(token.encoded().value_or(QByteArray()), *account)) {
                state.SkipWithError("a row could not be stored");
                return;
            }
            // A set, so an account written again by a later pass is still removed only once.
            stored.insert(*account);
        }
        state.ResumeTiming();

        QElapsedTimer wall;
        wall.start();
        QElapsedTimer sinceTick;
        sinceTick.start();
        double stall = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        // Each tick records the time since the last one. If the thread is blocked for 20 ms, the
        // next tick comes late and reads about 20 instead of 1. The lambda holds references to
        // stall and sinceTick, which are declared before the timer and so outlive it.
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        heartbeat.start();
        // Waiting runs an event loop on this thread, which is what lets the heartbeat fire while
        // the scan is suspended.
        QCoro::waitFor(manager->loadPersistedAuthorization());
        // Closes the last gap: a block that lasts until the scan ends has no tick after it to
        // record it.
        stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
        heartbeat.stop();
        // Manual time is given in seconds: 25,000,000 ns becomes 0.025, shown as 25 ms.
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        longestStall = std::max(longestStall, stall);
        // A scan that missed rows would look fast, so the count is checked before the figure is
        // believed.
        if (manager->authorizedServerIDs->size() != rows)
            state.SkipWithError("the scan did not find every row");

        state.PauseTiming();
        // The manager is destroyed while timing is paused, so its teardown isn't counted as scan
        // time.
        manager.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["longestStallMs"] = longestStall;
}
// The fixed count gives 5 passes in each of 3 repetitions, 15 in all, each storing its rows again
// first. longestStallMs is the worst of the 5 passes in a repetition.
BENCHMARK(BM_RestoreScan)->UseManualTime()->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velmora::initializeMainExecutor();
    keychain = std::make_shared<SystemKeychain>(u"com.brindove.bench.restore"_s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Clean-up waits until all repetitions are over, as each pass stores and scans these rows.
    for (const QString &account : std::as_const(stored))
        keychain->remove(account);
    // Released here while the application object still exists; as a global it would otherwise be
    // destroyed after main has returned.
    keychain.reset();
    return 0;
}
