// Every backend call asks for the account token first. While the token is valid that must cost
// little more than reading the credential cache: no keychain, no network, no hop to the main thread.
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Integrations/KestromAuth.h"
#include "Platform/Async/Executor.h"

#include <QCoreApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

constexpr int callsPerIteration = 100'000;

void signIn()
{
    KestromSession session;
    session.accessToken = QStringLiteral("bench-access-token");
    session.refreshToken = QStringLiteral("bench-refresh-token");
    session.accessExpiry = QDateTime::currentDateTimeUtc().addSecs(3600);
    session.email = QStringLiteral("bench@example.com");
    session.userID = QStringLiteral("bench-user");
    Config::credentialCache().setKestromSession(session);
}

// Runs to its end at once: every awaited call finishes without suspending on the valid path.
QCoro::Task<void> askRepeatedly(int calls, qsizetype &total)
{
    for (int i = 0; i < calls; ++i) {
        const std::optional<QString> token = co_await KestromAuth::validAccessToken(TaskContext(), false);
        total += token ? token->size() : 0;
    }
}

} // namespace

// The baseline: the cached session read under the cache lock, its token taken.
static void BM_CredentialCacheRead(benchmark::State &state)
{
    signIn();
    for (auto _ : state) {
        qsizetype total = 0;
        for (int i = 0; i < callsPerIteration; ++i) {
            const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
            total += snapshot.session ? snapshot.session->accessToken.size() : 0;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * callsPerIteration);
}
BENCHMARK(BM_CredentialCacheRead)->Unit(benchmark::kMillisecond);

static void BM_ValidAccessTokenValidPath(benchmark::State &state)
{
    signIn();
    for (auto _ : state) {
        qsizetype total = 0;
        askRepeatedly(callsPerIteration, total);
        if (total != qsizetype(callsPerIteration) * 18 || KestromAuth::hasInflightRefresh()) {
            state.SkipWithError("a call left the valid path");
            break;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * callsPerIteration);
}
BENCHMARK(BM_ValidAccessTokenValidPath)->Unit(benchmark::kMillisecond);

// The floor of any token provider returning a task: awaiting one that is already finished.
QCoro::Task<std::optional<QString>> finished(std::optional<QString> token)
{
    co_return token;
}

QCoro::Task<void> awaitFinished(int calls, const QString &token, qsizetype &total)
{
    for (int i = 0; i < calls; ++i) {
        const std::optional<QString> got = co_await finished(token);
        total += got ? got->size() : 0;
    }
}

static void BM_FinishedTaskAwait(benchmark::State &state)
{
    const QString token = QStringLiteral("bench-access-token");
    for (auto _ : state) {
        qsizetype total = 0;
        awaitFinished(callsPerIteration, token, total);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * callsPerIteration);
}
BENCHMARK(BM_FinishedTaskAwait)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initializeMainExecutor();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
